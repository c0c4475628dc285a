// The path module: components, the check of a relative path, and the
// letter-case key that tells whether two names are one file to the game.
#include "common/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/letter_case.h"

namespace vived {
namespace {

TEST(PathComponents, GivesEveryTextBetweenSeparators) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a//b/", {"a", "", "b", ""}},
      {"\\x\\y", {"", "x", "y"}},
      {"data/maps\\lake.dat", {"data", "maps", "lake.dat"}},
      {"./..", {".", ".."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    for (std::string_view part : PathComponents(c.path)) parts.emplace_back(part);
    EXPECT_EQ(parts, c.parts) << c.path;
  }
  const std::string path = "ab/c/";
  std::vector<std::string> upTo;
  std::vector<bool> last;
  const PathComponents parts(path);
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    upTo.push_back(path.substr(0, part.end()));
    last.push_back(part.isLast());
  }
  EXPECT_EQ(upTo, (std::vector<std::string>{"ab", "ab/c", "ab/c/"}));
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
}

TEST(CheckRelativePath, AnswersTheFirstThingWrongInItsOrder) {
  using C = PathCheck;
  struct Case {
    std::string path;
    PathCheck answer;
  };
  const Case cases[] = {
      {"data/x.dat", C::ok},
      {"./data//x y.dat", C::ok},
      {".vivedx/y", C::ok},
      {"data/.vived/x", C::ok},
      {std::string(255, 'n'), C::ok},
      {"", C::outside},
      {"/x", C::outside},
      {"\\x", C::outside},
      {"C:x", C::outside},
      {"data/a:b", C::outside},
      {"../x", C::outside},
      {"data\\..\\..\\x", C::outside},
      {"data/..", C::outside},
      {".vived/journal.db", C::intoOwnFolder},
      {"./.VIVED\\backup/1", C::intoOwnFolder},
      {".vived. /x", C::intoOwnFolder},
      {"vived~1/x", C::intoOwnFolder},
      {".vived/", C::intoOwnFolder},
      {"data/con.txt", C::reservedName},
      {"data./x", C::reservedName},
      {"NUL", C::reservedName},
      {".vived", C::ownFolderItself},
      {"./.Vived", C::ownFolderItself},
      {"_VIV~RQ3", C::ownFolderItself},
      {"a?b", C::forbiddenCharacter},
      {"data/a*b", C::forbiddenCharacter},
      {"say \"hi\"", C::forbiddenCharacter},
      {"a<b>c|d", C::forbiddenCharacter},
      {"tab\there", C::forbiddenCharacter},
      {std::string(256, 'n'), C::tooLong},
      {"data/" + std::string(250, 'n') + "/" + std::string(5, 'n'), C::tooLong},
      // Where two things are wrong, the earlier in the order is told.
      {"../con", C::outside},
      {"/.vived/x", C::outside},
      {".vived/con", C::intoOwnFolder},
      {"con/a?b", C::reservedName},
      {".vived.", C::reservedName},
      {"a?b/" + std::string(300, 'n'), C::forbiddenCharacter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkRelativePath(c.path), c.answer) << c.path;
  }
  EXPECT_TRUE(namesJournalFolder("./.vived"));
  EXPECT_FALSE(namesJournalFolder(".vived/x"));
  EXPECT_FALSE(isInJournalFolder(".vived"));
}

// Names in UTF-8, as the file system is given them, from add-ons in the
// code pages 1252, 1251, 932 and 65001.
TEST(PathCaseKey, OneFileInEveryLetterCaseTheGameTakes) {
  struct Case {
    const char* a;
    const char* b;
    bool oneName;
  };
  const Case cases[] = {
      {"Data\\Maps/lake.dat", "./data//maps/./Lake.DAT", true},
      {"\xc3\x89t\xc3\xa9.txt", "\xc3\xa9T\xc3\x89.TXT", true},        // Été, éTÉ (1252)
      {"\xc5\x92uvre", "\xc5\x93UVRE", true},                          // Œuvre, œUVRE (1252)
      {"\xc5\xb8", "\xc3\xbf", true},                                  // Ÿ, ÿ (1252)
      {"\xd0\x96\xd1\x83\xd0\xba", "\xd0\xb6\xd0\xa3\xd0\x9a", true},  // Жук, жУК (1251)
      {"\xd0\x81", "\xd1\x91", true},                                  // Ё, ё (1251)
      {"\xef\xbc\xa1\xef\xbc\xa2", "\xef\xbd\x81\xef\xbd\x82", true},  // ＡＢ, ａｂ (932)
      {"\xce\xa3\xce\x9f\xce\xa6", "\xcf\x83\xce\xbf\xcf\x86", true},  // ΣΟΦ, σοφ (65001)
      {"\xce\xa3", "\xcf\x82", false},                                 // Σ, ς: final sigma apart
      {"\xcf\x83", "\xcf\x82", false},                                 // σ, ς
      {"\xc3\xa9", "e", false},                                        // é, e
      {"\xd1\x8f", "\xd1\x9f", false},                                 // я, џ
      {"\xc4\xb1", "i", false},                                        // ı, i
      {"\xc5\xbf", "S", false},                                        // ſ, S
      {"\xe2\x84\xaa", "k", false},                                    // Kelvin sign, k
      {"\xc7\x85", "\xc7\x86", false},                                 // ǅ, ǆ
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", false},                 // past U+FFFF: 𐐀, 𐐨
      {"\xc9t\xe9", "\xe9T\xc9", false},                               // no UTF-8: byte for byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathCaseKey(c.a) == pathCaseKey(c.b), c.oneName) << c.a << " | " << c.b;
  }
  EXPECT_EQ(pathCaseKey("DATA\\Maps//LAKE.dat"), "data/maps/lake.dat");
  EXPECT_EQ(pathCaseKey("/data/x/"), "data/x");
  EXPECT_EQ(pathCaseKey("data/../X"), "data/../x");
  EXPECT_EQ(pathCaseKey("."), "");
  EXPECT_EQ(letterCaseKey("\xd0\x96"), "\xd0\xb6");  // Ж keyed as ж
  EXPECT_EQ(letterCaseKeyOf(U'\u023A'), U'\u2C65');  // Ⱥ, whose lower case is longer
}

}  // namespace
}  // namespace vived
