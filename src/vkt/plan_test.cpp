// vkt plan over an in-memory game folder: each outcome, the comparison of
// bytes, the totals, JSON, containers and damaged files; nothing written.
#include "vkt/plan.h"

#include <gtest/gtest.h>
#include <filesystem>

#include <unistd.h>

#include <sstream>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "support/game_folder.h"
#include "support/memory_file_system.h"
#include "support/peak_memory.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"

namespace vived::vkt {
namespace {

// The system's own words for a missing file and for a folder opened as a
// file.
#ifdef _WIN32
#define VKT_TEST_NOT_FOUND "File not found."
#define VKT_TEST_IS_A_FOLDER "Access denied."
#else
#define VKT_TEST_NOT_FOUND "No such file or directory"
#define VKT_TEST_IS_A_FOLDER "Is a directory"
#endif

using testing::MemoryFileSystem;

// The result of one in-process run. The status starts at -1, which none of the tests expects, so a
// run that never set it could not pass for a success or a failure.
struct PlanRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the command against the given file system inside the test process, with its two streams
// kept apart so that a test can require one of them to be empty.
PlanRun plan(MemoryFileSystem& game, std::vector<std::string> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  PlanRun run;
  run.status = runPlanIn(arguments, game, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A game folder with an archive in it; plans it and checks that nothing
// changed.
PlanRun planArchive(MemoryFileSystem& game, const ArchiveBuilder& archive,
                    std::vector<std::string> options = {}) {
  // The archive goes in before the snapshot is taken, so it counts as part of the folder that must
  // stay as it was.
  game.write("addon.vkt", archive.bytes());
  const std::vector<std::string> before = game.tree();
  // The archive's name goes before the options: {"--json"} becomes {"addon.vkt", "--json"}. The
  // member label test passes them the other way round, so both orders are covered.
  options.insert(options.begin(), "addon.vkt");
  PlanRun run = plan(game, options);
  EXPECT_EQ(game.tree(), before) << "the plan changed the game folder";
  // A staged file might not show in the tree, so files left open for writing are counted
  // separately.
  EXPECT_EQ(game.openStagedFiles(), 0);
  return run;
}

// Rows come in the order of the archive's entries. The total of 16 bytes is 8 for the new file, 13
// - 5 = 8 for longer.txt and 10 - 10 = 0 for same.txt; the 5 bytes freed by deleting old.txt are
// not taken off, and entries that are kept, outside or cannot be created add nothing.
TEST(Plan, TellsEveryOutcomeWithTotals) {
  MemoryFileSystem game;
  game.write("same.txt", "same bytes");
  game.write("longer.txt", "short");
  game.write("old.txt", "to go");
  // The outcome for this path must be cannot-create and not replace, since a folder already has
  // the name.
  game.makeFolders("maps/lake.dat");  // a folder where a file would go
  ArchiveBuilder archive;
  archive.description("Every outcome")
      .add("old.txt", "", deleteFile)
      .add("never.txt", "", deleteFile)
      .add("../escape.txt", "x")
      .add("data/CON.txt", "x")
      .add(".vived/journal", "x")
      .add("missing/a.txt", "abc", requireFolder)
      .add("absent.txt", "abc", requireFile)
      .add("same.txt", "same bytes")
      .add("longer.txt", "a longer text")
      .add("new/deep/file.dat", "12345678")
      .add("maps/lake.dat", "x");
  const PlanRun run = planArchive(game, archive);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "archive addon.vkt\n"
            "delete             old.txt\n"
            "nothing-to-delete  never.txt\n"
            "outside            ../escape.txt (outside)\n"
            "outside            data/CON.txt (reserved-name)\n"
            "outside            .vived/journal (into-vived-folder)\n"
            "keep               missing/a.txt (folder-missing)\n"
            "keep               absent.txt (file-missing)\n"
            "replace            same.txt (10 bytes, identical)\n"
            "replace            longer.txt (13 bytes, differs from the 5 bytes there)\n"
            "create             new/deep/file.dat (8 bytes)\n"
            "cannot-create      maps/lake.dat\n"
            "1 create, 2 replace (1 identical), 2 keep, 1 delete, 1 nothing to delete, 3 outside, "
            "1 cannot create\n"
            "disk space needed: 16 bytes\n");
}

// Each case: the game folder's files, the entries, and the rows planned.
struct EntryCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> existing;
  // Full builder entries instead of path and text, so that a case can also hold a disabled entry
  // or set flags freely.
  std::vector<BuilderEntry> entries;
  // Only the lines between the archive line and the totals; the test cuts them out of the output.
  std::string rows;
};

// Puts a backslash before the path, so "a.txt" is stored as "\a.txt". The expected rows show the
// path without that leading separator.
BuilderEntry entry(const std::string& path, std::string data = {}, std::uint32_t flags = 0) {
  return storedEntry("\\" + path, std::move(data), flags);
}

class PlanEntries : public ::testing::TestWithParam<EntryCase> {};

// Each case starts from an empty folder plus its own files, and entries are planned in their given
// order, because a later entry must see what the earlier ones would have done.
TEST_P(PlanEntries, PlansAsTheInstallerDecides) {
  const EntryCase& c = GetParam();
  MemoryFileSystem game;
  for (const auto& [path, content] : c.existing) game.write(path, content);
  ArchiveBuilder archive;
  for (const BuilderEntry& e : c.entries) archive.addEntry(e);
  const PlanRun run = planArchive(game, archive);
  EXPECT_EQ(run.status, 0) << run.err;
  // Cuts the rows out of the output. The first newline ends the archive line, so the rows start
  // just after it.
  const std::size_t start = run.out.find('\n') + 1;
  // The inner search finds the output's final newline, and the outer one the newline before it,
  // which ends the totals line. This relies on the totals and the disk space line being the last
  // two lines.
  const std::size_t totals = run.out.rfind('\n', run.out.rfind('\n') - 1);
  // Searching back from there gives the newline that ends the last row, and one past it is where
  // the totals line starts. With no rows at all, this equals the start and the cut is empty.
  const std::size_t end = run.out.rfind('\n', totals - 1) + 1;
  EXPECT_EQ(run.out.substr(start, end - start), c.rows) << run.out;
}

// Several cases turn on planned changes rather than on the folder itself. After a planned delete
// of a.txt, requireFile fails with file-missing and a second delete finds nothing, though the file
// is still there. When both conditions fail, the folder is the reason given. A path with two
// backslashes in a row finds data/a.txt, yet is shown as it was stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanEntries,
    ::testing::Values(
        EntryCase{"SameSizeOtherBytesDiffer",
                  {{"a.txt", "abcd"}},
                  {entry("a.txt", "abce")},
                  "replace            a.txt (4 bytes, differs from the 4 bytes there)\n"},
        EntryCase{"APrefixOfTheOldFileDiffers",
                  {{"a.txt", "abcdef"}},
                  {entry("a.txt", "abc")},
                  "replace            a.txt (3 bytes, differs from the 6 bytes there)\n"},
        EntryCase{"EmptyOverEmptyIsIdentical",
                  {{"a.txt", ""}},
                  {entry("a.txt")},
                  "replace            a.txt (0 bytes, identical)\n"},
        EntryCase{"AFolderPlannedEarlierCountsForRequireFolder",
                  {},
                  {entry("new/a.txt", "1"), entry("new/b.txt", "2", requireFolder)},
                  "create             new/a.txt (1 bytes)\n"
                  "create             new/b.txt (1 bytes)\n"},
        EntryCase{"AFilePlannedEarlierCountsForRequireFile",
                  {},
                  {entry("a.txt", "1"), entry("a.txt", "22", requireFile)},
                  "create             a.txt (1 bytes)\n"
                  "replace            a.txt (2 bytes, differs from the 1 bytes there)\n"},
        EntryCase{"AFileDeletedEarlierIsGoneForRequireFile",
                  {{"a.txt", "x"}},
                  {entry("a.txt", "", deleteFile), entry("a.txt", "1", requireFile),
                   entry("a.txt", "", deleteFile)},
                  "delete             a.txt\n"
                  "keep               a.txt (file-missing)\n"
                  "nothing-to-delete  a.txt\n"},
        EntryCase{"BothConditionsFailing",
                  {},
                  {entry("x/a.txt", "1", requireFile | requireFolder)},
                  "keep               x/a.txt (folder-missing)\n"},
        EntryCase{"DisabledEntriesAreNotPlanned",
                  {},
                  {storedEntry("\\off.txt", "", 0, 0), entry("on.txt", "1")},
                  "create             on.txt (1 bytes)\n"},
        EntryCase{"AFileWhereAFolderWouldGo",
                  {{"maps", "a file"}},
                  {entry("maps/lake.dat", "1")},
                  "cannot-create      maps/lake.dat\n"},
        EntryCase{"BackslashesAndDoubledSeparators",
                  {{"data/a.txt", "same"}},
                  {entry("data\\\\a.txt", "same")},
                  "replace            data\\\\a.txt (4 bytes, identical)\n"}),
    [](const ::testing::TestParamInfo<EntryCase>& param) { return std::string(param.param.name); });

// The whole output is compared, so the order of the keys is part of the check. Sizes appear only
// for the replaced file and a reason only for the kept one. bytesNeeded is 5 - 3 = 2, because the
// kept entry writes nothing.
TEST(Plan, JsonForLaunchers) {
  MemoryFileSystem game;
  game.write("a.txt", "old");
  ArchiveBuilder archive;
  archive.add("a.txt", "older").add("b/c.txt", "c", requireFolder).add("d.txt", "", deleteFile);
  const PlanRun run = planArchive(game, archive, {"--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\"file\":\"addon.vkt\",\"kind\":\"archive\",\"archives\":[{\"name\":\"addon.vkt\","
            "\"state\":\"planned\",\"entries\":["
            "{\"path\":\"a.txt\",\"outcome\":\"replace\",\"size\":5,\"existingSize\":3,"
            "\"identical\":false},"
            "{\"path\":\"b/c.txt\",\"outcome\":\"keep\",\"reason\":\"folder-missing\"},"
            "{\"path\":\"d.txt\",\"outcome\":\"nothing-to-delete\"}]}],"
            "\"totals\":{\"create\":0,\"replace\":1,\"keep\":1,\"delete\":0,"
            "\"nothing-to-delete\":1,\"outside\":0,\"cannot-create\":0,\"identical\":0,"
            "\"bytesNeeded\":2}}\n");
}

// The second archive's conditions hold only through the first one's plan: its requireFile is met
// by the planned lake.dat and its requireFolder by the planned maps folder. The space needed is 4
// for the first file, 6 - 4 = 2 for its replacement and 3 for sea.dat, 9 in all. readme.txt gets
// no line, and the ending .VKT counts in capitals too.
TEST(Plan, ContainerMembersAreReadInMemoryAndSeeEachOther) {
  MemoryFileSystem game;
  ArchiveBuilder first;
  first.add("maps/lake.dat", "lake");
  ArchiveBuilder second;
  second.add("maps/lake.dat", "lake 2", requireFile).add("maps/sea.dat", "sea", requireFolder);
  testing::ZipMaker()
      .add("pack/first.vkt", first.bytes())
      .add("readme.txt", "not an archive")
      .add("second.VKT", second.bytes())
      .writeTo(game, "pack.zip");
  // The snapshot is taken here because planArchive works on a single addon.vkt and not on a ZIP.
  const std::vector<std::string> before = game.tree();
  const PlanRun run = plan(game, {"pack.zip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "archive pack.zip/pack/first.vkt\n"
            "create             maps/lake.dat (4 bytes)\n"
            "archive pack.zip/second.VKT\n"
            "replace            maps/lake.dat (6 bytes, differs from the 4 bytes there)\n"
            "create             maps/sea.dat (3 bytes)\n"
            "2 create, 1 replace (0 identical), 0 keep, 0 delete, 0 nothing to delete, 0 outside, "
            "0 cannot create\n"
            "disk space needed: 9 bytes\n");
  EXPECT_EQ(game.tree(), before);
}

// Each case: the add-ons' code page, a member's stored name and whether its
// flags mark it UTF-8, and the label that plan gives it once decoded.
struct MemberLabelCase {
  // Used as the test's name, so letters and digits only.
  const char* name;
  unsigned codePage;
  // Raw bytes as they stand in the ZIP directory, not necessarily valid UTF-8.
  std::string stored;
  bool nameUtf8;
  // Differs from the JSON label only where the name holds a control character, which the text
  // output escapes.
  std::string label;      // in the text output
  std::string jsonLabel;  // the "name" and "member" of the JSON output, after "pack.zip/"
};

class PlanMemberLabels : public ::testing::TestWithParam<MemberLabelCase> {};

// Plans the same container twice, once as text and once as JSON. The second run can use the same
// folder because a plan leaves it unchanged.
TEST_P(PlanMemberLabels, AreDecodedAsTheInstallerDecodesThem) {
  const MemberLabelCase& c = GetParam();
  MemoryFileSystem game;
  // The code page is read from the game folder's settings, so this file has to be there before the
  // plan runs.
  game.write("inf/app.ini", "[vived]\r\nCodePage=" + std::to_string(c.codePage) + "\r\n");
  testing::ZipMaker zip;
  zip.add("sub/" + c.stored, ArchiveBuilder().add("a.txt", "x").bytes());
  // The mark goes on after the member is added, and this container has just the one.
  if (c.nameUtf8) zip.markNameUtf8();
  zip.writeTo(game, "pack.zip");
  const PlanRun text = plan(game, {"pack.zip"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Only the first line is compared; the rows below it do not depend on the member's name.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n') + 1), "archive pack.zip/sub/" + c.label + "\n");
  const PlanRun json = plan(game, {"--json", "pack.zip"});
  // The name carries the container's path in front, while the member is the path inside the
  // container alone. Both must have been decoded in the same way.
  EXPECT_NE(json.out.find("\"name\":\"pack.zip/sub/" + c.jsonLabel + "\",\"member\":\"sub/" +
                          c.jsonLabel + "\","),
            std::string::npos)
      << json.out;
}

// The byte E9 is é in code page 1252, and E6 is ж in 1251. The third name sets a UTF-8 mark
// against settings of 1251: C3 BC must come out as the single letter ü, not as two letters of
// 1251, so the mark outranks the settings. In the last, C2 9B is one character, U+009B, written as
// \x9b in the text and left as it is in the JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanMemberLabels,
    ::testing::Values(MemberLabelCase{"InTheDefaultCodePage", 1252, "caf\xe9.vkt", false,
                                      "caf\u00e9.vkt", "caf\u00e9.vkt"},
                      MemberLabelCase{"InTheSettingsCodePage", 1251, "\xe6.vkt", false,
                                      "\u0436.vkt", "\u0436.vkt"},
                      MemberLabelCase{"MarkedUtf8", 1251, "\xc3\xbc.vkt", true, "\u00fc.vkt",
                                      "\u00fc.vkt"},
                      // A C1 control would drive some terminals: it is escaped in the text.
                      MemberLabelCase{"WithAControlCharacter", 1252, "a\xc2\x9b.vkt", true,
                                      "a\\x9b.vkt", "a\u009b.vkt"}),
    [](const ::testing::TestParamInfo<MemberLabelCase>& param) {
      return std::string(param.param.name);
    });

// A member found damaged once read to its end, or on its way there, is
// installed not at all; the members after it see the folder as if it had
// not been there.
enum class MemberDamage { wrongCrc, stopsInflating };

// Builds a ZIP with the damaged archive first and the whole one after it. The order matters: only
// a member that comes later can show whether changes of the damaged one were wrongly kept.
std::string containerWithADamagedMember(const ArchiveBuilder& damaged, const ArchiveBuilder& next,
                                        MemberDamage damage = MemberDamage::wrongCrc) {
  testing::ZipMaker zip;
  const std::string bytes = damaged.bytes();
  if (damage == MemberDamage::wrongCrc) {
    // The bytes themselves are whole and stored without compression, so every entry can be read
    // and planned before the check at the end fails.
    zip.add("damaged.vkt", bytes, testing::kStored).declareWrongCrc();
  } else {
    // Stored deflate blocks of all but the last byte, then a block of the
    // reserved type: it inflates past a first read, then fails.
    std::string_view head(bytes.data(), bytes.size() - 1);
    std::string blocks;
    // Appends the low 16 bits, low byte first, as deflate stores its lengths: 0x1234 becomes 34
    // 12.
    const auto addWord = [&blocks](std::size_t word) {
      blocks += static_cast<char>(word & 0xFF);
      blocks += static_cast<char>((word >> 8) & 0xFF);
    };
    while (!head.empty()) {
      // A stored block's length field has 16 bits, so 65535 bytes is the most it can hold. The
      // test's archive, with over 300 KiB of data, takes five blocks.
      const std::size_t length = std::min<std::size_t>(head.size(), 0xFFFF);
      blocks += '\0';  // a stored block, not the last
      addWord(length);
      // Deflate wants the one's complement of the length after it and rejects the block otherwise.
      // The value is wider than 16 bits here, but addWord masks it.
      addWord(~length);
      blocks += head.substr(0, length);
      head.remove_prefix(length);
    }
    // The low three bits of the first FF mark a last block of type 3, which deflate reserves, so
    // inflating fails there after all the earlier blocks have come through.
    zip.addDeflated("damaged.vkt", bytes, blocks + "\xFF\xFF",
                    testing::dosDateOf(2011, 9, 4, 8, 15, 42));
  }
  // The member after the damaged one is whole, so the container as such can still be read to its
  // end.
  return zip.add("next.vkt", next.bytes()).bytes();
}

class PlanDamagedMember : public ::testing::TestWithParam<MemberDamage> {};

// Each entry of the next member would have another outcome if the damaged member's plan were kept:
// a.txt would be a replacement, new/ would exist, old.txt would be gone and z.txt would be there
// to delete.
TEST_P(PlanDamagedMember, PlansNothingOfItForTheMembersAfterIt) {
  MemoryFileSystem game;
  game.write("old.txt", "old");
  ArchiveBuilder damaged;
  // big.dat makes the member much larger than its other entries together, and z.txt after it is
  // planned only once the reading has passed those 300 KiB.
  damaged.add("a.txt", "1")
      .add("new/x.txt", "x")
      .add("old.txt", "", deleteFile)
      .add("big.dat", std::string(300 * 1024, 'b'))
      .add("z.txt", "last");
  ArchiveBuilder next;
  next.add("a.txt", "22")
      .add("new/y.txt", "y", requireFolder)
      .add("old.txt", "o2", requireFile)
      .add("z.txt", "", deleteFile);
  game.write("pack.zip", containerWithADamagedMember(damaged, next, GetParam()));
  const std::vector<std::string> before = game.tree();
  const PlanRun run = plan(game, {"pack.zip"});
  // One damaged member makes the whole run fail, even though the plan of the other one is
  // complete.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vkt plan: pack.zip/damaged.vkt: unreadable; nothing of it would be installed\n");
  // The damaged member keeps its archive line but has no rows under it, and big.dat is absent from
  // the totals. The 2 bytes needed are for a.txt; old.txt shrinks from 3 bytes to 2, and the byte
  // that frees is not taken off.
  EXPECT_EQ(run.out,
            "archive pack.zip/damaged.vkt\n"
            "archive pack.zip/next.vkt\n"
            "create             a.txt (2 bytes)\n"
            "keep               new/y.txt (folder-missing)\n"
            "replace            old.txt (2 bytes, differs from the 3 bytes there)\n"
            "nothing-to-delete  z.txt\n"
            "1 create, 1 replace (0 identical), 1 keep, 0 delete, 1 nothing to delete, 0 outside, "
            "0 cannot create\n"
            "disk space needed: 2 bytes\n");
  EXPECT_EQ(game.tree(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanDamagedMember,
                         ::testing::Values(MemberDamage::wrongCrc, MemberDamage::stopsInflating),
                         [](const ::testing::TestParamInfo<MemberDamage>& param) {
                           return param.param == MemberDamage::wrongCrc ? "WrongCrc"
                                                                        : "StopsInflating";
                         });

struct BadFileCase {
  const char* name;
  std::string bytes;  // none written when empty
  int status;
  // The complete standard error text, line end included.
  std::string err;
};

class PlanBadFiles : public ::testing::TestWithParam<BadFileCase> {};

// The output on standard output is left unchecked here; the status and the message are what these
// cases fix.
TEST_P(PlanBadFiles, AreErrorsOnStandardError) {
  const BadFileCase& c = GetParam();
  MemoryFileSystem game;
  // Leaving the file out is how the Missing case gets its error from opening and not from the
  // content.
  if (!c.bytes.empty()) game.write("addon.vkt", c.bytes);
  const PlanRun run = plan(game, {"addon.vkt"});
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.err);
}

// Takes the last 3 bytes off a complete archive whose one entry has 10 bytes of data. The start of
// the file stays as it was, so it is still recognised as an archive but is too short for what it
// declares.
std::string cutShort() {
  std::string bytes = ArchiveBuilder().add("a.txt", "0123456789").bytes();
  bytes.resize(bytes.size() - 3);
  return bytes;
}

// Three different stages fail here: opening the file, recognising its kind and checking its
// length. All end with status 2. The system's words are joined into the first message as a string
// literal, since they depend on the platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanBadFiles,
    ::testing::Values(BadFileCase{"Missing", "", 2,
                                  "vkt plan: cannot open addon.vkt: " VKT_TEST_NOT_FOUND "\n"},
                      BadFileCase{"NotRecognised", "hello", 2,
                                  "vkt plan: addon.vkt is neither a VKT archive nor a ZIP "
                                  "container\n"},
                      BadFileCase{"DataCutShort", cutShort(), 2,
                                  "vkt plan: addon.vkt: damaged; nothing of it would be "
                                  "installed\n"}),
    [](const ::testing::TestParamInfo<BadFileCase>& param) {
      return std::string(param.param.name);
    });

// No file, two files and an option that plan does not have are all refused with status 2. None of
// the named files exists, so the exact message of the last case also shows that options are
// checked before a file is opened.
TEST(Plan, BadUsage) {
  MemoryFileSystem game;
  EXPECT_EQ(plan(game, {}).status, 2);
  EXPECT_EQ(plan(game, {"a.vkt", "b.vkt"}).status, 2);
  const PlanRun unknown = plan(game, {"--replace=always", "a.vkt"});
  EXPECT_EQ(unknown.status, 2);
  // The message names the option without its value. --replace belongs to install, as the tests
  // further down use it.
  EXPECT_EQ(unknown.err,
            "vkt plan: unknown option '--replace'\nTry 'vkt plan --help' for more "
            "information.\n");
}

#ifndef _WIN32

// In a game folder on disk, through the file system an install is given:
// names decoded from the add-ons' code page and found in any letter case.
struct DiskCase {
  const char* name;
  // When empty, no settings file is written and the default code page applies.
  std::string settings;                                      // inf/app.ini
  // Paths here are UTF-8, as on disk, while the paths of the entries are in the add-ons' code
  // page.
  std::vector<std::pair<std::string, std::string>> present;  // files in the game folder
  std::vector<BuilderEntry> entries;
  std::string rows;  // the plan's rows, between the archive line and the totals
};

class PlanOnDisk : public ::testing::TestWithParam<DiskCase> {};

// Runs the real command on a folder on disk. It takes the archive by its bare name, which is
// looked up from the working folder.
TEST_P(PlanOnDisk, PlansAsTheInstallDoes) {
  const DiskCase& c = GetParam();
  testing::GameFolder game;
  if (!c.settings.empty()) game.write("inf/app.ini", c.settings);
  for (const auto& [path, bytes] : c.present) game.write(path, bytes);
  ArchiveBuilder archive;
  for (const BuilderEntry& e : c.entries) archive.addEntry(e);
  game.write("addon.vkt", archive.bytes());
  // Taken after the settings, the files and the archive are in place, so any difference later
  // comes from the plan.
  const std::vector<std::string> before = game.tree();
  const testing::VktRun run = testing::runVkt({"plan", "addon.vkt"});
  EXPECT_EQ(game.tree(), before) << "the plan changed the game folder";
  const std::size_t start = run.out.find('\n') + 1;
  const std::size_t totals = run.out.rfind('\n', run.out.rfind('\n') - 1);
  const std::size_t end = run.out.rfind('\n', totals - 1) + 1;
  EXPECT_EQ(run.out.substr(start, end - start), c.rows) << run.out << run.err;
}

// 130 bytes in the code page, but 260 once decoded, since é takes two bytes in UTF-8. With ".txt"
// the name grows from 134 bytes to 264, past the 255 that common Linux file systems allow for one
// name.
const std::string k130e(130, '\xe9');
// The same 130 letters in UTF-8, as the plan shows them.
const std::string k130eUtf8 = [] {
  std::string s;
  for (int i = 0; i < 130; ++i) s += "\u00e9";
  return s;
}();

// These cases need a real file system or decoded names. In TheSameBytesTwiceAreIdentical nothing
// is on disk, so the second entry can only be compared with the bytes that the first would write.
// In the letter case test, New/ from the first entry satisfies requireFolder for new/b.txt, and
// each row keeps its own entry's spelling. The long names must fail in the plan, whether the file
// name or a folder on the way is too long.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanOnDisk,
    ::testing::Values(
        DiskCase{"NamesBeyondAsciiMeetTheFilesThere",
                 "",
                 {{"caf\u00e9.txt", "old"}},
                 {entry("caf\xe9.txt", "new bytes")},
                 "replace            caf\u00e9.txt (9 bytes, differs from the 3 bytes there)\n"},
        DiskCase{"TheSettingsCodePageDecodesNames",
                 "[vived]\r\nCodePage=1251\r\n",
                 {{"\u0436.txt", "old"}},
                 {entry("\xe6.txt", "new", requireFile)},
                 "replace            \u0436.txt (3 bytes, differs from the 3 bytes there)\n"},
        DiskCase{"EarlierEntriesAreFoundInAnyLetterCase",
                 "",
                 {},
                 {entry("New/a.txt", "1"), entry("new/b.txt", "2", requireFolder),
                  entry("NEW/A.TXT", "3"), entry("new\\a.txt", "", deleteFile)},
                 "create             New/a.txt (1 bytes)\n"
                 "create             new/b.txt (1 bytes)\n"
                 "replace            NEW/A.TXT (1 bytes, differs from the 1 bytes there)\n"
                 "delete             new\\a.txt\n"},
        DiskCase{"TheSameBytesTwiceAreIdentical",
                 "",
                 {},
                 {entry("x.txt", "same"), entry("X.TXT", "same")},
                 "create             x.txt (4 bytes)\n"
                 "replace            X.TXT (4 bytes, identical)\n"},
        DiskCase{"ANameTooLongOnceDecoded",
                 "",
                 {},
                 {entry(k130e + ".txt", "1"), entry(std::string(260, 'n'), "1"),
                  entry("deep/" + k130e + "/a.txt", "1")},
                 "cannot-create      " + k130eUtf8 + ".txt\n" + "cannot-create      " +
                     std::string(260, 'n') + "\n" + "cannot-create      deep/" + k130eUtf8 +
                     "/a.txt\n"},
        DiskCase{"TheGameFoldersOwnFolderNameItselfIsTried",
                 "",
                 {},
                 {entry(".vived", "1"), entry(".VIVED", "2")},
                 // The install makes the journal's folder first.
                 "cannot-create      .vived\n"
                 "cannot-create      .VIVED\n"}),
    [](const ::testing::TestParamInfo<DiskCase>& param) { return std::string(param.param.name); });

