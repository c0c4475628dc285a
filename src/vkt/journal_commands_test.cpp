// The vkt subcommands' texts and exit statuses.
#include "vkt/journal_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/platform.h"
#include "support/command_run.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/run_vkt.h"

namespace vived::vkt {
namespace {

using testing::ScratchFolder;

using testing::Command;
using testing::CommandRun;

// Runs the journal subcommands in process and compares their exit status, standard output and
// standard error with expected texts. installSample records installations through the journal's
// own interface, run hands a command function and its arguments to the shared helper, and the
// tests check the CommandRun that comes back. One test goes through the whole program instead, to
// see that its folder check does not outlive it. No folder is passed to any command, so the tests
// rely on the fixture's scratch folder being the working folder.
CommandRun run(Command command, const std::vector<std::string>& args) {
  return testing::runCommand(command, args);
}

// GoogleTest builds a new fixture for each test, so no journal carries over and the IDs in the
// expected texts can be fixed numbers starting at 1.
class CommandsTest : public ::testing::Test {
 protected:
  // One installation replacing a.dat and creating b.dat, at a fixed time.
  void installSample(std::int64_t time = 1700000000) {
    std::string problem;
    auto journal = journal::Journal::openForInstalling(problem);
    // A failed ASSERT returns from installSample alone; the calling test runs on and then fails at
    // its own expectations.
    ASSERT_TRUE(journal) << problem;
    journal->beginInstallation("addons/pack.vkt", time);
    for (const char* path : {"a.dat", "b.dat"}) {
      // Asked before anything is written, because the answer picks both the journal call and the
      // staging mode. With a.dat present at first, one run replaces a.dat and creates b.dat; a
      // second run finds both and replaces both.
      const bool exists = folder_.exists(path);
      exists ? journal->beforeReplace(path) : journal->beforeCreate(path);
      // The change is committed to the journal before the file itself is touched, so a run cut off
      // in between leaves a record of what was about to happen.
      journal->commit();
      folder_.write(path + std::string(".new"), "new");
      std::unique_ptr<platform::StagedFile> file =
          testing::workingFolder().stage(path, !exists, nullptr);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->write("new", 3));
      ASSERT_EQ(file->commit(), platform::CommitResult::committed);
      // Reached only once the staged file is in place, since the ASSERT above returns on any other
      // commit result.
      journal->afterWrite(path);
      testing::workingFolder().removeFile(path + std::string(".new"));
    }
    journal->endInstallation();
  }

