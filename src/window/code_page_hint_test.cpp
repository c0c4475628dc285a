/*
 * Checks codePageHint against a table of byte strings, each with a folder code page, whether that
 * page should read the bytes and, if not, which page should be named instead.
 */
#include "window/code_page_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace vived::window {
namespace {

struct HintCase {
  const char* what;
  std::string bytes;
  unsigned folder;
  bool decodes;
  // Empty when the folder's own page reads the bytes, and also when no page tried does.
  std::optional<unsigned> reads;
};

TEST(CodePageHint, NamesTheCommonCodePageThatReadsTheBytes) {
  // The order of the pages tried matters: Russian bytes reach 1251 only because 1250 is rejected
  // first, reading the six-letter word as all accented (6 * 4 > 6 * 3).
  const HintCase cases[] = {
      {"ASCII reads in any", "Forest trees 1.2", 932, true, std::nullopt},
      {"French in 1252", "For\xEAt d'\xE9t\xE9, ch\xE2teau", 1252, true, std::nullopt},
      {"Polish in 1250", "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1", 1250, true,
       std::nullopt},
      {"Russian in 1251", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", 1251, true, std::nullopt},
      {"Russian in a 1252 folder", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", 1252, false, 1251},
      {"Polish in a 1252 folder", "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1", 1252, false,
       1250},
      {"UTF-8 in a 1252 folder", "Caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8", 1252, false, 65001},
      {"UTF-8 in a 1251 folder", "\xE6\x97\xA5\xE6\x9C\xAC", 1251, false, 65001},
      {"Shift-JIS kana in a 1252 folder", "\x82\xA0\x82\xA2\x82\xA4\x83\x41\x83\x43", 1252, false,
       932},
      {"Russian in a UTF-8 folder", "\xCF\xF0\xE8\xE2\xE5\xF2", 65001, false, 1251},
      {"bytes none reads", "\x81\x98\xFF", 1252, false, std::nullopt},
  };
  for (const HintCase& c : cases) {
    const CodePageHint hint = codePageHint(c.bytes, c.folder);
    EXPECT_EQ(hint.decodes, c.decodes) << c.what;
    EXPECT_EQ(hint.reads, c.reads) << c.what;
  }
}

}  // namespace
}  // namespace vived::window
