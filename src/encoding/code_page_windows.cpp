// The code pages' tables on Windows: the system's own.
#include "encoding/code_page.h"
#include "platform/platform.h"

namespace vived {
namespace {

bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Not needed here: the system decodes the pairs.
class CodePage::PairDecoder {};

CodePage::CodePage(unsigned codePage)
    : number_(isSupportedCodePage(codePage) ? codePage : kDefaultCodePage) {}

CodePage::~CodePage() = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;

std::string CodePage::toUtf8(std::string_view bytes) const {
  if (isAscii(bytes)) return std::string(bytes);  // the common case, unchanged
  if (number_ == kUtf8CodePage) return validUtf8(bytes);
  return platform::codePageToUtf8(number_, bytes);
}

std::optional<std::string> CodePage::fromUtf8(std::string_view utf8) const {
  if (isAscii(utf8)) return std::string(utf8);
  std::optional<std::string> bytes = platform::utf8ToCodePage(number_, utf8);
  // Only bytes that read back as the same text.
  if (!bytes || toUtf8(*bytes) != utf8) return std::nullopt;
  return bytes;
}

}  // namespace vived
