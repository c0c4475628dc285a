/*
 * Tests the check at two levels: findPathProblems on entries built in memory, and whole vkt runs
 * on archives and ZIP containers written to a scratch folder. Many runs compare the output as
 * exact text, so a change in the wording or order of the messages has to be made here too. Exit
 * status 0 stands for clean, 1 for warnings, and 2 for damage or bad usage. Each test that runs
 * vkt makes its ScratchFolder first, as the files are then written and named by relative paths.
 */
#include <gtest/gtest.h>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "common/utf8.h"
#include "support/game_folder.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"
#include "vkt/findings.h"

namespace vived::vkt {
namespace {

using testing::runVkt;
using testing::ScratchFolder;

// Puts the leading backslash of a stored name in front, so the cases can give paths as the
// messages show them. A slash in the case itself comes second: "/etc/passwd" is stored as
// "\\/etc/passwd" and still counts as leading outside.
ArchiveEntry entry(std::string path, std::uint32_t flags = 0, std::int16_t enabled = 1) {
  ArchiveEntry made;
  made.name = "\\" + std::move(path);
  made.flags = flags;
  made.enabled = enabled;
  return made;
}

// Keeps the order in which the problems were found, so the expected lists fix that order as well
// as the kinds.
std::vector<FindingKind> kindsOf(const std::vector<ArchiveEntry>& entries) {
  std::vector<FindingKind> kinds;
  for (const Finding& finding : findPathProblems(entries)) kinds.push_back(finding.kind);
  return kinds;
}

// One path checked on its own; an empty kinds means that no finding is expected.
struct NameCase {
  std::string path;
  std::vector<FindingKind> kinds;
};

TEST(FindPathProblems, NamesThatDoNotInstallEverywhere) {
  using K = FindingKind;
  // These sit right at the limits: a component of 255 characters and, with the 4 of "/abc", a path
  // of 259. One more character makes 256 or 260 and must give longComponent or longPath.
  const std::string name255(255, 'n');
  const std::string path259 = name255 + "/abc";
  const NameCase cases[] = {
      {"data/maps/lake.dat", {}},
      {"data/.vived/x", {}},
      {"../up.dat", {K::outside}},
      {"data/../../up.dat", {K::outside}},
      {"/etc/passwd", {K::outside}},
      {"\\root.dat", {K::outside}},
      {"", {K::outside}},
      {"C:evil.dat", {K::outside, K::forbiddenCharacter}},
      {".vived/journal", {K::intoVivedFolder}},
      {"./.VIVED\\x", {K::intoVivedFolder}},
      {"_VIV~RQ3/backup/1/1", {K::intoVivedFolder}},
      {"data/_VIV~RQ3/x", {}},
      {"CON", {K::reservedName}},
      {"data/nul.txt", {K::reservedName}},
      {"Com1.tar.gz", {K::reservedName}},
      {"LPT9/x", {K::reservedName}},
      {"console.txt", {}},
      {"trailing./x", {K::reservedName}},
      {"data/space ", {K::reservedName}},
      {"a<b>c", {K::forbiddenCharacter, K::forbiddenCharacter}},
      {"why?*|\".txt",
       {K::forbiddenCharacter, K::forbiddenCharacter, K::forbiddenCharacter,
        K::forbiddenCharacter}},
      {"twice??", {K::forbiddenCharacter}},
      {"tab\tname", {K::forbiddenCharacter}},
      {name255, {}},
      {name255 + "n", {K::longComponent}},
      {path259, {}},
      {path259 + "d", {K::longPath}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    // Each path is checked alone, so no finding can come from a clash with another case.
    EXPECT_EQ(kindsOf({entry(c.path)}), c.kinds);
  }
  // The installer passes over disabled entries, and so does the check.
  EXPECT_EQ(kindsOf({entry("../CON", 0, 0), entry("../CON", 0, 2)}), std::vector<FindingKind>{});
  // A deletion can reach outside as well.
  EXPECT_EQ(kindsOf({entry("../x", deleteFile)}), std::vector<FindingKind>{K::outside});
}

TEST(FindPathProblems, PathsWrittenTwiceOrDifferingOnlyInCase) {
  // The numbers are the indexes that the pairs below refer to. Entries 4 and 5 repeat the path of
  // entry 0 and must still give nothing.
  const std::vector<ArchiveEntry> entries = {
      entry("data/a.txt"),              // 0
      entry("data\\a.txt"),             // 1: the same path
      entry("DATA/A.TXT"),              // 2: differs in case from 0
      entry("data//./a.txt"),           // 3: the same path
      entry("data/a.txt", deleteFile),  // a deletion writes nothing
      entry("data/a.txt", 0, 0),        // disabled
      entry("Caf\xC9.txt"),             // 6
      entry("caf\xE9.txt"),             // 7: Windows-1252 letters fold
      entry("\x8A\x8C\x8E\x9F"),        // 8
      entry("\x9A\x9C\x9E\xFF"),        // 9: so do these
      entry("\xD7"),                    // 10: the multiplication sign is no letter
      entry("\xF7"),                    // 11: nor the division sign
  };
  const std::vector<Finding> found = findPathProblems(entries);
  // Stops the test on a wrong count, as the loop below indexes two arrays of five by the size of
  // found.
  ASSERT_EQ(found.size(), 5u);
  // Each pair is the later entry and the one it clashes with. Entries 1, 2 and 3 all point to
  // entry 0, the first to write the path, and not to their direct neighbour.
  const std::pair<std::size_t, std::size_t> pairs[] = {{1, 0}, {2, 0}, {3, 0}, {7, 6}, {9, 8}};
  const FindingKind kinds[] = {FindingKind::duplicate, FindingKind::caseCollision,
                               FindingKind::duplicate, FindingKind::caseCollision,
                               FindingKind::caseCollision};
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].kind, kinds[i]);
    EXPECT_EQ(found[i].entry, pairs[i].first);
    EXPECT_EQ(found[i].other, pairs[i].second);
  }
}

