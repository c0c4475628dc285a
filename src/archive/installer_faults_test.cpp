// The installer under injected faults and hostile archives: whatever fails,
// every game file holds its old or its new bytes, never a mix, and no
// temporary file stays behind.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "archive/installer.h"
#include "support/faulty_file_system.h"
#include "support/game_folder.h"
#include "support/installs.h"
#ifndef _WIN32
#include "support/peak_memory.h"
#endif
#include "support/scripted_console.h"

namespace vived {
namespace {

using testing::FaultPlan;
using testing::FaultyFileSystem;
using testing::GameFolder;
using testing::installArchive;
using testing::ScriptedConsole;

// What each path holds before and after a complete installation; none: no file.
struct Expectation {
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// The bytes run through 61 values starting at seed: offsets 0, 1 and 9 give seed, seed + 7 and
// seed + 2 (63 % 61). The i / 251 term moves the cycle on by one every 251 bytes, which helps a
// lost or shifted piece of a block show up in the comparison.
std::string pattern(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(static_cast<std::size_t>(seed) + (i * 7 + i / 251) % 61);
  return bytes;
}

// One archive that replaces, deletes and creates, together with the state of each of its paths
// before and after. A test calls prepare on a fresh folder, installs under one fault, then hands
// the folder to checkOldOrNew; archive and expected stay the same from run to run.
class FaultSweep : public ::testing::Test {
 protected:
  FaultSweep() {
    archive.description("Fault sweep")
        .add("data/a.dat", pattern('a', 150000))
        .add("data/gone.dat", "", deleteFile)
        .add("new/deep/b.dat", pattern('b', 70000))
        .add("c.dat", pattern('c', 3000))
        .add("data/d.dat", pattern('d', 200000));
    // Must match the entries above path by path. Before and after differ for each path, so no path
    // can count as old and new at once.
    expected = {
        {"data/a.dat", {pattern('A', 1000), pattern('a', 150000)}},
        {"data/gone.dat", {"to be deleted", std::nullopt}},
        {"new/deep/b.dat", {std::nullopt, pattern('b', 70000)}},
        {"c.dat", {"old c", pattern('c', 3000)}},
        {"data/d.dat", {"old d", pattern('d', 200000)}},
    };
  }

  // Paths without a before are left out, so new/deep/b.dat does not exist when the installation
  // starts.
  void prepare(const GameFolder& game) const {
    game.write("addon.vkt", archive.bytes());
    for (const auto& [path, expectation] : expected) {
      if (expectation.before) game.write(path, *expectation.before);
    }
  }

  // Every path holds its old or its new bytes; gives how many are new.
  int checkOldOrNew(const GameFolder& game, const std::string& label) const {
    int changed = 0;
    for (const auto& [path, expectation] : expected) {
      const std::optional<std::string> now = game.read(path);
      // An absent file reads as none, and two nones compare equal: with no file there,
      // data/gone.dat is new and new/deep/b.dat is old.
      const bool isOld = now == expectation.before;
      const bool isNew = now == expectation.after;
      EXPECT_TRUE(isOld || isNew) << label << ": " << path << " holds neither";
      if (isNew && !isOld) ++changed;
    }
    EXPECT_FALSE(testing::holdsTemporaryFile(game.tree())) << label;
    return changed;
  }