  ScratchFolder folder_;
};

TEST_F(CommandsTest, UsageErrorsGiveStatusTwoOnStandardError) {
  struct Case {
    Command command;
    std::vector<std::string> args;
    const char* error;
  };
  // The cases cover three kinds of refusal: options that are unknown, with a suggestion where one
  // is close enough (--al gives --all, --force on verify gives none); operands that are no ID,
  // such as x1 and 0; and well-formed IDs that the journal lacks, such as 7. After a bare "--",
  // even --json counts as an operand.
  const Case cases[] = {
      {runHistory, {"extra"}, "vkt history: unexpected argument 'extra'\n"},
      {runHistory, {"--jsn"}, "vkt history: unknown option '--jsn' (did you mean --json?)\n"},
      {runHistory, {"--", "--json"}, "vkt history: unexpected argument '--json'\n"},
      {runVerify, {"--force"}, "vkt verify: unknown option '--force'\n"},
      {runVerify, {"--al"}, "vkt verify: unknown option '--al' (did you mean --all?)\n"},
      {runUndo,
       {"--dry-rn", "1"},
       "vkt undo: unknown option '--dry-rn' (did you mean --dry-run?)\n"},
      {runConflicts, {"-x"}, "vkt conflicts: unknown option '-x'\n"},
      {runUndo, {}, "vkt undo: an installation ID is needed\n"},
      {runUndo, {"x1"}, "vkt undo: not an installation ID: x1\n"},
      {runUndo, {"0"}, "vkt undo: not an installation ID: 0\n"},
      {runUndo, {"1", "2"}, "vkt undo: unexpected argument '2'\n"},
      {runUndo, {"7"}, "vkt undo: no installation 7 in this folder's journal\n"},
      {runForget, {"--force", "1"}, "vkt forget: unknown option '--force'\n"},
      {runForget, {"3"}, "vkt forget: no installation 3 in this folder's journal\n"},
      // The first wrong argument is the one told, an operand or an option.
      {runHistory, {"x", "--jsn"}, "vkt history: unexpected argument 'x'\n"},
      {runUndo, {"1", "2", "--jsn"}, "vkt undo: unexpected argument '2'\n"},
      {runUndo, {"--jsn", "1", "2"}, "vkt undo: unknown option '--jsn' (did you mean --json?)\n"},
      // These commands take no --version; an option given twice is taken.
      {runHistory, {"--version"}, "vkt history: unknown option '--version'\n"},
      {runVerify, {"--all", "--all", "x"}, "vkt verify: unexpected argument 'x'\n"},
      {runUndo, {"--force=", "1"}, "vkt undo: option --force needs a value\n"},
      {runHistory, {"--\x01"}, "vkt history: unknown option '--\\x01'\n"},
  };
  for (const Case& c : cases) {
    const CommandRun result = run(c.command, c.args);
    EXPECT_EQ(result.status, 2) << c.error;
    // Compares just the start of the error text, because the hint line may follow it.
    EXPECT_EQ(result.err.substr(0, std::string(c.error).size()), c.error);
    EXPECT_EQ(result.out, "") << c.error;
    // A wrong command line is one line and the hint, never the whole usage.
    const std::string rest = result.err.substr(std::min(result.err.size(), std::strlen(c.error)));
    // What follows the expected line is nothing or the hint. The std::min above keeps substr from
    // throwing when the error text is shorter than expected.
    EXPECT_TRUE(rest.empty() || rest.starts_with("Try 'vkt ")) << result.err;
    EXPECT_EQ(result.err.find("Usage:"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(folder_.exists(".vived"));  // reading never makes a journal
}

TEST_F(CommandsTest, HelpGoesToStandardOutput) {
  for (Command command : {runHistory, runUndo, runVerify, runForget}) {
    // Asked for among wrong arguments, it is still answered.
    const CommandRun result = run(command, {"--jsn", "--help", "x"});
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match at the very start alone, so this tests a prefix.
    EXPECT_EQ(result.out.rfind("Usage: vkt ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

// The program's check of the game folder holds while it runs: a command run
// on its own afterwards takes any folder, as it did before.
TEST_F(CommandsTest, TheProgramsGameFolderCheckEndsWithIt) {
  const testing::VktRun program = testing::runVkt({"history"});
  EXPECT_EQ(program.status, 2);
  EXPECT_NE(program.err.find("not a game folder"), std::string::npos) << program.err;
  EXPECT_EQ(run(runHistory, {}).status, 0);
}

// A folder without a journal is no error: history says so on standard output and gives 0.
TEST_F(CommandsTest, HistoryOfAnEmptyFolder) {
  const CommandRun result = run(runHistory, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "No installations are recorded in this folder.\n");
}

// The steps build on each other: each command sees the journal and files that the ones before it
// left, so moving or dropping one changes the later expected texts.
TEST_F(CommandsTest, HistoryUndoVerifyAndForget) {
  folder_.write("a.dat", "original");
  installSample(1700000000);
  // 3600 seconds after the first, hence 23:13:20 against 22:13:20 in the list. Both files exist by
  // now, so its row shows 0 created and 2 replaced.
  installSample(1700003600);
  CommandRun result = run(runHistory, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      "   ID  TIME                     CREATED  REPLACED  DELETED  STATE             ARCHIVE\n"
      "    2  2023-11-14 23:13:20 UTC        0         2        0  in place          "
      "addons/pack.vkt\n"
      "    1  2023-11-14 22:13:20 UTC        1         1        0  in place          "
      "addons/pack.vkt\n"
      "Every installation that is not undone can be undone with: vkt undo ID\n");

  // Four writes were recorded, yet two files are counted: a path is checked against the last
  // installation that wrote it.
  result = run(runVerify, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "2 as installed, 0 changed since\n");
  result = run(runVerify, {"--all"});
  EXPECT_EQ(result.out,
            "as installed    a.dat  (installation 2)\n"
            "as installed    b.dat  (installation 2)\n"
            "2 as installed, 0 changed since\n");

  // Undoing the older installation while the newer one holds both files leaves their bytes alone,
  // and still counts as fully undone, with status 0.
  result = run(runUndo, {"1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Left a.dat as installation 2 wrote it\n"
            "Left b.dat as installation 2 wrote it\n"
            "Installation 1 is undone\n");

  folder_.write("b.dat", "changed by the player");
  result = run(runVerify, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "changed         b.dat  (installation 2)\n"
            "1 as installed, 1 changed since\n");

  // A plain undo does not overwrite the player's edit: a.dat goes back, b.dat stays, and the
  // status is 1 for the kept file.
  result = run(runUndo, {"2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Restored a.dat\n"
            "Kept b.dat: changed since the installation\n"
            "Installation 2 is undone except for the files kept above; vkt undo --force 2 "
            "restores them\n");
  // Installation 1 is already undone, so undoing 2 goes back past both to the bytes from before
  // installation 1.
  EXPECT_EQ(folder_.read("a.dat"), "original");

  // b.dat did not exist before installation 1, so forcing its undo removes it rather than
  // restoring older content, and the edited bytes are set aside.
  result = run(runUndo, {"--force", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Removed b.dat; the changed file is kept as .vived/backup/2/4.changed\n"
            "Installation 2 is undone\n");
  EXPECT_EQ(run(runUndo, {"2"}).out, "Installation 2 is already undone\n");

  result = run(runForget, {"2"});
  EXPECT_EQ(result.status, 0);
  // The player's changed file is theirs, not a backup: it stays.
  EXPECT_EQ(result.out,
            "Kept the changed b.dat as .vived/kept/2/4.changed\n"
            "Forgot installation 2 and deleted its backups\n");
  EXPECT_EQ(folder_.read(".vived/kept/2/4.changed"), "changed by the player");
  EXPECT_FALSE(folder_.exists(".vived/backup/2"));
  // Forgetting 2 drops its record alone; row 1 keeps its own counts and now reads as undone.
  result = run(runHistory, {});
  EXPECT_NE(result.out.find("    1  2023-11-14 22:13:20 UTC        1         1        0  undone"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace vived::vkt
