#include "encoding/code_page.h"

#include <string>

#include "common/utf8.h"

namespace vived {
namespace {

constexpr unsigned kSingleByteCodePages[] = {874,  1250, 1251, 1252, 1253,
                                             1254, 1255, 1256, 1257, 1258};
constexpr unsigned kDoubleByteCodePages[] = {932, 936, 949, 950};

}  // namespace

bool isDoubleByteCodePage(unsigned codePage) {
  for (unsigned known : kDoubleByteCodePages) {
    if (known == codePage) return true;
  }
  return false;
}

bool isSingleByteCodePage(unsigned codePage) {
  for (unsigned known : kSingleByteCodePages) {
    if (known == codePage) return true;
  }
  return false;
}

bool isSupportedCodePage(unsigned codePage) {
  return codePage == kUtf8CodePage || isSingleByteCodePage(codePage) ||
         isDoubleByteCodePage(codePage);
}
unsigned parseCodePageSetting(std::string_view value, unsigned fallback) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return fallback;
  const std::size_t last = value.find_last_not_of(" \t");
  const std::string_view digits = value.substr(first, last - first + 1);
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > kUtf8CodePage) return fallback;  // no code page beyond it
  }
  return isSupportedCodePage(number) ? number : fallback;
}

namespace {

// The bytes of a UTF-8 sequence that its lead byte promises, or 1.
std::size_t promisedLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The character at text[at], with invalid bytes grouped as Windows groups
// them: like the maximal parts of the Unicode standard, except that a
// sequence cut off by the end of the text is one part, whatever its bytes,
// and that a lead byte and a continuation byte outside its range (an
// overlong form, a surrogate, beyond U+10FFFF) are one part.
Utf8Character readUtf8LikeWindows(std::string_view text, std::size_t at) {
  const Utf8Character character = readUtf8Character(text, at);
  if (character.valid) return character;
  const std::size_t promised = promisedLength(static_cast<unsigned char>(text[at]));
  if (promised == 1) return character;
  if (at + promised > text.size()) return {text.size() - at, false, 0};
  if (character.length == 1 && isContinuationByte(text[at + 1])) return {2, false, 0};
  return character;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character character = readUtf8LikeWindows(text, i);
    if (character.valid) {
      valid.append(text.substr(i, character.length));
    } else {
      appendUtf8(valid, U'\uFFFD');
    }
    i += character.length;
  }
  return valid;
}

std::string zipMemberNameToUtf8(std::string_view name, std::uint16_t generalPurposeFlags,
                                const CodePage& codePage) {
  if ((generalPurposeFlags & kZipUtf8NameFlag) != 0) return validUtf8(name);
  return codePage.toUtf8(name);
}

bool isPrintableAscii(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

std::string escapeControlCharacters(std::string_view utf8, bool keepLineBreaks) {
  if (isPrintableAscii(utf8)) return std::string(utf8);  // the common case
  static constexpr char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(utf8.size());
  auto escape = [&safe](unsigned value) {
    safe += "\\x";
    safe.push_back(kHex[(value >> 4) & 0x0F]);
    safe.push_back(kHex[value & 0x0F]);
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool lineBreak = byte == '\t' || byte == '\r' || byte == '\n';
    if (byte < 0x20 || byte == 0x7F) {
      if (keepLineBreaks && lineBreak) {
        safe.push_back(utf8[i]);
      } else {
        escape(byte);
      }
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(utf8[i + 1]));  // U+0080-U+009F
      ++i;
    } else {
      safe.push_back(utf8[i]);
    }
  }
  return safe;
}

}  // namespace vived
