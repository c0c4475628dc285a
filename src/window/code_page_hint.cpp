#include "window/code_page_hint.h"

#include <string>

#include "common/utf8.h"
#include "encoding/code_page.h"

namespace vived::window {
namespace {

bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// UTF-8 with at least one character beyond ASCII: bytes of another code
// page are seldom that by chance, so such text is UTF-8.
bool isUtf8BeyondAscii(std::string_view bytes) {
  return !isAscii(bytes) && validUtf8(bytes) == bytes;
}

enum class Script { other, latin, cyrillic };

Script scriptOf(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return Script::latin;
  if ((c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7)) return Script::latin;
  if (c >= 0x400 && c <= 0x4FF) return Script::cyrillic;
  return Script::other;
}

// A character that a wrong code page gives and text seldom holds: controls,
// the private-use area, the replacement character, the default characters
// of the double-byte code pages.
bool isMisread(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD || c == 0x30FB;
}

// What a wrong single-byte code page gives: more symbols than letters, a word mixing
// Latin and Cyrillic letters, or a Latin word mostly of accented letters
// (Cyrillic bytes read as Windows-1252: "Ïðèâåò"), and symbols between
// letters ("Ã©", "ÐŸ").
bool hasImplausibleWord(const std::u32string& text) {
  // More symbols than letters beyond ASCII: the bytes of another script.
  std::size_t symbols = 0;
  std::size_t letters = 0;
  for (char32_t c : text) {
    if (c < 0x80) continue;
    ++(scriptOf(c) == Script::other ? symbols : letters);
  }
  if (symbols >= 2 && symbols > letters) return true;
  std::size_t latin = 0;
  std::size_t accented = 0;
  std::size_t cyrillic = 0;
  const auto endWord = [&] {
    const bool bad = (latin > 0 && cyrillic > 0) || (accented >= 3 && accented * 4 > latin * 3);
    latin = accented = cyrillic = 0;
    return bad;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const Script script = scriptOf(c);
    if (script == Script::latin) {
      ++latin;
      if (c >= 0x80) ++accented;
      continue;
    }
    if (script == Script::cyrillic) {
      ++cyrillic;
      continue;
    }
    // A symbol beyond ASCII right after a letter beyond ASCII, or between two.
    if (c >= 0xA0 && i > 0 && i + 1 < text.size() && text[i - 1] >= 0x80 &&
        scriptOf(text[i - 1]) != Script::other && scriptOf(text[i + 1]) != Script::other) {
      return true;
    }
    if (endWord()) return true;
  }
  return endWord();
}

std::u32string codePoints(std::string_view utf8) {
  std::u32string points;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Character character = readUtf8Character(utf8, at);
    points.push_back(character.valid ? character.codePoint : U'\xFFFD');
    at += character.length;
  }
  return points;
}

std::size_t countOf(std::string_view text, char c) {
  std::size_t n = 0;
  for (char each : text) n += each == c ? 1 : 0;
  return n;
}

}  // namespace

bool readsAsText(std::string_view bytes, unsigned codePage) {
  if (isAscii(bytes)) return true;
  if (codePage == kUtf8CodePage) return isUtf8BeyondAscii(bytes);
  // Valid UTF-8 beyond ASCII is read by 65001, not by this one.
  if (isUtf8BeyondAscii(bytes)) return false;
  const std::string decoded = CodePage(codePage).toUtf8(bytes);
  // The double-byte code pages give '?' for a pair they cannot read.
  if (countOf(decoded, '?') != countOf(bytes, '?')) return false;
  const std::u32string text = codePoints(decoded);
  for (char32_t c : text) {
    if (isMisread(c)) return false;
  }
  return !isSingleByteCodePage(codePage) || !hasImplausibleWord(text);
}

CodePageHint codePageHint(std::string_view bytes, unsigned folderCodePage) {
  CodePageHint hint;
  if (readsAsText(bytes, folderCodePage)) return hint;
  hint.decodes = false;
  for (unsigned codePage : kCodePagesTried) {
    if (codePage != folderCodePage && readsAsText(bytes, codePage)) {
      hint.reads = codePage;
      break;
    }
  }
  return hint;
}

}  // namespace vived::window
