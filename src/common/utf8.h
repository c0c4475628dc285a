// Reading and writing UTF-8, one character at a time. Header-only, so that
// the platform layer can use it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vived {

struct Utf8Character {
  std::size_t length;  // bytes taken: the character, or the maximal part of an invalid one
  bool valid;          // false for an invalid sequence
  char32_t codePoint;  // when valid
};

// The character that starts at text[at] (at < text.size()). An invalid
// sequence gives its maximal part as the Unicode standard defines it: the
// longest start of a well-formed sequence, at least one byte.
inline Utf8Character readUtf8Character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true, lead};
  std::size_t following = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    codePoint = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    codePoint = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, 0};
  }
  std::size_t length = 1;
  for (; length <= following; ++length) {
    if (at + length >= text.size()) return {length, false, 0};
    const auto next = static_cast<unsigned char>(text[at + length]);
    if (next < low || next > high) return {length, false, 0};
    codePoint = (codePoint << 6) | (next & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {length, true, codePoint};
}

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
inline void appendUtf8(std::string& out, char32_t codePoint) {
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace vived