  ArchiveBuilder archive;
  std::map<std::string, Expectation> expected;
};

TEST_F(FaultSweep, ReadsFailingAnywhereLeaveOldOrNewBytes) {
  const std::int64_t size = static_cast<std::int64_t>(archive.bytes().size());
  int faults = 0;
  // The limit walks through the archive in steps of 997 bytes, with a new folder each time. The
  // blocks alone make 423000 bytes, so more than 400 points of failure are tried.
  for (std::int64_t failAfter = 0; failAfter < size; failAfter += 997) {
    GameFolder game;
    prepare(game);
    // The answer a agrees to the first replacement and to those after it, so one key is enough
    // however far a run gets.
    ScriptedConsole console("a");
    {
      FaultPlan plan;
      plan.readsFailAfter = failAfter;
      FaultyFileSystem faulty(testing::workingFolder(), plan);
      installArchive("addon.vkt", console, faulty);
    }
    ++faults;
    const std::string label = "read fails after " + std::to_string(failAfter);
    checkOldOrNew(game, label);
    const std::string& out = console.output();
    // With fewer than three bytes the signature cannot be read. Given the step, only the run with
    // 0 comes here; the next limit is 997.
    if (failAfter < 3) {
      EXPECT_EQ(out, "Not a valid VKT archive file\n") << label;
      continue;
    }
    const bool damaged =
        out.find("is damaged or incomplete; nothing was installed") != std::string::npos;
    const bool unreadable = out.find("because the archive could not be read") != std::string::npos;
    // Exactly one of the two messages must appear. After the damage message no entry may have been
    // acted on, which the file still waiting for its deletion shows.
    EXPECT_NE(damaged, unreadable) << label << "\n" << out;
    if (damaged) {
      EXPECT_EQ(game.read("data/gone.dat"), "to be deleted") << label;
    } else {
      // Nothing after the failing entry was acted on.
      EXPECT_EQ(out.find(" :: Extracting", out.find("could not be read")), std::string::npos);
    }
  }
  std::printf("[ figures ] installer read faults injected: %d\n", faults);
}

TEST_F(FaultSweep, WritesFailingAnywhereLeaveOldOrNewBytes) {
  int faults = 0;
  // The blocks add up to 150000 + 70000 + 3000 + 200000 = 423000 bytes. The last limit tried is
  // 421789, still below that sum, so no run can write everything and each must report a failure.
  for (std::int64_t failAfter = 0; failAfter < 423000; failAfter += 1999) {
    GameFolder game;
    prepare(game);
    ScriptedConsole console("a");
    {
      FaultPlan plan;
      plan.writesFailAfter = failAfter;
      FaultyFileSystem faulty(testing::workingFolder(), plan);
      installArchive("addon.vkt", console, faulty);
    }
    ++faults;
    const std::string label = "writes fail after " + std::to_string(failAfter);
    const int changed = checkOldOrNew(game, label);
    const std::string& out = console.output();
    const std::size_t failure = out.find("because the file could not be written");
    ASSERT_NE(failure, std::string::npos) << label << "\n" << out;
    // Writing goes on with the next entry: the last entry is tried too.
    EXPECT_NE(out.find("data/d.dat"), std::string::npos) << label;
    // Five would mean that nothing failed. The deletion counts as a change too, so four is the
    // most a run may reach.
    EXPECT_LT(changed, 5) << label;
  }
  std::printf("[ figures ] installer write faults injected: %d\n", faults);
}

TEST_F(FaultSweep, FailedRenameAndFolderThatCannotBeMade) {
  {
    GameFolder game;
    prepare(game);
    ScriptedConsole console("a");
    FaultPlan plan;
    // Fails the step that puts a finished file in its place. A deletion does not pass through it,
    // so data/gone.dat is still removed.
    plan.commitFails = true;
    FaultyFileSystem faulty(testing::workingFolder(), plan);
    installArchive("addon.vkt", console, faulty);
    EXPECT_EQ(checkOldOrNew(game, "rename fails"), 1);  // only the deletion happened
    EXPECT_NE(console.output().find(
                  "Can't extract data/d.dat from VKT because the file could not be written\n"),
              std::string::npos);
  }
  {
    GameFolder game;
    prepare(game);
    // The a answers the question for data/a.dat, the q ends the key wait after new/deep/b.dat
    // could not be created. The other four entries still go through.
    ScriptedConsole console("aq");
    FaultPlan plan;
    plan.makeFolderFails = true;
    FaultyFileSystem faulty(testing::workingFolder(), plan);
    installArchive("addon.vkt", console, faulty);
    EXPECT_EQ(checkOldOrNew(game, "no folder"), 4);
    EXPECT_NE(console.output().find("Can't extract \\new/deep/b.dat from VKT because file cannot "
                                    "be created : \nPress any key to continue\n"),
              std::string::npos);
    EXPECT_FALSE(game.exists("new"));
  }
}

// POSIX permission bits and a child without root rights; on Windows a
// read-only target is refused as InstallerTest checks.
#ifndef _WIN32
TEST(ReadOnlyGameFolder, NothingIsWrittenAndEveryRefusalIsReported) {
  GameFolder game;
  game.write("old.dat", "old");
  game.write("addon.vkt", ArchiveBuilder().add("old.dat", "new").add("sub/new.dat", "n").bytes());
  // When the test runs as root, the child becomes another user, who must be able to enter the
  // folder and read both files. These modes allow that, but no writing.
  chmod(game.path().c_str(), 0755);
  chmod("old.dat", 0644);
  chmod("addon.vkt", 0644);
  // Root writes through permission bits, so the install runs as an
  // unprivileged user in a child process.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit on each path, which runs no exit handlers and flushes no
    // buffers copied from the parent by the fork. The codes 3 to 6 tell which step went wrong.
    close(pipeEnds[0]);
    // The group goes first: once the user is changed, the process has no right left to change its
    // group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // Without root, the child owns the folder and must take away its own write permission. After
    // dropping from root it is not the owner, so this chmod fails; that is accepted, since 0755
    // already denies others writing.
    if (chmod(".", 0555) != 0 && geteuid() != 65534) _exit(4);
    // The setup must really deny writing, or the test proves nothing.
    if (access(".", W_OK) == 0 || access("old.dat", W_OK) == 0) _exit(5);
    // The y agrees to replace old.dat; each q ends the key wait after one of the two refusals.
    ScriptedConsole console("yqq");
    installArchive("addon.vkt", console);
    const std::string& out = console.output();
    if (write(pipeEnds[1], out.data(), out.size()) < 0) _exit(6);
    _exit(0);
  }
  // The parent's copy of the write end has to be closed, or the read loop would never see the end.
  // Reading comes before waitpid so that a child with more output than the pipe holds cannot block
  // forever.
  close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Gives the owner write permission back, without which the files in the folder could not be
  // removed afterwards.
  chmod(game.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not drop its rights";
  EXPECT_EQ(out, testing::replacePromptFor("old.dat") +
                     "Can't extract \\old.dat from VKT because file cannot be created : \n"
                     "Press any key to continue\n"
                     "Can't extract \\sub/new.dat from VKT because file cannot be created : \n"
                     "Press any key to continue\n");
  EXPECT_EQ(game.read("old.dat"), "old");
  EXPECT_FALSE(game.exists("sub"));
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}
#endif

TEST(HostileNames, ControlBytesArePrintedEscapedAndHighBytesInTheirCodePage) {
  GameFolder game;
  ScriptedConsole console;
  const std::string name = "evil\x1b[2J\x07\x7f\xe9\xff.dat";
  game.write("addon.vkt", ArchiveBuilder()
                              .description("Line one\r\n\tLine two \x1b]0;title\x07")
                              .add(name, "x")
                              .add("tab\there.dat", "t")
                              .addEntry(storedEntry("\x01/abs\x1b", "", 0))
                              .bytes());
  installArchive("addon.vkt", console);
#ifdef _WIN32
  // Windows allows no control bytes in file names: the entries are refused,
  // their names printed escaped all the same.
  EXPECT_EQ(console.output(),
            "Line one\r\n\tLine two \\x1b]0;title\\x07\n"
            "Can't extract \\evil\\x1b[2J\\x07\\x7f\u00e9\u00ff.dat from VKT because file cannot "
            "be created : \nPress any key to continue\n"
            "Can't extract \\tab\\x09here.dat from VKT because file cannot be created : \n"
            "Press any key to continue\n"
            "Can't extract /abs\\x1b from VKT because its path is outside the game folder\n");
  EXPECT_EQ(game.contentTree(), (std::vector<std::string>{"addon.vkt", "data/"}));
#else
  // The description keeps its tab and line break, while a name has its tab printed as \x09. The
  // first byte of a stored name is not part of the path, so the last entry is /abs plus an escape
  // byte, and its leading slash gets it refused.
  EXPECT_EQ(console.output(),
            "Line one\r\n\tLine two \\x1b]0;title\\x07\n"
            " :: Extracting evil\\x1b[2J\\x07\\x7f\u00e9\u00ff.dat\n"
            " :: Extracting tab\\x09here.dat\n"
            "Can't extract /abs\\x1b from VKT because its path is outside the game folder\n");
  // Written under its name decoded from Windows-1252, as the game sees it.
  EXPECT_EQ(game.read("evil\x1b[2J\x07\x7f\u00e9\u00ff.dat"), "x");
#endif
}

// The peak is measured in a forked child.
#ifndef _WIN32
TEST(HostileSizes, HugeBlocksAreStreamedWithFlatMemory) {
  GameFolder game;
  // A 200 MiB block, and an archive far smaller than what it claims.
  constexpr std::int64_t kBlock = 200LL * 1024 * 1024;
  {
    ArchiveBuilder header;
    BuilderEntry entry = storedEntry("\\big.dat", "");
    // Overrides the size taken from the empty data, so the table claims 209715200 bytes without
    // the builder ever holding them.
    entry.dataSize = static_cast<std::int32_t>(kBlock);
    header.addEntry(entry);
    game.write("addon.vkt", header.bytes());
    // Growing the file fills the claimed block with zeros. The archive is then complete in length;
    // a shorter one would be refused as damaged.
    std::filesystem::resize_file(
        game.path() / "addon.vkt",
        static_cast<std::uintmax_t>(static_cast<std::int64_t>(header.dataStart()) + kBlock));
  }
  // The output exists only in the child, so the verdict comes back as its exit status. The growth
  // limit below is 16 MiB against a block of 200 MiB: holding even a tenth of the block would
  // exceed it.
  const auto run = testing::runInChildMeasuringPeak([] {
    ScriptedConsole console;
    installArchive("addon.vkt", console);
    return console.output() == " :: Extracting big.dat\n" ? 0 : 1;
  });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exitStatus, 0);
  EXPECT_EQ(std::filesystem::file_size(game.path() / "big.dat"),
            static_cast<std::uintmax_t>(kBlock));
  // The peak stays far below the block that went through.
  EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
}
#endif

}  // namespace
}  // namespace vived
