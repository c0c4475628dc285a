/*
 * Runs the vkt list command, and check in one place, on archives and ZIP containers built on the
 * spot, and compares exit status, output and error text with what is expected. Each test first
 * sets up a folder object, then writes its input under a relative name, then passes that name to
 * runVkt. The builders supply raw bytes, so names in an old code page, odd flag values and
 * truncated files can be made exactly. Between them the tests fix the table, JSON and names-only
 * forms, the decoding of names, and what is still printed when the input is damaged.
 */
#include <gtest/gtest.h>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "support/game_folder.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"

namespace vived::vkt {
namespace {

// The system's own words for a missing file and for a folder opened as a
// file.
#ifdef _WIN32
#define VKT_TEST_NOT_FOUND "File not found."
// Has to stay a string literal, because the tests join it to the text on either side by placing
// them next to each other.
#define VKT_TEST_IS_A_FOLDER "Access denied."
#else
#define VKT_TEST_NOT_FOUND "No such file or directory"
#define VKT_TEST_IS_A_FOLDER "Is a directory"
#endif

using testing::runVkt;
using testing::ScratchFolder;

TEST(VktList, PrintsTheDescriptionAndTheTable) {
  // Must exist before the first write: the relative names used below land in this folder.
  ScratchFolder folder;
  // The last two arguments of storedEntry are the flag bits and the enabled byte. 0x104 combines
  // deleteFile with a bit that has no name, and 2 is an enabled byte other than the usual 1.
  ArchiveBuilder()
      .description("Lake pack\nsecond line")
      .add("data/maps/lake.dat", "lake!")
      .add("old.txt", "", deleteFile)
      .add("data/cfg.ini", "abc", requireFile | requireFolder)
      .addEntry(storedEntry("\\off.dat", "12", 0, 0))
      .addEntry(storedEntry("\\two.dat", "", 0x104, 2))
      .add("bell\a.txt", "x")
      .writeTo("lake.vkt");
  const testing::VktRun run = runVkt({"list", "lake.vkt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The total leaves out the data of entries that are not enabled: 5 + 3 + 1 gives 9, without the
  // 2 bytes of off.dat. An enabled byte of 2 counts as no, just as 0 does, and is shown in
  // brackets. The unnamed flag bit appears as 0x100, the leading backslash of a stored path is
  // dropped, and the flags column grows to fit its widest cell.
  EXPECT_EQ(run.out,
            "archive lake.vkt\n"
            "description: Lake pack\nsecond line\n"
            "      size  enabled   flags                      path\n"
            "         5  yes       -                          data/maps/lake.dat\n"
            "         0  yes       deleteFile                 old.txt\n"
            "         3  yes       requireFile+requireFolder  data/cfg.ini\n"
            "         2  no (0)    -                          off.dat\n"
            "         0  no (2)    deleteFile+0x100           two.dat\n"
            "         1  yes       -                          bell\\x07.txt\n"
            "6 entries, 9 bytes of data, names in code page 1252\n");
}

TEST(VktList, JsonReadsTheNamesAsWindows1252) {
  ScratchFolder folder;
  // A hex escape in a literal swallows every hex digit after it, so each one here is followed by a
  // character that is not one. Keep to that when changing the names.
  ArchiveBuilder()
      .description("Caf\xE9 \x80")
      .add("caf\xE9/\"q\".dat", "abcd", requireFolder)
      .addEntry(storedEntry("\\off.dat", "12", 0, 0))
      .writeTo("cafe.vkt");
  const testing::VktRun run = runVkt({"list", "--json", "cafe.vkt"});
  EXPECT_EQ(run.status, 0);
  // Bytes 0xE9 and 0x80 come out as the UTF-8 for é and the euro sign, and the quotes in the path
  // are escaped. As in the table, dataBytes is 4, not 6, since off.dat is disabled.
  EXPECT_EQ(run.out,
            "{\"file\":\"cafe.vkt\",\"kind\":\"archive\",\"codePage\":1252,\"archives\":[{"
            "\"name\":\"cafe.vkt\","
            "\"state\":\"whole\",\"description\":\"Caf\xC3\xA9 \xE2\x82\xAC\",\"entries\":["
            "{\"path\":\"caf\xC3\xA9/\\\"q\\\".dat\",\"size\":4,\"flags\":[\"requireFolder\"],"
            "\"flagBits\":2,\"enabled\":true,\"enabledByte\":1},"
            "{\"path\":\"off.dat\",\"size\":2,\"flags\":[],\"flagBits\":0,\"enabled\":false,"
            "\"enabledByte\":0}],\"dataBytes\":4}]}\n");
}

TEST(VktList, ListsEachVktMemberOfAContainerWithoutUnzippingIt) {
  ScratchFolder folder;
  const std::string first = ArchiveBuilder().description("One").add("a.txt", "A").bytes();
  const std::string second = ArchiveBuilder().add("b/c.txt", "BC").bytes();
  // The second member has its suffix in capitals and must still be found, while notes.txt must be
  // passed over.
  ASSERT_TRUE(testing::writeZip(
      "pack.zip", {{"first.vkt", first}, {"notes.txt", "not listed"}, {"sub/SECOND.VKT", second}}));
  const testing::VktRun run = runVkt({"list", "pack.zip"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An archive without a description gets no description line, and a blank line stands between two
  // archives but not after the last.
  EXPECT_EQ(run.out,
            "archive pack.zip/first.vkt\n"
            "description: One\n"
            "      size  enabled   flags  path\n"
            "         1  yes       -      a.txt\n"
            "1 entries, 1 bytes of data, names in code page 1252\n"
            "\n"
            "archive pack.zip/sub/SECOND.VKT\n"
            "      size  enabled   flags  path\n"
            "         2  yes       -      b/c.txt\n"
            "1 entries, 2 bytes of data, names in code page 1252\n");
  // Only the container may be left in the folder; an unpacked member would show up here.
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"pack.zip"});
  const testing::VktRun json = runVkt({"list", "pack.zip", "--json"});
  EXPECT_NE(json.out.find("\"kind\":\"container\""), std::string::npos);
  EXPECT_NE(json.out.find("\"name\":\"pack.zip/sub/SECOND.VKT\",\"member\":\"sub/SECOND.VKT\""),
            std::string::npos)
      << json.out;
}

// Member names are decoded as the installer decodes them: from the add-ons'
// code page, or as UTF-8 where the member's flags say so; a control
// character is escaped in the text.
TEST(VktList, ContainerMemberNamesAreDecodedForListAndCheck) {
  ScratchFolder folder;
  const std::string archive = ArchiveBuilder().add("a.txt", "A").bytes();
  // The UTF-8 mark applies to the member added just before it. Bytes C2 9B then mean the single
  // control character U+009B, shown as \x9b; read in code page 1252 they would be two printable
  // characters.
  ASSERT_TRUE(testing::ZipMaker()
                  .add("caf\xe9.vkt", archive)
                  .add("a\xc2\x9b.vkt", archive)
                  .markNameUtf8()
                  .writeTo("pack.zip"));
  const testing::VktRun list = runVkt({"list", "pack.zip"});
  EXPECT_NE(list.out.find("archive pack.zip/caf\u00e9.vkt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("archive pack.zip/a\\x9b.vkt\n"), std::string::npos) << list.out;
  const testing::VktRun json = runVkt({"list", "--json", "pack.zip"});
  EXPECT_NE(json.out.find("\"name\":\"pack.zip/caf\u00e9.vkt\",\"member\":\"caf\u00e9.vkt\""),
            std::string::npos)
      << json.out;
  const testing::VktRun check = runVkt({"check", "pack.zip"});
  EXPECT_EQ(check.out,
            "pack.zip/caf\u00e9.vkt: clean, 1 entries (names in code page 1252)\n"
            "pack.zip/a\\x9b.vkt: clean, 1 entries (names in code page 1252)\n");
}

// One damaged input with both streams it should produce; out is not empty where something could be
// read before the damage was met.
struct DamageCase {
  const char* title;
  std::string bytes;
  std::string out;
  std::string err;
};

TEST(VktList, ReportsWhatCannotBeListed) {
  ScratchFolder folder;
  const std::string whole = ArchiveBuilder().add("a.dat", "12345").bytes();
  // Holds the same entry as whole and is kept for dataStart(), which gives the offset to cut at:
  // one byte less leaves the table incomplete.
  ArchiveBuilder builder;
  builder.add("a.dat", "12345");
  // With 3 of the 5 data bytes cut off, the table is still complete, so the entry is listed with
  // its stated size before the error. When the table or header is cut, only the archive line comes
  // out. Input not recognised as an archive, or a container that cannot be read, prints nothing.
  const DamageCase cases[] = {
      {"data area cut short", whole.substr(0, whole.size() - 3),
       "archive x\n      size  enabled   flags  path\n         5  yes       -      a.dat\n"
       "1 entries, 5 bytes of data, names in code page 1252\n",
       "vkt list: x: damaged: the data block ends 3 bytes past the end of the archive\n"},
      {"table cut short", whole.substr(0, builder.dataStart() - 1), "archive x\n",
       "vkt list: x: damaged: the entry table is cut short or holds a negative length\n"},
      {"header cut short", whole.substr(0, 10), "archive x\n",
       "vkt list: x: damaged: the header is cut short or holds a negative length\n"},
      {"neither archive nor container", "vkt in lower case", "",
       "vkt list: x is neither a VKT archive nor a ZIP container\n"},
      {"empty file", "", "", "vkt list: x is neither a VKT archive nor a ZIP container\n"},
      {"broken container", "PK\x03\x04 and nothing more", "",
       "vkt list: x: not a ZIP file, or damaged: its central directory cannot be read\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The name has no suffix, so a file named directly is judged by its content. Each case
    // overwrites the one before.
    folder.write("x", c.bytes);
    const testing::VktRun run = runVkt({"list", "x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  const testing::VktRun missing = runVkt({"list", "missing.vkt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "vkt list: cannot open missing.vkt: " VKT_TEST_NOT_FOUND "\n");
  folder.makeFolder("folder.vkt");
  EXPECT_EQ(runVkt({"list", "folder.vkt"}).err,
            "vkt list: cannot open folder.vkt: " VKT_TEST_IS_A_FOLDER "\n");
}

TEST(VktList, ADamagedMemberFailsTheListButNotTheOthers) {
  ScratchFolder folder;
  const std::string good = ArchiveBuilder().add("a.txt", "A").bytes();
  // A member is picked by its suffix, so bad.vkt is reported as damaged rather than skipped. It
  // comes first, which shows that the listing goes on after a failure.
  ASSERT_TRUE(testing::writeZip("mixed.zip", {{"bad.vkt", "not an archive"}, {"good.vkt", good}}));
  const testing::VktRun run = runVkt({"list", "mixed.zip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vkt list: mixed.zip/bad.vkt: damaged: not a VKT archive\n");
  EXPECT_NE(run.out.find("archive mixed.zip/good.vkt\n"), std::string::npos);
  EXPECT_NE(run.out.find("a.txt"), std::string::npos);
}

// The POSIX build decodes names from the add-on code page; the Windows
// build leaves them to the system's ANSI code page.
#ifndef _WIN32
TEST(VktList, NamesAreDecodedAndControlCharactersEscaped) {
  testing::GameFolder game;
  game.write("inf/app.ini", "[vived]\r\nCodePage=1251\r\n");
  // All four bytes depend on the code page. Under 1251, 0xC6 0x9B read as U+0416 U+203A, and 0xE6
  // 0x81 as U+0436 U+0403.
  ArchiveBuilder().description("\xc6\x9b").add("caf\xe6\x81.txt", "x").writeTo("a.vkt");
  const testing::VktRun run = runVkt({"list", "a.vkt"});
  EXPECT_EQ(run.out,
            "archive a.vkt\n"
            "description: \u0416\u203a\n"
            "      size  enabled   flags  path\n"
            "         1  yes       -      caf\u0436\u0403.txt\n"
            "1 entries, 1 bytes of data, names in code page 1251\n");
  // The same archive is listed again without the setting, which falls back to 1252. That page has
  // no character for 0x81, so the byte is shown escaped.
  game.write("inf/app.ini", "");
  EXPECT_EQ(runVkt({"list", "a.vkt"}).out,
            "archive a.vkt\n"
            "description: \u00c6\u203a\n"
            "      size  enabled   flags  path\n"
            "         1  yes       -      caf\u00e6\\x81.txt\n"
            "1 entries, 1 bytes of data, names in code page 1252\n");
}
#endif

// The POSIX build decodes names from the add-on code page; the Windows
// build leaves them to the system's ANSI code page.
#ifndef _WIN32
TEST(VktList, NamesGivesOnePathPerLine) {
  ScratchFolder folder;
  ArchiveBuilder().add("data/caf\xe9.txt", "x").add("old.txt", "", deleteFile).writeTo("a.vkt");
  ASSERT_TRUE(testing::writeZip("a.zip", {{"one.vkt", ArchiveBuilder().add("b.txt").bytes()},
                                          {"two.vkt", ArchiveBuilder().add("c\x07.txt").bytes()}}));
  // Entries that delete a file are listed like the others, with no heading, description or totals.
  testing::VktRun run = runVkt({"list", "--names", "a.vkt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "data/caf\u00e9.txt\nold.txt\n");
  // For a container the paths of its archives run on without a break or archive name, and control
  // characters are still escaped, so each path keeps to one line.
  run = runVkt({"list", "a.zip", "--names"});
  EXPECT_EQ(run.out, "b.txt\nc\\x07.txt\n");
}
#endif

}  // namespace
}  // namespace vived::vkt
