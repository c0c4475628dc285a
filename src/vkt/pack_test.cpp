/*
 * Runs the vkt command through runVkt, mostly its pack subcommand, on small folder trees and
 * compares exit status, both output streams and the archive's bytes with what is expected. The
 * expected archives come from ArchiveBuilder, so a difference in entry order, flags or name
 * encoding shows up as a byte difference. Relative paths such as "in" and "out.vkt" tie the steps
 * together: the folder helper has to exist first, since the command, readFile and the fs calls
 * must all resolve them in the same place. Across the tests status 0 means written, 1 means
 * refused because of warnings, and 2 means an error.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "support/game_folder.h"
#include "support/peak_memory.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"
#include "vkt/glob.h"
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vived::vkt {
namespace {

namespace fs = std::filesystem;
using testing::runVkt;
using testing::ScratchFolder;

// The rules that the --require-file, --require-folder and similar globs lean on: letter case
// counts, the whole path must match, and neither '*' nor '?' may stand for a '/'.
TEST(GlobMatches, StarStaysInOneFolderAndDoubleStarCrossesThem) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.ini", "game.ini", true},
      {"*.ini", "data/game.ini", false},
      {"data/*", "data/a.txt", true},
      {"data/*", "data/sub/a.txt", false},
      {"data/**", "data/sub/a.txt", true},
      {"**.ini", "a/b/c.ini", true},
      {"**/c.ini", "a/b/c.ini", true},
      {"d?ta/x", "data/x", true},
      {"a?b", "a/b", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"Data/*", "data/a", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"exact.dat", "exact.dat", true},
      {"?ber/a.txt", "\u00dcber/a.txt", true},
      {"?.txt", "\u20ac.txt", true},
      {"??.txt", "\u20ac.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(globMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

// Binary mode matters: text mode on Windows would alter line ends and the comparison with the
// builder's bytes would fail. A file that cannot be opened gives an empty string rather than an
// error, so a missing archive appears as a mismatch.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Deletions come first, in the order of the command line, and the files follow, sorted by the byte
// values of their paths. Hence "B.dat" stands before "a/z.dat", and the name starting with byte E9
// comes last.
TEST(VktPack, WritesTheSameBytesAsTheBuilderInSortedOrder) {
  ScratchFolder folder;
  folder.write("in/b.txt", "bee");
  folder.write("in/a/z.dat", "zed");
  folder.write("in/B.dat", "upper");
  folder.write("in/data/game.ini", "ini");
#ifdef _WIN32
  folder.write("in/\xE9t\xE9.txt", "summer");  // named in the ANSI code page, stored as it is
#else
  folder.write("in/\u00e9t\u00e9.txt", "summer");  // stored in Windows-1252
#endif
  folder.write("in/empty", "");
  // Neither folder holds a file, so this alone causes the warning below, and it is why the command
  // needs --force to reach status 0.
  folder.makeFolder("in/no_files/here");
  const testing::VktRun run =
      runVkt({"pack", "in", "-o", "out.vkt", "--description", "Test pack", "--delete",
              "old/gone.dat", "--delete=first.dat", "--require-file", "**.ini",
              "--require-folder=data/*", "--require-folder", "a/*", "--force"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Two deletions and six files make 8 entries. The data is 3 + 3 + 5 + 3 + 6 + 0 = 20 bytes;
  // deletions add nothing.
  EXPECT_EQ(run.out, "out.vkt: 8 entries, 20 bytes of data\n");
  // A folder without files is left out, with a warning.
  EXPECT_EQ(
      run.err,
      "vkt pack: no_files/here: an empty folder; a VKT archive cannot hold one, so it is left "
      "out\n");
  const std::string expected = ArchiveBuilder()
                                   .description("Test pack")
                                   .add("old/gone.dat", "", deleteFile)
                                   .add("first.dat", "", deleteFile)
                                   .add("B.dat", "upper")
                                   .add("a/z.dat", "zed", requireFolder)
                                   .add("b.txt", "bee")
                                   .add("data/game.ini", "ini", requireFile | requireFolder)
                                   .add("empty", "")
                                   .add("\xE9t\xE9.txt", "summer")
                                   .bytes();
  EXPECT_EQ(readFile("out.vkt"), expected);
  // Packing again gives the same bytes over the old archive.
  ASSERT_EQ(runVkt({"pack", "in", "-o", "out.vkt", "--description", "Test pack", "--delete",
                    "old/gone.dat", "--delete=first.dat", "--require-file", "**.ini",
                    "--require-folder=data/*", "--require-folder", "a/*", "--force"})
                .status,
            0);
  EXPECT_EQ(readFile("out.vkt"), expected);
}

// Only the archive being written is left out, not archives in general: the second run packs
// "in/sub/pack.vkt" as an ordinary file while writing "self.vkt" next to it.
TEST(VktPack, AnArchiveInsideTheFolderDoesNotPackItself) {
  ScratchFolder folder;
  folder.write("in/a.txt", "A");
  folder.write("in/sub/pack.vkt", "an older pack");
  // The older pack is the one file in "in/sub". Status 0 without --force shows that leaving it out
  // does not make the folder count as empty, which would be a warning.
  ASSERT_EQ(runVkt({"pack", "in", "-o", "in/sub/pack.vkt"}).status, 0);
  EXPECT_EQ(readFile("in/sub/pack.vkt"), ArchiveBuilder().add("a.txt", "A").bytes());
  ASSERT_EQ(runVkt({"pack", ".", "-o", "./self.vkt"}).status, 0);
  EXPECT_EQ(readFile("self.vkt"), ArchiveBuilder()
                                      .add("in/a.txt", "A")
                                      .add("in/sub/pack.vkt", readFile("in/sub/pack.vkt"))
                                      .bytes());
}

// A refusal must leave the disk as it was. The existing "out.vkt" keeps its content, and the tree
// comparison would also catch a stray temporary file.
TEST(VktPack, RefusesWhatTheChecksWarnAboutUnlessForced) {
  ScratchFolder folder;
  folder.write("in/a.txt", "1");
  folder.write("out.vkt", "kept");
  // Each --delete path sets off a different check. Entry numbers in the messages count deletions
  // from 1, so these three are entries 1 to 3 and "a.txt" would be the fourth.
  const std::vector<std::string> arguments = {"pack",     "in",      "-o",       "out.vkt",
                                              "--delete", "../up",   "--delete", ".vived/x",
                                              "--delete", "data/CON"};
  testing::VktRun run = runVkt(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "out.vkt: entry 1 ../up: warning: the path leads outside the game folder\n"
            "out.vkt: entry 2 .vived/x: warning: the path leads into the game folder's .vived "
            "folder\n"
            "out.vkt: entry 3 data/CON: warning: Windows reserves the name 'CON'\n"
            "vkt pack: 3 warnings; nothing was written (--force writes the archive anyway)\n");
  EXPECT_EQ(readFile("out.vkt"), "kept");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"in/", "in/a.txt", "out.vkt"}));

  std::vector<std::string> forced = arguments;
  forced.push_back("--force");
  run = runVkt(forced);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "out.vkt: 4 entries, 1 bytes of data\n");
  // --force overrides the refusal only; the warnings are still printed.
  EXPECT_NE(run.err.find("warning: Windows reserves the name 'CON'"), std::string::npos);
  EXPECT_EQ(readFile("out.vkt"), ArchiveBuilder()
                                     .add("../up", "", deleteFile)
                                     .add(".vived/x", "", deleteFile)
                                     .add("data/CON", "", deleteFile)
                                     .add("a.txt", "1")
                                     .bytes());
}

