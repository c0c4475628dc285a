/*
 * Gives the same methods two bodies: on Windows raw bytes are copied and printed text only has its
 * control bytes escaped, elsewhere codePage_ decodes the raw bytes first.
 */
#include "common/add_on_names.h"

#include "common/text.h"

namespace vived {

#ifdef _WIN32

AddOnNames::AddOnNames(unsigned) {}

std::string AddOnNames::onDisk(std::string_view raw) const {
  return std::string(raw);
}

std::string AddOnNames::zipMember(std::string_view raw, std::uint16_t) const {
  return std::string(raw);
}

std::string AddOnNames::printable(std::string_view raw, bool keepLineBreaks) const {
  return escapeControlBytes(raw, keepLineBreaks);
}

std::string AddOnNames::printableName(std::string_view name) {
  return escapeControlBytes(name);
}

#else

AddOnNames::AddOnNames(unsigned codePage) : codePage_(codePage) {}

std::string AddOnNames::onDisk(std::string_view raw) const {
  return codePage_.toUtf8(raw);
}

std::string AddOnNames::zipMember(std::string_view raw, std::uint16_t generalPurposeFlags) const {
  return zipMemberNameToUtf8(raw, generalPurposeFlags, codePage_);
}

std::string AddOnNames::printable(std::string_view raw, bool keepLineBreaks) const {
  if (isPrintableAscii(raw)) return std::string(raw);  // the common case, as it is
  // Decoding comes first, since escaping works on UTF-8 characters: byte 0x9B is a printable sign
  // in 1252.
  return escapeControlCharacters(codePage_.toUtf8(raw), keepLineBreaks);
}

std::string AddOnNames::printableName(std::string_view name) {
  // Already UTF-8: decoding it again as 1252 would turn é (C3 A9) into Ã©.
  return escapeControlCharacters(name);
}

#endif

const AddOnNames& defaultAddOnNames() {
  // Built on the first call and shared by later ones.
  static const AddOnNames names;
  return names;
}

}  // namespace vived
