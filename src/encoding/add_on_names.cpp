/*
 * Turns an add-on's stored bytes into UTF-8 through one CodePage fixed at construction; only the
 * printable forms also escape control characters.
 */
#include "encoding/add_on_names.h"

#include "common/text.h"

namespace vived {

AddOnNames::AddOnNames(unsigned codePage) : codePage_(codePage) {}

std::string AddOnNames::onDisk(std::string_view raw) const {
  return codePage_.toUtf8(raw);
}

std::string AddOnNames::zipMember(std::string_view raw, std::uint16_t generalPurposeFlags) const {
  return zipMemberNameToUtf8(raw, generalPurposeFlags, codePage_);
}

std::string AddOnNames::printable(std::string_view raw, bool keepLineBreaks) const {
  if (isPrintableAscii(raw)) return std::string(raw);  // the common case, as it is
  // Decoding must come first: byte 0x81 in 1252 becomes U+0081, which is then shown as \x81, while
  // the raw byte would pass unescaped.
  return escapeControlCharacters(codePage_.toUtf8(raw), keepLineBreaks);
}

std::string AddOnNames::printableName(std::string_view name) {
  return escapeControlCharacters(name);
}

const AddOnNames& defaultAddOnNames() {
  // Built on the first call, then shared by later callers.
  static const AddOnNames names;
  return names;
}

}  // namespace vived