#ifndef _WIN32
// Names that a Windows folder cannot hold in the first place.
TEST(VktPack, RefusesFilesWhoseNamesWindowsCannotHold) {
  ScratchFolder folder;
  // Five warnings come from four files. "README" and "Readme" each get the readme warning, and the
  // second of them also the letter case one; "aux.txt" and "what?" add one each. 'E' sorts before
  // 'e', so "README" is entry 1 and "Readme" is the one reported as the duplicate.
  folder.write("in/aux.txt", "1");
  folder.write("in/Readme", "2");
  folder.write("in/README", "3");
  folder.write("in/what?", "4");
  const testing::VktRun run = runVkt({"pack", "in", "-o", "out.vkt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "out.vkt: entry 2 Readme: warning: differs only in letter case from entry 1 README; "
            "on Windows they are one file\n"
            "out.vkt: entry 3 aux.txt: warning: Windows reserves the name 'aux.txt'\n"
            "out.vkt: entry 4 what?: warning: '?' cannot be in a Windows name\n"
            "vkt pack: README: a readme at the archive's top lands in the game folder's root\n"
            "vkt pack: Readme: a readme at the archive's top lands in the game folder's root\n"
            "vkt pack: 5 warnings; nothing was written (--force writes the archive anyway)\n");
  EXPECT_FALSE(fs::exists("out.vkt"));
  EXPECT_EQ(runVkt({"pack", "in", "-o", "out.vkt", "--force"}).status, 0);
  EXPECT_EQ(readFile("out.vkt"), ArchiveBuilder()
                                     .add("README", "3")
                                     .add("Readme", "2")
                                     .add("aux.txt", "1")
                                     .add("what?", "4")
                                     .bytes());
}
#endif

// One command line that must end with status 2, and what it must print.
struct FailureCase {
  const char* title;
  std::vector<std::string> arguments;
  // The whole of standard error. On Windows only the part before the last colon is compared, so
  // "vkt pack: cannot create in: Is a directory" is checked as far as "vkt pack: cannot create
  // in".
  std::string err;
};

TEST(VktPack, FailsWithoutLeavingAnArchiveBehind) {
  ScratchFolder folder;
  folder.write("in/a.txt", "A");
  folder.write("file.txt", "not a folder");
  // The two length cases sit one byte past their limits: a description of 1000 against 999, and a
  // deletion path of 999 against 998. The last two cases fail at the output rather than the input.
  const FailureCase cases[] = {
      {"missing folder", {"pack", "nowhere", "-o", "x.vkt"}, "vkt pack: nowhere is not a folder\n"},
      {"a file for the folder",
       {"pack", "file.txt", "-o", "x.vkt"},
       "vkt pack: file.txt is not a folder\n"},
      {"description too long",
       {"pack", "in", "-o", "x.vkt", "--description", std::string(1000, 'd')},
       "vkt pack: the description is longer than 999 bytes\n"},
      {"deletion path too long",
       {"pack", "in", "-o", "x.vkt", "--delete", std::string(999, 'p')},
       "vkt pack: " + std::string(999, 'p') + ": the path is longer than 998 bytes\n"},
      {"output folder missing",
       {"pack", "in", "-o", "no/such/x.vkt"},
       "vkt pack: cannot create no/such/x.vkt: No such file or directory\n"},
      {"output a folder",
       {"pack", "in", "-o", "in"},
       "vkt pack: cannot create in: Is a directory\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    const testing::VktRun run = runVkt(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
#ifdef _WIN32
    // The system's own words for the reason differ.
    EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.rfind(':')))) << run.err;
#else
    EXPECT_EQ(run.err, c.err);
#endif
    // All cases share one folder, so this runs after each of them: a partial "x.vkt" is pinned on
    // the case that left it.
    EXPECT_EQ(folder.tree(), (std::vector<std::string>{"file.txt", "in/", "in/a.txt"}));
  }
}

