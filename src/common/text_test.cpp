/*
 * Checks extension lookup, case-blind comparison and printf-style formatting against fixed
 * examples. The cases lean towards the edges: empty input, a dot at either end, bytes outside
 * ASCII, embedded zero bytes and texts too long for a small buffer.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vived {
namespace {

TEST(GetExtension, TakesTheTailAfterTheLastDot) {
  struct Case {
    std::string name;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"pack.vkt", "vkt"},    {"set.tar.zip", "zip"},      {"pack.vkt.bak", "bak"},
      {"pack", std::nullopt}, {"", std::nullopt},          {"pack.", ""},  // empty, not none
      {".vkt", "vkt"},        {"my.dir/pack", "dir/pack"},  // separators are not looked at
      {"pack.vkt ", "vkt "},  {"PACK.VKT", "VKT"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = getExtension(c.name);
    // Compared first, so that a missing extension and an empty one count as different results.
    EXPECT_EQ(got.has_value(), c.extension.has_value()) << c.name;
    if (got && c.extension) {
      EXPECT_EQ(*got, *c.extension) << c.name;
    }
  }
}

TEST(GetExtension, HandlesLongNames) {
  std::string name(32767, 'a');
  name.replace(100, 1, ".");
  ASSERT_TRUE(getExtension(name).has_value());
  // The dot is at index 100, so the tail starts at 101 and is 32666 bytes long.
  EXPECT_EQ(getExtension(name)->size(), 32767u - 101u);
}

TEST(AsciiEqualNoCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(asciiEqualNoCase("VIVED", "vived"));
  EXPECT_TRUE(asciiEqualNoCase("Dir", "dIR"));
  EXPECT_TRUE(asciiEqualNoCase("", ""));
  EXPECT_FALSE(asciiEqualNoCase("vived", "vive"));
  EXPECT_FALSE(asciiEqualNoCase("[", "{"));  // 0x5B and 0x7B differ by 0x20 but are no letters
  EXPECT_FALSE(asciiEqualNoCase("\xC4", "\xE4"));  // no folding beyond ASCII
  // The explicit length keeps the zero byte in the view, so the sizes are 2 and 3.
  EXPECT_FALSE(asciiEqualNoCase("ab", std::string_view("ab\0", 3)));
}

TEST(FormatText, FillsPlaceholdersAndStopsStringsAtZeroBytes) {
  EXPECT_EQ(formatText("error %d with zipfile in %s\n", -102, "unzGetGlobalInfo"),
            "error -102 with zipfile in unzGetGlobalInfo\n");
  // The length 5 keeps the bytes after the zero in the string; %s then stops at that zero.
  std::string withZero("ab\0cd", 5);
  EXPECT_EQ(formatText("[%s]", withZero.c_str()), "[ab]");
  // Longer than the formatter's 256-byte stack buffer, so this goes through its second pass.
  std::string longText(5000, 'x');
  EXPECT_EQ(formatText("%s!", longText.c_str()), longText + "!");
}

}  // namespace
}  // namespace vived
