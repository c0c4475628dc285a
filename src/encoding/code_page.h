// Names and descriptions of add-ons are bytes in the Windows ANSI code page
// of the machine that made them. The program keeps names as UTF-8, so these
// bytes are decoded before they reach the disk or the terminal. The
// decoding follows what Windows itself does when it reads such bytes, so
// that a file gets the same name here as under Windows or Wine.
//
// On POSIX systems the tables come from the C library's iconv, on Windows
// from the system, which then decodes the names the same way here as where
// it reads such bytes itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vived {

inline constexpr unsigned kDefaultCodePage = 1252;
inline constexpr unsigned kUtf8CodePage = 65001;

// 874, 932, 936, 949, 950, 1250-1258 and 65001.
bool isSupportedCodePage(unsigned codePage);
bool isSingleByteCodePage(unsigned codePage);
bool isDoubleByteCodePage(unsigned codePage);

// The code page a settings value names: decimal digits, spaces and tabs
// around them allowed. Anything else - empty, not a number, a code page
// this program cannot decode - gives the fallback, as the add-on's names
// must still be installed somehow.
unsigned parseCodePageSetting(std::string_view value, unsigned fallback = kDefaultCodePage);

// Decodes bytes in one code page to UTF-8. Every input gives valid UTF-8:
// - a single byte the code page leaves undefined becomes the code point
//   Windows gives it: U+0080-U+009F for 0x80-0x9F, else a private-use code
//   point (for example 0xFF in 936 gives U+F8F5);
// - in 932, 936, 949 and 950 a lead byte and the byte after it are read as
//   one character; a pair that names no character, or a lead byte at the
//   end, gives the code page's default character: U+30FB in 932, '?' in the
//   others;
// - in 65001 the bytes are kept when they are valid UTF-8, and invalid
//   ones become U+FFFD as validUtf8() says;
// - ASCII bytes stay as they are in every code page.
class CodePage {
 public:
  // An unsupported code page decodes as 1252.
  explicit CodePage(unsigned codePage = kDefaultCodePage);
  ~CodePage();
  CodePage(CodePage&&) noexcept;
  CodePage& operator=(CodePage&&) noexcept;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  unsigned number() const { return number_; }
  std::string toUtf8(std::string_view bytes) const;
  // The bytes of utf8 in this code page, which toUtf8() reads back as utf8;
  // none when a character has no such bytes (or utf8 is not valid UTF-8).
  std::optional<std::string> fromUtf8(std::string_view utf8) const;

 private:
  class PairDecoder;

  std::string decodeSingleByte(std::string_view bytes) const;
  bool encodeSingleByte(std::string_view utf8, std::string& bytes) const;
  bool encodeDoubleByte(std::string_view utf8, std::string& bytes) const;
  bool encodeDoubleByteWhole(std::string_view utf8, std::string& bytes) const;
  bool encodeDoubleByteEach(std::string_view utf8, std::string& bytes) const;
  std::string decodeDoubleByte(std::string_view bytes) const;

  unsigned number_;
  // Single-byte code pages: the code point of every byte.
  std::array<char32_t, 256> singleBytes_{};
  // Double-byte code pages: iconv for the pairs.
  std::unique_ptr<PairDecoder> pairs_;
};

// Makes valid UTF-8 of text that should be UTF-8, as Windows reads UTF-8:
// valid sequences are kept, and each part of an invalid one becomes U+FFFD.
// A part is what the Unicode standard calls a maximal part (the longest
// start of a well-formed sequence, at least one byte), except that
// - a sequence that the end of the text cuts off is one part, even where a
//   byte in it could not continue it ("\xE2" "A" at the end gives U+FFFD
//   alone);
// - a lead byte followed by a continuation byte that it does not allow
//   (overlong forms, surrogates, beyond U+10FFFF: "\xED\xA0") is one part.
std::string validUtf8(std::string_view text);

// A ZIP member's name as UTF-8: UTF-8 already when bit 11 of the member's
// general-purpose flags is set, else bytes in codePage.
inline constexpr std::uint16_t kZipUtf8NameFlag = 1u << 11;
std::string zipMemberNameToUtf8(std::string_view name, std::uint16_t generalPurposeFlags,
                                const CodePage& codePage);

// UTF-8 text made safe to print on a terminal: C0 control characters, DEL
// and the C1 controls U+0080-U+009F (which some terminals obey) are shown as
// \xNN, NN being the code point in lowercase hexadecimal; so U+0085 shows as
// \x85, as the byte 0x85 would be shown. With keepLineBreaks, tab, CR and LF
// stay as they are. Bytes that are not valid UTF-8 are passed on untouched,
// apart from 0x00-0x1F and 0x7F.
std::string escapeControlCharacters(std::string_view utf8, bool keepLineBreaks = false);
// ASCII without control characters: the same text in every code page,
// printed as it is.
bool isPrintableAscii(std::string_view text);

}  // namespace vived