// The file is 2^31 bytes, one more than the largest signed 32-bit number, which is the smallest
// size that has to be refused. This is an error with status 2, not a warning.
TEST(VktPack, RefusesFilesLargerThanAnEntryHolds) {
  ScratchFolder folder;
  folder.write("in/small.dat", "x");
  folder.write("in/huge.dat", "");
  // Sparse: takes no room on disk.
  fs::resize_file("in/huge.dat", std::uintmax_t{2147483648u});
  const testing::VktRun run = runVkt({"pack", "in", "-o", "x.vkt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("huge.dat is 2147483648 bytes; an archive entry holds at most "
                         "2147483647 bytes\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists("x.vkt"));
}

#ifndef _WIN32
// A skipped link is a note, not a warning: the run ends with status 0 and writes the archive
// without --force.
TEST(VktPack, PassesOverSymbolicLinksWithANote) {
  ScratchFolder folder;
  folder.write("in/a.txt", "A");
  fs::create_symlink("a.txt", "in/link.txt");
  const testing::VktRun run = runVkt({"pack", "in", "-o", "x.vkt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "vkt pack: skipped link.txt: not a regular file\n");
  EXPECT_EQ(readFile("x.vkt"), ArchiveBuilder().add("a.txt", "A").bytes());
}
#endif

#ifndef _WIN32
// Sends 64 MiB through pack and then through check, each in a child process so that its peak
// memory is measured apart from the other's. A growth limit of 16 MiB, a quarter of the data,
// fails if either command loads the file whole.
TEST(VktPack, PackingAndCheckingKeepMemoryFlat) {
  ScratchFolder folder;
  constexpr std::uintmax_t kBig = 64 * 1024 * 1024;
  folder.write("in/big.dat", "");
  fs::resize_file("in/big.dat", kBig);  // sparse: no room taken on disk
  // The lambda's return value becomes the child's exit status, which is how the command's own
  // result gets back to the test.
  auto run = testing::runInChildMeasuringPeak([] {
    return runVkt({"pack", "in", "-o", "big.vkt"}).status;
  });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exitStatus, 0);
  // The data plus 50 bytes for everything else in the archive.
  EXPECT_EQ(fs::file_size("big.vkt"), kBig + 25 + 17 + 8);
  // The peak stays far below the file that went through.
  EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
  fs::remove("big.vkt");

  // A container member is measured through a stream, not held whole.
  ArchiveBuilder head;
  // The entry has no data of its own but declares kBig bytes, so the builder yields just the front
  // of the archive. The zeros appended below then serve as the data. 64 MiB fits easily in the
  // 32-bit size.
  head.addEntry(BuilderEntry{"\\big.dat", "", 0, 1, static_cast<std::int32_t>(kBig)});
  std::string member = head.bytes();
  member.resize(member.size() + kBig, '\0');
  ASSERT_TRUE(testing::writeZip("big.zip", {{"big.vkt", member}}));
  // Lets go of the 64 MiB string before the check is measured, so the test itself no longer holds
  // the data.
  member = std::string();
  run = testing::runInChildMeasuringPeak([] { return runVkt({"check", "big.zip"}).status; });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exitStatus, 0);
  EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
}
#endif

// Names beyond ASCII in each code page: what pack stores, list shows and the
// install writes is the tree that was packed, byte for byte.
TEST(VktPack, RandomTreesRoundTripThroughListAndInstall) {
  struct Names {
    unsigned codePage;
    std::vector<std::string> parts;
  };
  // Every name in a pool can be written in that pool's code page; one that could not would make
  // pack refuse with status 1.
  const Names pools[] = {
      {1252, {"caf\u00e9", "\u00dcber", "na\u00efve", "\u0152uvre", "plain"}},
      {1251, {"\u0436\u0443\u043a", "\u0401\u043b\u043a\u0430", "\u0416", "plain"}},
      {65001, {"\u65e5\u672c", "\u00fc\u20ac", "\U0001f600", "plain"}},
  };
  // A fixed seed gives the same trees on every run, so a failure can be repeated.
  std::mt19937 random(22);
  // Nine rounds over three pools give three rounds for each code page.
  for (int round = 0; round < 9; ++round) {
    const Names& pool = pools[round % 3];
    SCOPED_TRACE(pool.codePage);
    auto pick = [&] { return pool.parts[random() % pool.parts.size()]; };
    testing::GameFolder game;
    // None of the commands below gets a --code-page option, so this setting is what tells them
    // which page to use.
    game.write("inf/app.ini", "[vived]\r\nCodePage=" + std::to_string(pool.codePage) + "\r\n");
    std::map<std::string, std::string> tree;
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
      // A path has at most one folder, as in "plain/plain.txt" or just "plain.txt".
      const std::string path = (random() % 2 ? pick() + "/" : "") + pick() + ".txt";
      // Drops a path already in the tree, and one that would need the same name to be both a file
      // and a folder. A round may therefore hold fewer than n files, but the first path is always
      // kept because the tree is still empty, so pack never meets a folder without files.
      if (tree.count(path) || tree.count(path.substr(0, path.find('/'))) ||
          std::any_of(tree.begin(), tree.end(), [&](const auto& kept) {
            return kept.first.starts_with(path + "/") || path.starts_with(kept.first + "/");
          })) {
        continue;
      }
      // The content names its own path, so bytes installed under the wrong name are caught.
      tree[path] = "bytes of " + path;
      game.write("src/" + path, tree[path]);
    }
    const testing::VktRun pack =
        runVkt({"pack", "src", "-o", "addon.vkt", "--description", pick()});
    ASSERT_EQ(pack.status, 0) << pack.err;
    const testing::VktRun list = runVkt({"list", "addon.vkt"});
    for (const auto& [path, bytes] : tree) {
      // The leading spaces and the line end pin the match to the end of a whole line, so a name
      // that only starts with this path does not pass.
      EXPECT_NE(list.out.find("  " + path + "\n"), std::string::npos) << path << "\n" << list.out;
    }
    const testing::VktRun install = runVkt({"install", "--replace=always", "addon.vkt"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const auto& [path, bytes] : tree) EXPECT_EQ(game.read(path), bytes) << path;
  }
}

// With no option the page is 1252, where the accented letter is the single byte E9. Under 65001
// the same name keeps its two UTF-8 bytes.
TEST(VktPack, NamesAndTheDescriptionAreStoredInTheAddOnsCodePage) {
  ScratchFolder folder;
  folder.write("in/caf\u00e9.txt", "c");
  const testing::VktRun run = runVkt({"pack", "in", "-o", "out.vkt", "--description", "Caf\u00e9"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "out.vkt: 1 entry, 1 bytes of data\n");
  EXPECT_EQ(readFile("out.vkt"),
            ArchiveBuilder().description("Caf\xe9").add("caf\xe9.txt", "c").bytes());
  ASSERT_EQ(runVkt({"pack", "in", "-o", "out.vkt", "--code-page", "65001"}).status, 0);
  EXPECT_EQ(readFile("out.vkt"), ArchiveBuilder().add("caf\u00e9.txt", "c").bytes());
}

#ifndef _WIN32
// A backslash in a name separates folders on Windows, where no file holds one.
TEST(VktPack, NamesTheCodePageCannotHoldAreRefusedUnlessForced) {
  ScratchFolder folder;
  folder.write("in/\u65e5\u672c.txt", "j");
  folder.write("in/a\\b.txt", "slash");
  const testing::VktRun run = runVkt({"pack", "in", "-o", "out.vkt", "--code-page=1251"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vkt pack: a\\b.txt: the '\\' in this name separates folders once packed\n"
            "vkt pack: \u65e5\u672c.txt: code page 1251 cannot hold this name\n"
            "vkt pack: 2 warnings; nothing was written (--force writes the archive anyway)\n");
  EXPECT_FALSE(folder.exists("out.vkt"));
  EXPECT_EQ(runVkt({"pack", "in", "-o", "out.vkt", "--code-page=1251", "--force"}).status, 0);
  const testing::VktRun bad = runVkt({"pack", "in", "-o", "out.vkt", "--code-page=437"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "vkt pack: --code-page takes 874, 932, 936, 949, 950, 1250-1258 or 65001, not '437'\n"
            "Try 'vkt pack --help' for more information.\n");
  // Here the default page 1252 applies, and the description is checked against it as the names
  // are.
  EXPECT_EQ(runVkt({"pack", "in", "-o", "out.vkt", "--description", "\u65e5"}).err,
            "vkt pack: the description cannot be held in code page 1252\n");
}

#endif

// Without further options ".git" folders at any depth and names ending in '~' stay out, but
// ".gitignore" is packed.
TEST(VktPack, ExcludesLeaveFilesOutAndVerboseTellsThePacked) {
  ScratchFolder folder;
  for (const char* path :
       {"in/.git/config", "in/maps/.git/HEAD", "in/a.txt~", "in/keep.txt", "in/maps/lake.tmp",
        "in/maps/lake.dat", "in/maps/old/x.dat", "in/old/y.dat", "in/.gitignore"}) {
    folder.write(path, "x");
  }
  // Four of the nine files remain. "*.tmp" has no slash and reaches "maps/lake.tmp" in a
  // subfolder, while "maps/old/" counts from the top and so leaves "old/y.dat" in.
  testing::VktRun run =
      runVkt({"pack", "in", "-o", "out.vkt", "-v", "--exclude", "*.tmp", "--exclude=maps/old/"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            ".gitignore\nkeep.txt\nmaps/lake.dat\nold/y.dat\n"
            "out.vkt: 4 entries, 4 bytes of data\n");
  // Turning the defaults off brings back both ".git" files and "a.txt~". "old/" has no slash
  // before its end and drops a folder of that name at any depth, both "maps/old" and the one at
  // the top, so 9 - 2 = 7 files remain.
  run = runVkt({"pack", "in", "-o", "out.vkt", "--no-default-excludes", "--exclude", "old/"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "out.vkt: 7 entries, 7 bytes of data\n");
  EXPECT_EQ(runVkt({"list", "--names", "out.vkt"}).out,
            ".git/config\n.gitignore\na.txt~\nkeep.txt\nmaps/.git/HEAD\nmaps/lake.dat\n"
            "maps/lake.tmp\n");
}

// What an author most likely did not mean is a warning, named for what it
// is; one warning is "1 warning".
TEST(VktPack, WarnsOfWhatAnAuthorDidNotMean) {
  ScratchFolder folder;
  // One folder content with the options to pack it and the exact warnings that must come out.
  struct Case {
    const char* title;
    // Paths below "in". One that ends in '/' is made as an empty folder, the others as files of
    // one byte.
    std::vector<std::string> files;
    std::vector<std::string> options;
    std::string warnings;  // on standard error, before the refusal
    // The number of warnings, which the closing line must state; it also decides between "warning"
    // and "warnings".
    int count;
  } const cases[] = {
#ifndef _WIN32
      // Names that a Windows folder cannot hold, so none to pack there.
      {"a trailing space or dot",
       {"data/sp ", "data/trail."},
       {},
       "out.vkt: entry 1 data/sp : warning: 'sp ': a name ending in a space or a dot cannot be "
       "made on Windows\n"
       "out.vkt: entry 2 data/trail.: warning: 'trail.': a name ending in a space or a dot "
       "cannot be made on Windows\n",
       2},
      {"a colon",
       {"data/a:b.txt"},
       {},
       "out.vkt: entry 1 data/a:b.txt: warning: ':' cannot be in a Windows name\n",
       1},
#endif
      {"the game's own files",
       {"Tarnholm.exe", "ijl15.dll", "data/TARNID.dat", "inf/app.ini", "data/ok.txt"},
       {},
       "vkt pack: Tarnholm.exe: the game's own file; installing it replaces the game's\n"
       "vkt pack: data/TARNID.dat: the game's own file; installing it replaces the game's\n"
       "vkt pack: ijl15.dll: the game's own file; installing it replaces the game's\n"
       "vkt pack: inf/app.ini: the game's own file; installing it replaces the game's\n",
       4},
      {"a readme at the top only",
       {"README.md", "docs/README.md"},
       {},
       "vkt pack: README.md: a readme at the archive's top lands in the game folder's root\n",
       1},
      {"an empty folder",
       {"data/a.txt", "data/empty/", "data/.git/"},
       {},
       "vkt pack: data/empty: an empty folder; a VKT archive cannot hold one, so it is left "
       "out\n",
       1},
      {"globs that match nothing",
       {"data/a.txt", "data/b.tmp"},
       {"--require-file", "maps/**", "--require-folder", "data/*", "--exclude", "*.psd",
        "--exclude", "*.tmp"},
       "vkt pack: --require-file 'maps/**' matches no file\n"
       "vkt pack: --exclude '*.psd' matches no file\n",
       2},
      {"no file at all", {}, {}, "vkt pack: in holds no file to pack\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The folder is rebuilt for each case, because leftovers from the one before would add
    // warnings of their own.
    fs::remove_all("in");
    fs::create_directory("in");
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        fs::create_directories("in/" + file);
      } else {
        folder.write("in/" + file, "x");
      }
    }
    std::vector<std::string> arguments = {"pack", "in", "-o", "out.vkt"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const testing::VktRun run = runVkt(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string refusal =
        c.count == 1 ? "vkt pack: 1 warning; nothing was written (--force writes the archive "
                       "anyway)\n"
                     : "vkt pack: " + std::to_string(c.count) +
                           " warnings; nothing was written (--force writes the archive anyway)\n";
    // An exact comparison, so files that must not warn are tested too: "docs/README.md" below the
    // top, the empty "data/.git/" that the default excludes cover, and "*.tmp", which does match a
    // file.
    EXPECT_EQ(run.err, c.warnings + refusal);
    EXPECT_FALSE(fs::exists("out.vkt"));
  }
}

// -q wins over -v: nothing is printed, yet the archive is written, as the last check shows.
TEST(VktPack, QuietPrintsNothingAndJsonWhatWasWritten) {
  ScratchFolder folder;
  folder.write("in/b.txt", "bb");
  folder.write("in/a.txt", "a");
  testing::VktRun run = runVkt({"pack", "in", "-o", "x.vkt", "-q", "-v"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  run = runVkt({"pack", "in", "-o", "y.vkt", "--json", "--delete", "old.txt"});
  EXPECT_EQ(run.status, 0);
  // "entries" counts the deletion along with the two files, giving 3, while "dataBytes" is 1 + 2 =
  // 3 from the files alone. Deletions are listed apart from the files.
  EXPECT_EQ(run.out,
            "{\"output\":\"y.vkt\",\"codePage\":1252,\"entries\":3,\"dataBytes\":3,"
            "\"deletions\":[\"old.txt\"],\"files\":[{\"path\":\"a.txt\",\"size\":1},"
            "{\"path\":\"b.txt\",\"size\":2}]}\n");
  EXPECT_EQ(readFile("x.vkt"), ArchiveBuilder().add("a.txt", "a").add("b.txt", "bb").bytes());
}

#ifndef _WIN32
// The subfolder that cannot be read is the one named.
TEST(VktPack, NamesTheSubfolderThatCannotBeRead) {
  ScratchFolder folder;
  folder.write("src/ok.txt", "x");
  folder.write("src/locked/a.txt", "x");
  fs::permissions("src/locked", fs::perms::none);
  const bool readable = fs::directory_iterator("src/locked") != fs::directory_iterator();
  const testing::VktRun run = runVkt({"pack", "src", "-o", "x.vkt"});
  fs::permissions("src/locked", fs::perms::owner_all);
  if (readable) GTEST_SKIP() << "the user reads every folder";
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vkt pack: cannot read src/locked: Permission denied\n");
}

// A write that fails gives the system's reason: a file larger than the
// process may write stands for a full disk.
TEST(VktPack, AFailedWriteTellsWhy) {
  ScratchFolder folder;
  // The input must be written before the limit below is lowered; at 256 KiB it is four times what
  // the process may then write.
  folder.write("in/big.dat", std::string(256 * 1024, 'b'));
  // By default this signal ends the process when the limit is passed. Ignored, it lets the write
  // fail with an error code that the command can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limit = previous;
  // Only the soft limit is lowered. The hard one stays, so an ordinary user may raise the soft
  // limit back afterwards.
  limit.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const testing::VktRun run = runVkt({"pack", "in", "-o", "x.vkt"});
  // Restored before the checks, so that a failing one cannot leave the limit in force for later
  // tests.
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vkt pack: cannot write x.vkt: File too large\n");
  // The part already written must be removed again.
  EXPECT_FALSE(fs::exists("x.vkt"));
}
#endif

}  // namespace
}  // namespace vived::vkt
