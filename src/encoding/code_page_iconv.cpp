// The code pages' tables on POSIX systems: the C library's iconv, with the
// bytes that it leaves undefined mapped as Windows maps them.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "encoding/code_page.h"

namespace vived {
namespace {

// The lead bytes of the double-byte code pages, as Windows defines them.
bool isLeadByte(unsigned codePage, unsigned char byte) {
  if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  return byte >= 0x81 && byte <= 0xFE;
}

char32_t defaultCharacter(unsigned codePage) {
  return codePage == 932 ? U'\u30FB' : U'?';
}

// Single bytes outside 0x80-0x9F that the C library's tables leave undefined
// and Windows maps: mostly to private-use code points, and 0xCA of 1255 to
// a Hebrew point that Windows added later.
struct WindowsOnlyBytes {
  unsigned codePage;
  unsigned char first;
  unsigned char last;
  char32_t firstCodePoint;
};
constexpr WindowsOnlyBytes kWindowsOnlyBytes[] = {
    {874, 0xDB, 0xDE, 0xF8C1},  {874, 0xFC, 0xFF, 0xF8C5},  {932, 0xA0, 0xA0, 0xF8F0},
    {932, 0xFD, 0xFF, 0xF8F1},  {936, 0xFF, 0xFF, 0xF8F5},  {949, 0xFF, 0xFF, 0xF8F7},
    {950, 0xFF, 0xFF, 0xF8F8},  {1253, 0xAA, 0xAA, 0xF8F9}, {1253, 0xD2, 0xD2, 0xF8FA},
    {1253, 0xFF, 0xFF, 0xF8FB}, {1255, 0xCA, 0xCA, 0x05BA}, {1255, 0xD9, 0xDF, 0xF88D},
    {1255, 0xFB, 0xFC, 0xF894}, {1255, 0xFF, 0xFF, 0xF896}, {1257, 0xA1, 0xA1, 0xF8FC},
    {1257, 0xA5, 0xA5, 0xF8FD},
};

// What Windows gives for a single byte that iconv does not decode. Bytes
// 0x80-0x9F left undefined by a code page keep their value as a code point.
char32_t windowsUndefinedByte(unsigned codePage, unsigned char byte) {
  for (const WindowsOnlyBytes& range : kWindowsOnlyBytes) {
    if (range.codePage == codePage && byte >= range.first && byte <= range.last) {
      return range.firstCodePoint + static_cast<char32_t>(byte - range.first);
    }
  }
  if (byte >= 0x80 && byte <= 0x9F) return byte;
  return defaultCharacter(codePage);
}

// The user-defined areas of the double-byte code pages, which the C
// library leaves undefined and Windows maps row by row onto private-use code
// points. Each row holds the trail bytes of one or two ranges.
struct UserDefinedArea {
  unsigned codePage;
  unsigned char firstLead;
  unsigned char lastLead;
  unsigned char trailRanges[2][2];  // an empty second range is {0, 0}
  char32_t firstCodePoint;
};
constexpr UserDefinedArea kUserDefinedAreas[] = {
    {936, 0xAA, 0xAF, {{0xA1, 0xFE}, {0, 0}}, 0xE000},
    {936, 0xF8, 0xFE, {{0xA1, 0xFE}, {0, 0}}, 0xE234},
    {936, 0xA1, 0xA7, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE4C6},
    {949, 0xC9, 0xC9, {{0xA1, 0xFE}, {0, 0}}, 0xE000},
    {949, 0xFE, 0xFE, {{0xA1, 0xFE}, {0, 0}}, 0xE05E},
    {950, 0xFA, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xE000},
    {950, 0x8E, 0xA0, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xE311},
    {950, 0x81, 0x8D, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xEEB8},
};

// The position of trail in a row of area, or none when no range holds it.
std::optional<unsigned> trailIndex(const UserDefinedArea& area, unsigned char trail) {
  unsigned before = 0;
  for (const auto& range : area.trailRanges) {
    if (range[1] == 0) break;
    if (trail >= range[0] && trail <= range[1])
      return before + static_cast<unsigned>(trail - range[0]);
    before += static_cast<unsigned>(range[1] - range[0]) + 1;
  }
  return std::nullopt;
}

unsigned rowLength(const UserDefinedArea& area) {
  unsigned length = 0;
  for (const auto& range : area.trailRanges) {
    if (range[1] != 0) length += static_cast<unsigned>(range[1] - range[0]) + 1;
  }
  return length;
}

// The pairs within the areas of 936 that the C library leaves undefined
// outside the user-defined areas: Windows maps them in byte order onto
// U+E766-U+E864. Runs of trail bytes of one lead byte.
struct UndefinedPairs {
  unsigned char lead;
  unsigned char firstTrail;
  unsigned char lastTrail;
  char32_t firstCodePoint;
};
constexpr UndefinedPairs kUndefined936Pairs[] = {
    {0xA2, 0xAB, 0xB0, 0xE766}, {0xA2, 0xE3, 0xE4, 0xE76C}, {0xA2, 0xEF, 0xF0, 0xE76E},
    {0xA2, 0xFD, 0xFE, 0xE770}, {0xA4, 0xF4, 0xFE, 0xE772}, {0xA5, 0xF7, 0xFE, 0xE77D},
    {0xA6, 0xB9, 0xC0, 0xE785}, {0xA6, 0xD9, 0xDF, 0xE78D}, {0xA6, 0xEC, 0xED, 0xE794},
    {0xA6, 0xF3, 0xF3, 0xE796}, {0xA6, 0xF6, 0xFE, 0xE797}, {0xA7, 0xC2, 0xD0, 0xE7A0},
    {0xA7, 0xF2, 0xFE, 0xE7AF}, {0xA8, 0x96, 0xA0, 0xE7BC}, {0xA8, 0xBC, 0xBC, 0xE7C7},
    {0xA8, 0xBF, 0xBF, 0xE7C8}, {0xA8, 0xC1, 0xC4, 0xE7C9}, {0xA8, 0xEA, 0xFE, 0xE7CD},
    {0xA9, 0x58, 0x58, 0xE7E2}, {0xA9, 0x5B, 0x5B, 0xE7E3}, {0xA9, 0x5D, 0x5F, 0xE7E4},
    {0xA9, 0x89, 0x95, 0xE7E7}, {0xA9, 0x97, 0xA3, 0xE7F4}, {0xA9, 0xF0, 0xFE, 0xE801},
    {0xD7, 0xFA, 0xFE, 0xE810}, {0xFE, 0x50, 0x7E, 0xE815}, {0xFE, 0x80, 0xA0, 0xE844},
};

std::optional<char32_t> userDefinedCharacter(unsigned codePage, unsigned char lead,
                                             unsigned char trail) {
  for (const UserDefinedArea& area : kUserDefinedAreas) {
    if (area.codePage != codePage || lead < area.firstLead || lead > area.lastLead) continue;
    const auto index = trailIndex(area, trail);
    if (!index) continue;
    return area.firstCodePoint +
           (static_cast<unsigned>(lead - area.firstLead) * rowLength(area) + *index);
  }
  if (codePage != 936) return std::nullopt;
  for (const UndefinedPairs& run : kUndefined936Pairs) {
    if (lead == run.lead && trail >= run.firstTrail && trail <= run.lastTrail) {
      return run.firstCodePoint + static_cast<char32_t>(trail - run.firstTrail);
    }
  }
  return std::nullopt;
}

// The pair that userDefinedCharacter() gives codePoint for, as two bytes;
// empty when none does.
std::string userDefinedPair(unsigned codePage, char32_t codePoint) {
  auto pair = [](unsigned lead, unsigned trail) {
    return std::string{static_cast<char>(lead), static_cast<char>(trail)};
  };
  for (const UserDefinedArea& area : kUserDefinedAreas) {
    const unsigned length = rowLength(area);
    const unsigned rows = static_cast<unsigned>(area.lastLead - area.firstLead) + 1;
    if (area.codePage != codePage || codePoint < area.firstCodePoint ||
        codePoint >= area.firstCodePoint + rows * length) {
      continue;
    }
    const unsigned offset = static_cast<unsigned>(codePoint - area.firstCodePoint);
    unsigned index = offset % length;
    for (const auto& range : area.trailRanges) {
      const unsigned size = static_cast<unsigned>(range[1] - range[0]) + 1;
      if (index < size) return pair(area.firstLead + offset / length, range[0] + index);
      index -= size;
    }
  }
  if (codePage != 936) return std::string();
  for (const UndefinedPairs& run : kUndefined936Pairs) {
    if (codePoint >= run.firstCodePoint &&
        codePoint <= run.firstCodePoint + static_cast<char32_t>(run.lastTrail - run.firstTrail)) {
      return pair(run.lead, run.firstTrail + static_cast<unsigned>(codePoint - run.firstCodePoint));
    }
  }
  return std::string();
}

std::string iconvName(unsigned codePage) {
  return "CP" + std::to_string(codePage);
}

// One conversion descriptor from a code page to UTF-32; closed with it.
class Converter {
 public:
  explicit Converter(unsigned codePage)
      : handle_(iconv_open("UTF-32LE", iconvName(codePage).c_str())) {}
  ~Converter() {
    if (isOpen()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool isOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The one character that bytes make, or none when iconv does not decode
  // them as exactly one character.
  std::optional<char32_t> decodeOne(std::string_view bytes) {
    if (!isOpen()) return std::nullopt;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // a fresh state
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char output[16];
    char* out = output;
    std::size_t outLeft = sizeof output;
    if (iconv(handle_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    // Code pages with combining marks hold a base letter back until the end.
    if (iconv(handle_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    if (out - output != 4) return std::nullopt;
    char32_t codePoint = 0;
    for (int i = 3; i >= 0; --i) {
      codePoint = (codePoint << 8) | static_cast<unsigned char>(output[i]);
    }
    return codePoint;
  }

 private:
  iconv_t handle_;
};

bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

class CodePage::PairDecoder : public Converter {
 public:
  using Converter::Converter;
};

CodePage::CodePage(unsigned codePage)
    : number_(isSupportedCodePage(codePage) ? codePage : kDefaultCodePage) {
  if (isDoubleByteCodePage(number_)) {
    pairs_ = std::make_unique<PairDecoder>(number_);
  } else if (isSingleByteCodePage(number_)) {
    Converter converter(number_);
    for (unsigned byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      const auto decoded = byte < 0x80 ? std::optional<char32_t>(byte)
                                       : converter.decodeOne(std::string_view(&c, 1));
      singleBytes_[byte] =
          decoded ? *decoded : windowsUndefinedByte(number_, static_cast<unsigned char>(byte));
    }
  }
}

CodePage::~CodePage() = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;

std::string CodePage::toUtf8(std::string_view bytes) const {
  if (isAscii(bytes)) return std::string(bytes);  // the common case, unchanged
  if (number_ == kUtf8CodePage) return validUtf8(bytes);
  if (pairs_) return decodeDoubleByte(bytes);
  return decodeSingleByte(bytes);
}

std::optional<std::string> CodePage::fromUtf8(std::string_view utf8) const {
  if (isAscii(utf8)) return std::string(utf8);
  std::string bytes;
  if (number_ == kUtf8CodePage) {
    bytes = utf8;
  } else if (pairs_) {
    if (!encodeDoubleByte(utf8, bytes)) return std::nullopt;
  } else if (!encodeSingleByte(utf8, bytes)) {
    return std::nullopt;
  }
  // Only bytes that read back as the same text.
  if (toUtf8(bytes) != utf8) return std::nullopt;
  return bytes;
}

bool CodePage::encodeSingleByte(std::string_view utf8, std::string& bytes) const {
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Character character = readUtf8Character(utf8, i);
    if (!character.valid) return false;
    const auto byte = std::find(singleBytes_.begin(), singleBytes_.end(), character.codePoint);
    if (byte == singleBytes_.end()) return false;
    bytes.push_back(static_cast<char>(byte - singleBytes_.begin()));
    i += character.length;
  }
  return true;
}

// Character by character, for text that the C library cannot encode whole:
// the characters of the user-defined areas and the other pairs that it
// leaves undefined are given as Windows gives them.
bool CodePage::encodeDoubleByteEach(std::string_view utf8, std::string& bytes) const {
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Character character = readUtf8Character(utf8, i);
    if (!character.valid) return false;
    std::string pair = userDefinedPair(number_, character.codePoint);
    if (pair.empty() && !encodeDoubleByteWhole(utf8.substr(i, character.length), pair)) {
      return false;
    }
    bytes += pair;
    i += character.length;
  }
  return true;
}

bool CodePage::encodeDoubleByte(std::string_view utf8, std::string& bytes) const {
  if (encodeDoubleByteWhole(utf8, bytes)) return true;
  bytes.clear();
  return encodeDoubleByteEach(utf8, bytes);
}

bool CodePage::encodeDoubleByteWhole(std::string_view utf8, std::string& bytes) const {
  const iconv_t encoder = iconv_open(iconvName(number_).c_str(), "UTF-8");
  if (encoder == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input(utf8);
  std::string output(utf8.size() * 2 + 8, '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  const bool converted =
      iconv(encoder, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
      iconv(encoder, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(encoder);
  if (!converted) return false;
  bytes.assign(output.data(), output.size() - outLeft);
  return true;
}

std::string CodePage::decodeSingleByte(std::string_view bytes) const {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf8(text, singleBytes_[static_cast<unsigned char>(c)]);
  return text;
}

std::string CodePage::decodeDoubleByte(std::string_view bytes) const {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      text.push_back(bytes[i]);
      continue;
    }
    if (!isLeadByte(number_, byte)) {
      const auto decoded = pairs_->decodeOne(bytes.substr(i, 1));
      appendUtf8(text, decoded ? *decoded : windowsUndefinedByte(number_, byte));
      continue;
    }
    // A lead byte takes the byte after it, whatever it is, unless the text
    // ends there (or a zero byte ends it).
    if (i + 1 >= bytes.size() || bytes[i + 1] == '\0') {
      appendUtf8(text, defaultCharacter(number_));
      continue;
    }
    const auto trail = static_cast<unsigned char>(bytes[i + 1]);
    auto decoded = pairs_->decodeOne(bytes.substr(i, 2));
    if (!decoded) decoded = userDefinedCharacter(number_, byte, trail);
    appendUtf8(text, decoded ? *decoded : defaultCharacter(number_));
    ++i;
  }
  return text;
}

}  // namespace vived