// The order of the entries for gone.txt matters: the link is deleted first, and only then can a
// file of that name be created. write.txt has no such delete before it, so its link stays in the
// way.
TEST(PlanOnDisk, ALinkThatLeadsNowhereCannotTakeAFileAndIsDeleted) {
  testing::GameFolder game;
  // The target does not exist, so the name is taken although following it finds nothing.
  ASSERT_EQ(symlink("nowhere", (game.path() / "write.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (game.path() / "gone.txt").c_str()), 0);
  // A link to a folder is removed itself, as the install does.
  game.makeFolder("real");
  ASSERT_EQ(symlink("real", (game.path() / "folder-link").c_str()), 0);
  game.write("addon.vkt", ArchiveBuilder()
                              .add("write.txt", "1")
                              .add("gone.txt", "", deleteFile)
                              .add("gone.txt", "2")
                              .add("folder-link", "", deleteFile)
                              .bytes());
  const testing::VktRun run = testing::runVkt({"plan", "addon.vkt"});
  EXPECT_EQ(run.out,
            "archive addon.vkt\n"
            "cannot-create      write.txt\n"
            "delete             gone.txt\n"
            "create             gone.txt (1 bytes)\n"
            "delete             folder-link\n"
            "1 create, 0 replace (0 identical), 0 keep, 2 delete, 0 nothing to delete, "
            "0 outside, 1 cannot create\n"
            "disk space needed: 1 bytes\n")
      << run.err;
  // The install runs after the plan on the same untouched folder. Its status is 1 because
  // write.txt cannot be written, yet the other entries are carried out.
  ASSERT_EQ(testing::runVkt({"install", "--replace=always", "addon.vkt"}).status, 1);
  // This looks at the link itself and does not follow it; the next line shows that the folder it
  // led to was left alone.
  EXPECT_FALSE(std::filesystem::is_symlink(game.path() / "folder-link"));
  EXPECT_TRUE(game.isFolder("real"));
}

// A folder may take the place of a link that an earlier entry deleted: the
// plan and the install agree.
TEST(PlanOnDisk, AFolderTakesThePlaceOfADeletedLink) {
  testing::GameFolder game;
  ASSERT_EQ(symlink("nowhere", (game.path() / "gone").c_str()), 0);
  game.write("addon.vkt",
             ArchiveBuilder().add("gone", "", deleteFile).add("gone/in.txt", "in").bytes());
  const testing::VktRun plan = testing::runVkt({"plan", "addon.vkt"});
  EXPECT_EQ(plan.status, 0);
  // Both rows are searched for as one string, so they must stand next to each other in this order.
  EXPECT_NE(plan.out.find("delete             gone\n"
                          "create             gone/in.txt (2 bytes)\n"),
            std::string::npos)
      << plan.out;
  // The link is still on disk at this point, because the plan only noted its deletion; the install
  // has to delete it before it can make the folder.
  const testing::VktRun install = testing::runVkt({"install", "--replace=always", "addon.vkt"});
  EXPECT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(game.read("gone/in.txt"), "in");
}

#endif

// The name con is reserved for a device on Windows, with or without an ending, and it is refused
// on every platform. The member gets an archive line without rows, the next one is planned as
// usual, and the run ends with status 2.
TEST(Plan, ContainerMembersNamedAsDevicesAreNotPlanned) {
  MemoryFileSystem game;
  testing::ZipMaker()
      .add("con.vkt", ArchiveBuilder().add("a.txt", "x").bytes())
      .add("ok.vkt", ArchiveBuilder().add("b.txt", "y").bytes())
      .writeTo(game, "pack.zip");
  const PlanRun run = plan(game, {"pack.zip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vkt plan: pack.zip/con.vkt: cannot-open; nothing of it would be installed\n");
  EXPECT_EQ(run.out,
            "archive pack.zip/con.vkt\n"
            "archive pack.zip/ok.vkt\n"
            "create             b.txt (1 bytes)\n"
            "1 create, 0 replace (0 identical), 0 keep, 0 delete, 0 nothing to delete, 0 outside, "
            "0 cannot create\n"
            "disk space needed: 1 bytes\n");
}

#ifndef _WIN32
// Plans and then installs a member of a little over 64 MiB, and requires that memory does not grow
// with its size.
TEST(PlanOnDisk, AContainerMemberIsPlannedAndInstalledWithFlatMemory) {
  testing::GameFolder game;
  constexpr std::int32_t kBig = 64 * 1024 * 1024;
  ArchiveBuilder head;
  // The entry declares 64 MiB but hands the builder no data, so the builder makes only the start
  // of the archive.
  head.addEntry(BuilderEntry{"\\big.dat", "", 0, 1, kBig});
  std::string member = head.bytes();
  // Zeros are added to the end as the entry's data, which makes the archive as long as the entry
  // says.
  member.resize(member.size() + kBig, '\0');
  ASSERT_TRUE(testing::writeZip("big.zip", {{"big.vkt", member}}));
  // Frees the test's own copy of over 64 MiB before anything is measured.
  member = std::string();
  // The plan comes first and writes nothing, so big.dat does not exist yet when the install runs,
  // and --replace=never does not stop it from being created.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"plan", "big.zip"}, {"install", "--replace=never", "big.zip"}}) {
    SCOPED_TRACE(command.front());
    // Each command runs in a child process of its own, so the peak of the first does not hide that
    // of the second.
    const auto run =
        testing::runInChildMeasuringPeak([&command] { return testing::runVkt(command).status; });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exitStatus, 0);
    // The limit is 16 MiB, a quarter of the data: holding the member or the entry whole in memory
    // would go over it.
    EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
  }
  EXPECT_EQ(std::filesystem::file_size(game.path() / "big.dat"), static_cast<std::uintmax_t>(kBig));
}
#endif

#ifndef _WIN32
// Names in another letter case are found among what is on disk once the
// damaged member's changes are dropped; the install then does what was
// planned, and both fail.
TEST(PlanOnDisk, AMemberThatFailsItsCrcIsPlannedAsTheInstallDropsIt) {
  testing::GameFolder game;
  game.write("Old.txt", "old");
  ArchiveBuilder damaged;
  damaged.add("old.txt", "", deleteFile).add("New/a.txt", "1");
  ArchiveBuilder next;
  next.add("OLD.TXT", "o2", requireFile).add("new/b.txt", "2", requireFolder).add("NEW/A.TXT", "3");
  game.write("pack.zip", containerWithADamagedMember(damaged, next));
  const testing::VktRun run = testing::runVkt({"plan", "pack.zip"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "archive pack.zip/damaged.vkt\n"
            "archive pack.zip/next.vkt\n"
            "replace            OLD.TXT (2 bytes, differs from the 3 bytes there)\n"
            "keep               new/b.txt (folder-missing)\n"
            "create             NEW/A.TXT (1 bytes)\n"
            "1 create, 1 replace (0 identical), 1 keep, 0 delete, 0 nothing to delete, 0 outside, "
            "0 cannot create\n"
            "disk space needed: 1 bytes\n")
      << run.err;
  const testing::VktRun install = testing::runVkt({"install", "--replace=always", "pack.zip"});
  // Both end with status 2, though the message of the install names the container and that of the
  // plan the member.
  EXPECT_EQ(install.status, run.status);
  EXPECT_EQ(install.err, "vkt install: pack.zip: damaged: a member's data fails its CRC check\n")
      << install.out;
  // The replaced file keeps the spelling it had on disk, not that of the entry.
  EXPECT_EQ(game.read("Old.txt"), "o2");
  EXPECT_EQ(game.read("NEW/A.TXT"), "3");
  // The folder is NEW/ and not New/, so nothing that the damaged member made was left for the next
  // one to use, and the kept new/b.txt is absent.
  EXPECT_EQ(game.contentTree(),
            (std::vector<std::string>{"NEW/", "NEW/A.TXT", "Old.txt", "data/", "pack.zip"}));
}
#endif

#ifndef _WIN32
// A folder that is not a game folder does not stop the plan: it succeeds with status 0 and puts a
// note on standard error, apart from the rows.
TEST(PlanOnDisk, OutsideAGameFolderThePlanIsMadeWithANote) {
  testing::ScratchFolder folder;
  ASSERT_TRUE(ArchiveBuilder().add("a.txt", "a").writeTo("addon.vkt"));
  const testing::VktRun run = testing::runVkt({"plan", "addon.vkt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "vkt plan: note: the working folder is not a game folder; install would refuse here\n");
  // 37 characters are the archive line with its newline, 18, and the outcome column, 19, so the
  // comparison ends just before the path.
  EXPECT_EQ(run.out.substr(0, 37), "archive addon.vkt\ncreate             ");
}
#endif

}  // namespace
}  // namespace vived::vkt
