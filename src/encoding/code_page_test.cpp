#include "encoding/code_page.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/utf8.h"

namespace vived {
namespace {

struct DecodeCase {
  unsigned codePage;
  std::string bytes;
  std::string utf8;
};

template <std::size_t N>
void expectDecodes(const DecodeCase (&cases)[N]) {
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(CodePage(c.codePage).toUtf8(c.bytes), c.utf8)
        << "code page " << c.codePage << ", bytes " << testing::PrintToString(c.bytes);
  }
}

TEST(CodePage, DecodesSingleByteCodePagesLikeWindows) {
  const DecodeCase cases[] = {
      {1252, "Caf\xE9.dat", "Caf\u00E9.dat"},
      {1252, "\x80\x9F\xFF", "\u20AC\u0178\u00FF"},
      // Undefined in 1252: Windows keeps the value as a (C1) code point.
      {1252, "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {1251, "\x98\x88", "\u0098\u20AC"},
      {1250, "\x8A\xB9\xE8", "\u0160\u0105\u010D"},
      {1250, "\x81\x83", "\u0081\u0083"},
      // Undefined outside 0x80-0x9F: Windows gives private-use code points.
      {1253, "\xAA\xD2\xFF", "\uF8F9\uF8FA\uF8FB"},
      {1255, "\xCA\xD9\xFF", "\u05BA\uF88D\uF896"},
      {1257, "\xA1\xA5", "\uF8FC\uF8FD"},
      {874, "\xA1\xDB\xFF", "\u0E01\uF8C1\uF8C8"},
      // A base letter and a combining mark stay two characters, as on
      // Windows; the C library would compose them.
      {1258, "a\xEC", "a\u0301"},
      {1255, "\xE0\xC8", "\u05D0\u05B8"},
      {1254, "\xD0\xFE", "\u011E\u015F"},
  };
  expectDecodes(cases);
}

TEST(CodePage, DecodesDoubleByteCodePagesLikeWindows) {
  const DecodeCase cases[] = {
      {932, "\x83\x65\x83\x58\x83\x67.dat", "\u30C6\u30B9\u30C8.dat"},
      {932, "\x82\xA0\xB1\\", "\u3042\uFF71\\"},  // a pair, a half-width kana, ASCII
      // A lead byte takes the next byte whatever it is; a pair without a
      // character, or a lead byte at the end, gives the default character.
      {932, "\x81\x20x", "\u30FBx"},
      {932, "a\x82", "a\u30FB"},
      {932, "\x80\xA0\xFD", "\u0080\uF8F0\uF8F1"},
      {932, "\xF0\x40", "\uE000"},  // user-defined area
      {936, "\xC4\xE3\xBA\xC3", "\u4F60\u597D"},
      {936, "\x80\xFF", "\u20AC\uF8F5"},
      {936, "\xAA\xA1\xFE\xFE\xA1\x40\xA7\xA0", "\uE000\uE4C5\uE4C6\uE765"},
      // Pairs in the areas that the C library leaves undefined, which
      // Windows maps in byte order after the user-defined areas.
      {936, "\xA2\xAB\xA2\xFE\xA9\xA1\xD7\xFE\xFE\xA0", "\uE766\uE771\uE7FE\uE814\uE864"},
      {936, "\x81\x20", "?"},
      {936, "\xC4", "?"},
      {949, "\xC7\xD1\xB1\xDB", "\uD55C\uAE00"},
      {949, "\xC9\xA1\xFE\xFE", "\uE000\uE0BB"},
      {949, "\x80\xFF", "\u0080\uF8F7"},
      {950, "\xA4\xA4\xA4\xE5", "\u4E2D\u6587"},
      {950, "\xFA\x40\x8E\x40\x81\x40\xA0\xFE", "\uE000\uE311\uEEB8\uEEB7"},
      {950, "\x81\x7F", "?"},
  };
  expectDecodes(cases);
}

// The private-use characters that the pairs above decode to are encoded
// back to the same pairs, as Windows does, so that a name made of them
// (packed by vkt, say) keeps its bytes on both systems.
TEST(CodePage, EncodesThePrivateUseCharactersOfDoubleBytePagesBack) {
  const DecodeCase cases[] = {
      {936, "\xA2\xAB\xA2\xFE\xA9\xA1\xD7\xFE\xFE\xA0", "\uE766\uE771\uE7FE\uE814\uE864"},
      {936, "\xAA\xA1\xFE\xFE\xA1\x40\xA7\xA0x\xC4\xE3", "\uE000\uE4C5\uE4C6\uE765x\u4F60"},
      {949, "\xC9\xA1\xFE\xFE", "\uE000\uE0BB"},
      {950, "\xFA\x40\x8E\x40\x81\x40\xA0\xFE", "\uE000\uE311\uEEB8\uEEB7"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(CodePage(c.codePage).fromUtf8(c.utf8), std::optional<std::string>(c.bytes))
        << c.codePage << " " << c.utf8;
  }
}

TEST(CodePage, KeepsValidUtf8AndReplacesInvalidPartsIn65001LikeWindows) {
  const DecodeCase cases[] = {
      {65001, "Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\u00E9 \U0001F600"},
      {65001, "\xEF\xBB\xBFname", "\uFEFFname"},  // a byte-order mark is a character
      {65001, "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\uD7FF\U0010FFFF"},
      {65001, "Caf\xE9", "Caf\uFFFD"},
      {65001, "\xC3", "\uFFFD"},
      {65001,
       "\xE2\x82"
       "A",
       "\uFFFD"
       "A"},  // a cut sequence is one part
      {65001,
       "\xF0\x9F\x98"
       "AB",
       "\uFFFD"
       "AB"},
      {65001,
       "\xE2"
       "AB",
       "\uFFFD"
       "AB"},
      {65001,
       "x\xE2"
       "A",
       "x\uFFFD"},  // cut by the end: one part, 'A' and all
      {65001, "\xF4\x90\x80", "\uFFFD"},
      {65001, "\xC0\xAF\xC1\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // never lead bytes
      // A lead byte and a continuation byte it does not allow are one part.
      {65001, "\xE0\x80\x80", "\uFFFD\uFFFD"},                          // overlong
      {65001, "\xED\xA0\x80\xED\xB0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // surrogates
      {65001, "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD"},                // beyond U+10FFFF
      {65001, "\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {65001, "\x80\x80", "\uFFFD\uFFFD"},
  };
  expectDecodes(cases);
}

TEST(CodePage, LeavesAsciiAsItIsInEveryCodePage) {
  const std::string ascii = "Data\\Maps/lake 01.dat~";
  for (unsigned page : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u,
                        1256u, 1257u, 1258u, 65001u}) {
    EXPECT_EQ(CodePage(page).toUtf8(ascii), ascii) << page;
    EXPECT_EQ(CodePage(page).number(), page);
  }
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character character = readUtf8Character(text, i);
    if (!character.valid) return false;
    i += character.length;
  }
  return true;
}

// Any bytes in any code page: valid UTF-8 comes out, and once escaped it
// holds no control character a terminal would obey.
TEST(CodePage, GivesValidUtf8ThatPrintsWithoutControlsForAnyBytes) {
  std::mt19937 random(20261215);
  for (unsigned page : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u,
                        1256u, 1257u, 1258u, 65001u}) {
    const CodePage codePage(page);
    for (int round = 0; round < 300; ++round) {
      std::string bytes(random() % 12, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 256);
      const std::string text = codePage.toUtf8(bytes);
      ASSERT_TRUE(isValidUtf8(text)) << page << " " << testing::PrintToString(bytes);
      const std::string shown = escapeControlCharacters(text);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << page << " " << testing::PrintToString(bytes);
        const bool c1 =
            byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0;
        ASSERT_FALSE(c1) << page << " " << testing::PrintToString(bytes);
      }
    }
  }
}

TEST(CodePage, DecodesAnUnsupportedCodePageAs1252) {
  CodePage dos(437);
  EXPECT_EQ(dos.number(), 1252u);
  EXPECT_EQ(dos.toUtf8("Caf\xE9"), "Caf\u00E9");
}

TEST(CodePage, ParsesTheSettingAndFallsBackTo1252) {
  struct Case {
    std::string value;
    unsigned codePage;
  };
  const Case cases[] = {
      {"1251", 1251},   {" 932\t", 932},
      {"65001", 65001}, {"01250", 1250},
      {"", 1252},       {"  ", 1252},
      {"utf-8", 1252},  {"1251x", 1252},
      {"-1251", 1252},  {"+1251", 1252},
      {"12 51", 1252},  {"437", 1252},
      {"0", 1252},      {"99999999999999999999", 1252},
      {"1258", 1258},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCodePageSetting(c.value), c.codePage) << '"' << c.value << '"';
  }
}

TEST(ZipMemberName, IsUtf8OnlyWhenTheLanguageEncodingFlagIsSet) {
  const CodePage windows1252(1252);
  const CodePage japanese(932);
  EXPECT_EQ(zipMemberNameToUtf8("Caf\xC3\xA9", kZipUtf8NameFlag, windows1252), "Caf\u00E9");
  EXPECT_EQ(zipMemberNameToUtf8("Caf\xC3\xA9", 0, windows1252), "Caf\u00C3\u00A9");
  EXPECT_EQ(zipMemberNameToUtf8("Caf\xE9", 0x0808, windows1252), "Caf\uFFFD");  // with other bits
  EXPECT_EQ(zipMemberNameToUtf8("Caf\xE9", 0x0008, windows1252), "Caf\u00E9");
  EXPECT_EQ(zipMemberNameToUtf8("\x83\x65", 0, japanese), "\u30C6");
}

TEST(EscapeControlCharacters, EscapesC0DelAndC1AsTheirCodePoints) {
  struct Case {
    std::string text;
    bool keepLineBreaks;
    std::string shown;
  };
  const Case cases[] = {
      {"Caf\u00E9 \u30C6", false, "Caf\u00E9 \u30C6"},
      {std::string("a\0b\x1B[2J\x7F", 8), false, "a\\x00b\\x1b[2J\\x7f"},
      {"\u0081\u009B\u0085x", false, "\\x81\\x9b\\x85x"},
      {"\u009F\u00A0\u00FF", false, "\\x9f\u00A0\u00FF"},  // the range ends at U+009F
      {"line\r\n\tnext\u0085", true, "line\r\n\tnext\\x85"},
      {"line\r\n", false, "line\\x0d\\x0a"},
      // Not UTF-8: left as it is, apart from C0 and DEL.
      {"\x85\xC2", false, "\x85\xC2"},
      {"\xC2\x1B", false, "\xC2\\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text, c.keepLineBreaks), c.shown)
        << testing::PrintToString(c.text);
  }
}

TEST(EscapeControlCharacters, ShowsUndefinedBytesOfACodePageEscaped) {
  EXPECT_EQ(escapeControlCharacters(CodePage(1252).toUtf8("a\x81\x1B"
                                                          "b\x80")),
            "a\\x81\\x1bb\u20AC");
}

}  // namespace
}  // namespace vived