// out is the whole standard output. An empty out tells the loop to expect the message on standard
// error instead.
struct CheckCase {
  const char* title;
  std::string bytes;
  int status;
  std::string out;
};

TEST(VktCheck, ReportsPerEntryWithTheExitStatus) {
  ScratchFolder folder;
  // The two blocks take 5 and 3 bytes at the end of the archive. The case that cuts off 4 bytes
  // leaves 4 of those 8: a.dat ends at 5, which is 1 past the end, and b.dat at 8, which is 4
  // past.
  const std::string whole = ArchiveBuilder().add("a.dat", "12345").add("b.dat", "678").bytes();
  // The closing line counts findings, not entries. In the case with "sp ", the path "c:/x" gives
  // two, for leading outside and for its colon, while "d/a:b" gives only the colon, so 1 + 2 + 1
  // makes 4 warnings for 3 entries. In "everything at once" the sum is 1 + 1 + 2 + 1 + 2 = 7, as
  // the fifth entry has both a forbidden character and a path already written.
  const CheckCase cases[] = {
      {"clean", whole, 0, "x: clean, 2 entries (names in code page 1252)\n"},
      {"the real trouble of a name",
       ArchiveBuilder().add("sp ", "1").add("c:/x", "2").add("d/a:b", "3").bytes(), 1,
       "x: entry 1 sp : warning: 'sp ': a name ending in a space or a dot cannot be made on "
       "Windows\n"
       "x: entry 2 c:/x: warning: the path leads outside the game folder\n"
       "x: entry 2 c:/x: warning: ':' cannot be in a Windows name\n"
       "x: entry 3 d/a:b: warning: ':' cannot be in a Windows name\n"
       "x: 4 warnings, 3 entries (names in code page 1252)\n"},
      {"the journal's folder itself", ArchiveBuilder().add(".VIVED", "1").bytes(), 1,
       "x: entry 1 .VIVED: warning: the path names the game folder's .vived folder, which the "
       "install makes first\n"
       "x: 1 warning, 1 entries (names in code page 1252)\n"},
      {"warnings",
       ArchiveBuilder().add("CON.txt", "1").add("Data/A", "2").add("data/a", "3").bytes(), 1,
       "x: entry 1 CON.txt: warning: Windows reserves the name 'CON.txt'\n"
       "x: entry 3 data/a: warning: differs only in letter case from entry 2 Data/A; on "
       "Windows they are one file\n"
       "x: 2 warnings, 3 entries (names in code page 1252)\n"},
      {"everything at once",
       ArchiveBuilder()
           .add("../up.dat", "1")
           .add(".vived/j", "2")
           .add("a:b", "3")
           .add("x\x01", "4")
           .add("x\x01", "5")
           .bytes(),
       1,
       "x: entry 1 ../up.dat: warning: the path leads outside the game folder\n"
       "x: entry 2 .vived/j: warning: the path leads into the game folder's .vived folder\n"
       "x: entry 3 a:b: warning: the path leads outside the game folder\n"
       "x: entry 3 a:b: warning: ':' cannot be in a Windows name\n"
       "x: entry 4 x\\x01: warning: \\x01 cannot be in a Windows name\n"
       "x: entry 5 x\\x01: warning: \\x01 cannot be in a Windows name\n"
       "x: entry 5 x\\x01: warning: entry 4 x\\x01 writes the same path\n"
       "x: 7 warnings, 5 entries (names in code page 1252)\n"},
      {"data cut short", whole.substr(0, whole.size() - 4), 2,
       "x: entry 1 a.dat: damage: the data block ends 1 bytes past the end of the archive\n"
       "x: entry 2 b.dat: damage: the data block ends 4 bytes past the end of the archive\n"
       "x: damaged\n"},
      {"damage and a warning",
       [] {
         // Dropping the last byte cuts only the two-byte block of PRN. That entry then has both a
         // damage and a warning, which shows that damage is printed first and that the closing
         // line leaves out the count of warnings.
         const std::string bytes = ArchiveBuilder().add("ok", "1").add("PRN", "22").bytes();
         return bytes.substr(0, bytes.size() - 1);
       }(),
       2,
       "x: entry 2 PRN: damage: the data block ends 1 bytes past the end of the archive\n"
       "x: entry 2 PRN: warning: Windows reserves the name 'PRN'\n"
       "x: damaged\n"},
      {"negative size",
       ArchiveBuilder()
           .addEntry([] {
             BuilderEntry e = storedEntry("\\neg", "");
             // Set after the entry is made, so that the negative size is the only thing wrong with
             // it.
             e.dataSize = -5;
             return e;
           }())
           .bytes(),
       2, "x: entry 1 neg: damage: the data size -5 is negative\nx: damaged\n"},
      {"not an archive", "VKx and more", 2, ""},
      {"table cut short", whole.substr(0, 40), 2,
       "x: damage: the entry table is cut short or holds a negative length\nx: damaged\n"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The cases share one file name, each overwriting the one before, which is why all expected
    // lines begin with x.
    folder.write("x", c.bytes);
    const testing::VktRun run = runVkt({"check", "x"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // Only the file with the wrong magic gets here: it is refused before any archive is checked,
    // so nothing goes to standard output.
    if (c.out.empty()) {
      EXPECT_EQ(run.err, "vkt check: x is neither a VKT archive nor a ZIP container\n");
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Steps by the length of each character and stops at the first invalid one. Empty text counts as
// UTF-8.
bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = readUtf8Character(text, at);
    if (!character.valid) return false;
    at += character.length;
  }
  return true;
}

// A name is quoted decoded from the archive's code page, its controls shown
// as \xNN, in every message: the JSON stays UTF-8 and no control byte
// reaches the terminal.
TEST(VktCheck, MessagesQuoteNamesDecoded) {
  ScratchFolder folder;
  // In code page 1252 the byte B9 is a superscript one, which Windows reserves after COM just as
  // the digit, and it becomes C2 B9 in UTF-8. The byte 9B is a printable quotation mark there, E2
  // 80 BA in UTF-8, but sent raw it could start a terminal control sequence. The dot at the end of
  // the second name brings a warning, so that the name is quoted at all.
  ArchiveBuilder().add("t/COM\xB9.txt", "1").add("t/red\x9B[31m.", "2").writeTo("r.vkt");
  const testing::VktRun json = runVkt({"check", "--json", "r.vkt"});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(isUtf8(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"message\":\"Windows reserves the name 'COM\xC2\xB9.txt'\""),
            std::string::npos)
      << json.out;
  const testing::VktRun text = runVkt({"check", "r.vkt"});
  EXPECT_EQ(text.out.find('\x9B'), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("warning: 'red\xE2\x80\xBA[31m.': a name ending in a space or a dot"),
            std::string::npos)
      << text.out;
  // In a code page where the byte is a C1 control, it is shown escaped.
  ArchiveBuilder().add("t/x\xC2\x9B.", "1").writeTo("c1.vkt");
  // Read as UTF-8, the stored C2 9B is the single control character U+009B, so the message shows
  // \x9b and not the two bytes.
  const testing::VktRun c1 = runVkt({"check", "--code-page", "65001", "c1.vkt"});
  EXPECT_NE(c1.out.find("'x\\x9b.': a name ending"), std::string::npos) << c1.out;
  EXPECT_TRUE(isUtf8(runVkt({"check", "--json", "--code-page", "65001", "c1.vkt"}).out));
#ifndef _WIN32
  // Bytes that are no UTF-8, in a name given or stored, become U+FFFD.
  ArchiveBuilder().add("t/bad\xFF\xC3.txt", "1").writeTo("bad\xFE.vkt");
  for (const char* command : {"check", "list"}) {
    const testing::VktRun bad = runVkt({command, "--json", "--code-page", "65001", "bad\xFE.vkt"});
    // Status 0 holds for check as well: a name that does not decode is not a finding in itself.
    EXPECT_EQ(bad.status, 0) << bad.err;
    EXPECT_TRUE(isUtf8(bad.out)) << bad.out;
    EXPECT_NE(bad.out.find("\"file\":\"bad\xEF\xBF\xBD.vkt\""), std::string::npos) << bad.out;
  }
#endif
}

// --code-page decodes the names as a game folder set to it would, and the
// code page used is told.
TEST(VktCheck, CodePageDecodesTheNamesAsAsked) {
  ScratchFolder folder;
  // The three bytes E6 97 A5 are one character in UTF-8 but three in code page 1252. The first
  // list must therefore give them back unchanged, and the second must give three characters in
  // seven bytes of UTF-8.
  ArchiveBuilder().add("data/\xE6\x97\xA5.txt", "1").writeTo("u.vkt");
  testing::VktRun run = runVkt({"list", "--names", "--code-page", "65001", "u.vkt"});
  EXPECT_EQ(run.out, "data/\xE6\x97\xA5.txt\n");
  run = runVkt({"list", "--names", "u.vkt"});
  EXPECT_EQ(run.out, "data/\xC3\xA6\xE2\x80\x94\xC2\xA5.txt\n");
  run = runVkt({"list", "--code-page=65001", "u.vkt"});
  EXPECT_NE(run.out.find("1 entries, 1 bytes of data, names in code page 65001\n"),
            std::string::npos)
      << run.out;
  run = runVkt({"check", "--code-page", "65001", "u.vkt"});
  EXPECT_EQ(run.out, "u.vkt: clean, 1 entries (names in code page 65001)\n");
  // Only the reported number matters here; how the name reads in 932 is not tested.
  run = runVkt({"check", "--json", "--code-page", "932", "u.vkt"});
  EXPECT_NE(run.out.find("\"codePage\":932"), std::string::npos) << run.out;
  // An unsupported code page is bad usage, which shares exit status 2 with damage, so the message
  // on standard error is compared too.
  run = runVkt({"list", "--code-page", "1", "u.vkt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vkt list: --code-page takes 874, 932, 936, 949, 950, 1250-1258 or 65001, not '1'\n"
            "Try 'vkt list --help' for more information.\n");
}

TEST(VktCheck, JsonGivesTheFindingsForPrograms) {
  ScratchFolder folder;
  ArchiveBuilder().add("a.txt", "1").add("A.TXT", "2").add("aux", "3").writeTo("x.vkt");
  // The option follows the file name here and comes before it in other tests; both orders must
  // work.
  const testing::VktRun run = runVkt({"check", "x.vkt", "--json"});
  EXPECT_EQ(run.status, 1);
  // Entry numbers are counted from 1: A.TXT, at index 1, is entry 2, and its other is entry 1. The
  // finding for aux has no other and no otherPath, and the archive has no member key, as it does
  // not come from a container.
  EXPECT_EQ(run.out,
            "{\"file\":\"x.vkt\",\"kind\":\"archive\",\"status\":\"warnings\",\"codePage\":1252,"
            "\"archives\":[{"
            "\"name\":\"x.vkt\",\"state\":\"whole\",\"status\":\"warnings\",\"entries\":3,"
            "\"findings\":[{\"kind\":\"case-collision\",\"severity\":\"warning\",\"entry\":2,"
            "\"path\":\"A.TXT\",\"other\":1,\"otherPath\":\"a.txt\",\"message\":\"differs only in "
            "letter case from entry 1 a.txt; on Windows they are one file\"},{\"kind\":"
            "\"reserved-name\",\"severity\":\"warning\",\"entry\":3,\"path\":\"aux\",\"message\":"
            "\"Windows reserves the name 'aux'\"}]}]}\n");
}

TEST(VktCheck, AMemberNamedAsADeviceIsAWarning) {
  ScratchFolder folder;
  const std::string clean = ArchiveBuilder().add("a.txt", "A").bytes();
  // The archive inside is clean; the warning comes from the member's own name. It belongs to no
  // entry, so its line goes straight from the label to the severity. The extension in capitals is
  // still taken for an archive.
  ASSERT_TRUE(testing::writeZip("pack.zip", {{"dir/lpt1.VKT", clean}, {"ok.vkt", clean}}));
  const testing::VktRun run = runVkt({"check", "pack.zip"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "pack.zip/dir/lpt1.VKT: warning: Windows reserves the name 'lpt1.VKT'\n"
            "pack.zip/dir/lpt1.VKT: 1 warning, 1 entries (names in code page 1252)\n"
            "pack.zip/ok.vkt: clean, 1 entries (names in code page 1252)\n");
}

TEST(VktCheck, TheWorstArchiveOfAContainerGivesTheStatus) {
  ScratchFolder folder;
  const std::string clean = ArchiveBuilder().add("a.txt", "A").bytes();
  const std::string warned = ArchiveBuilder().add("nul", "N").bytes();
  // The only block is one byte long, so dropping the last byte leaves the data area empty and the
  // entry damaged.
  const std::string cut = clean.substr(0, clean.size() - 1);
  ASSERT_TRUE(testing::writeZip("warned.zip", {{"clean.vkt", clean}, {"warned.vkt", warned}}));
  // The damaged archive comes after the one with a warning, so the status has to rise from 1 to 2
  // along the way.
  ASSERT_TRUE(testing::writeZip("cut.zip", {{"warned.vkt", warned}, {"cut.vkt", cut}}));
  // A sound container without a vkt member: the result is a warning, not success, though there is
  // no archive to find fault with.
  ASSERT_TRUE(testing::writeZip("none.zip", {{"readme.txt", "no archive"}}));
  testing::VktRun run = runVkt({"check", "warned.zip"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "warned.zip/clean.vkt: clean, 1 entries (names in code page 1252)\n"
            "warned.zip/warned.vkt: entry 1 nul: warning: Windows reserves the name 'nul'\n"
            "warned.zip/warned.vkt: 1 warning, 1 entries (names in code page 1252)\n");
  run = runVkt({"check", "cut.zip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("cut.zip/cut.vkt: damaged\n"), std::string::npos) << run.out;
  run = runVkt({"check", "none.zip"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "none.zip: the ZIP container holds no VKT archive\n");
  // Compared after all the runs, to show that check unpacks nothing and leaves no file behind.
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"cut.zip", "none.zip", "warned.zip"}));
}

TEST(VktCheck, AMemberThatFailsItsCrcIsUnreadable) {
  ScratchFolder folder;
  const std::string archive = ArchiveBuilder().add("a.txt", "some bytes").bytes();
  ASSERT_TRUE(testing::writeZip("crc.zip", {{"a.vkt", archive}}));
  std::string zip = *folder.read("crc.zip");
  // This signature opens a file header in the ZIP's central directory, where the CRC-32 starts at
  // offset 16.
  const std::size_t central = zip.find("PK\x01\x02");
  // Without a match, the index below would be computed from npos.
  ASSERT_NE(central, std::string::npos);
  // The XOR with a nonzero value is sure to change the byte, whatever the CRC was. Whether minizip
  // then objects on opening the member or on closing it, inspectMember gives the same state,
  // unreadable.
  zip[central + 16] = static_cast<char>(zip[central + 16] ^ 0x55);  // the member's CRC-32
  folder.write("crc.zip", zip);
  const testing::VktRun run = runVkt({"check", "crc.zip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "crc.zip/a.vkt: damage: the archive cannot be read to its end\n"
            "crc.zip/a.vkt: damaged\n");
  // list words the same trouble as an error on standard error, where check prints it as a finding.
  EXPECT_EQ(runVkt({"list", "crc.zip"}).err,
            "vkt list: crc.zip/a.vkt: damaged: the archive cannot be read to its end\n");
}

// Names are decoded from the add-on's code page, on every system, and then
// compared in the letter-case key of the game's file system.
TEST(FindPathProblems, NamesAreMeasuredAndFoldedAsTheInstallerGivesThem) {
  using K = FindingKind;
  // The second number of each pair is the entry's index from 0, not the number shown to users.
  struct Case {
    unsigned codePage;
    std::vector<ArchiveEntry> entries;
    std::vector<std::pair<FindingKind, std::size_t>> found;  // kind, entry
  };
  // Each byte E9 takes two bytes once decoded to UTF-8. The name is thus 134 bytes as stored but
  // 130 * 2 + 4 = 264 as measured, which is over the limit of 255.
  const std::string e130(130, '\xe9');
  // The string literals before "ber" are split to end the hex escape, as b and e would otherwise
  // be read as further hex digits. For a file and a folder of the same name, the finding falls on
  // the later entry in whichever order they come, while two files in one folder give none. Only
  // ".vived" itself is the journal's folder, not ".vived.txt".
  const Case cases[] = {
      {1252, {entry(e130 + ".txt")}, {{K::longComponent, 0}}},
      {65001,
       {entry("\xc3\x9c"
              "ber/a.txt"),
        entry("\xc3\xbc"
              "ber/a.txt")},
       {{K::caseCollision, 1}}},
      {1251, {entry("\xe6.txt"), entry("\xc6.TXT")}, {{K::caseCollision, 1}}},
      // Letters beyond ASCII, one name in any case: É/é in 1252, Я/я in
      // 1251, Ａ/ａ and Σ/σ in 932, Σ/σ in 65001; but ς is a letter of its
      // own, and я and џ (which 1252 would pair) are two.
      {1252, {entry("\xc9t\xe9.txt"), entry("\xe9T\xc9.TXT")}, {{K::caseCollision, 1}}},
      {1251, {entry("\xdf.txt"), entry("\xff.txt")}, {{K::caseCollision, 1}}},
      {1251, {entry("\x9f.txt"), entry("\xff.txt")}, {}},
      {932, {entry("\x82\x60.txt"), entry("\x82\x81.txt")}, {{K::caseCollision, 1}}},
      {932, {entry("\x83\xb0.txt"), entry("\x83\xd0.txt")}, {{K::caseCollision, 1}}},
      {65001,
       {entry("\xce\xa3.txt"), entry("\xcf\x83.txt"), entry("\xcf\x82.txt")},
       {{K::caseCollision, 1}}},
      {1252, {entry(".vived"), entry(".vived.txt")}, {{K::intoVivedFolder, 0}}},
      {1252, {entry("data\\")}, {{K::noFileName, 0}}},
      {1252, {entry("sound"), entry("Sound/in.txt")}, {{K::fileAndFolder, 1}}},
      {1252, {entry("sound/in.txt"), entry("SOUND")}, {{K::fileAndFolder, 1}}},
      {1252, {entry("sound/in.txt"), entry("sound/out.txt")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.front().name);
    std::vector<std::pair<FindingKind, std::size_t>> found;
    for (const Finding& finding : findPathProblems(c.entries, AddOnNames(c.codePage))) {
      // 99 lies beyond the entries of every case, so a finding without an entry makes the
      // comparison fail and cannot pass for entry 0.
      found.emplace_back(finding.kind, finding.entry.value_or(99));
    }
    EXPECT_EQ(found, c.found);
  }
  // Called without names, as in the earlier tests, and the length must still be that of the
  // decoded name.
  const std::vector<Finding> longName = findPathProblems({entry(e130 + ".txt")});
  ASSERT_EQ(longName.size(), 1u);
  EXPECT_EQ(longName.front().detail, "264");  // bytes once decoded
}

}  // namespace
}  // namespace vived::vkt
