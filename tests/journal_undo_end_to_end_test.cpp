// Undo across installations that name one file in other letter cases, with
// the built programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "support/game_folder.h"

namespace vived::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs a program in the working folder with no terminal (a replace question
// is answered yes), its standard output collected outside the game folder.
Outcome runProgram(std::vector<std::string> arguments) {
  const fs::path outPath =
      fs::temp_directory_path() / ("vived-undo-e2e-out-" + std::to_string(getpid()));
  const pid_t child = fork();
  if (child == 0) {
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome run;
  waitpid(child, &run.status, 0);
  std::ifstream in(outPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  run.out = bytes.str();
  fs::remove(outPath);
  return run;
}

Outcome undo(const std::string& id) {
  return runProgram({VKT_PROGRAM, "undo", id});
}

// Installation 1 creates a file, 2 replaces it and 3 deletes it; undoing 1
// removes its folders, and 4 makes the file again under folders in other
// letter cases. Undoing 3 hands its backup over to 4, as the game finds the
// same file under either name.
TEST(JournalUndoEndToEnd, AFileMadeAgainInAnotherLetterCaseTakesTheHandOver) {
  GameFolder game;
  const std::vector<std::string> originalTree = game.contentTree();
  game.write("1.vkt", ArchiveBuilder().add("data/MaPs/DEep/x.bin", "one").bytes());
  game.write("2.vkt", ArchiveBuilder().add("data/MaPs/DEep/x.bin", "two").bytes());
  game.write("3.vkt", ArchiveBuilder().add("data/MaPs/DEep/x.bin", "", deleteFile).bytes());
  game.write("4.vkt", ArchiveBuilder().add("data/maps/DeeP/x.biN", "four").bytes());
  for (const char* archive : {"1.vkt", "2.vkt", "3.vkt"}) runProgram({VIVED_PROGRAM, archive});
  ASSERT_EQ(undo("1").exitCode(), 0);
  ASSERT_FALSE(game.exists("data/MaPs"));
  runProgram({VIVED_PROGRAM, "4.vkt"});
  ASSERT_EQ(game.read("data/maps/DeeP/x.biN"), "four");

  const Outcome third = undo("3");
  EXPECT_EQ(third.exitCode(), 0) << third.out;
  EXPECT_EQ(third.out,
            "Left data/MaPs/DEep/x.bin as installation 4 wrote it\n"
            "Installation 3 is undone\n");
  EXPECT_EQ(undo("4").exitCode(), 0);
  // As installation 2 left it, under its own name.
  EXPECT_EQ(game.read("data/maps/DeeP/x.bin"), "two");
  EXPECT_EQ(undo("2").exitCode(), 0);
  std::vector<std::string> tree = game.contentTree();
  std::erase_if(tree, [](const std::string& name) { return name.ends_with(".vkt"); });
  EXPECT_EQ(tree, originalTree);
}

// One add-on deletes a file and makes it again in another letter case, with
// one worker and with four: undo, forced or not, puts the original back
// under its own name and says so with status 0, and forget then keeps it.
TEST(JournalUndoEndToEnd, ADeletionAndARemakeInAnotherCaseGiveTheOriginalBack) {
  for (const char* jobs : {"1", "4"}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string("jobs ") + jobs + (force ? ", forced" : ""));
      GameFolder game;
      const std::vector<std::string> before = game.contentTree();
      game.write("data/maps/lAke.DaT", "ORIGINAL");
      game.write("a.vkt", ArchiveBuilder()
                              .add("dATA/maPS/lake.dat", "", deleteFile)
                              .add("data/maps/lake.dat", "two")
                              .bytes());
      const Outcome installed = runProgram(
          {VKT_PROGRAM, "install", "a.vkt", "--replace=always", std::string("--jobs=") + jobs});
      ASSERT_EQ(installed.exitCode(), 0) << installed.out;
      ASSERT_EQ(game.read("data/maps/lake.dat"), "two");

      const Outcome undone = force ? runProgram({VKT_PROGRAM, "undo", "--force", "1"}) : undo("1");
      EXPECT_EQ(undone.exitCode(), 0) << undone.out;
      EXPECT_NE(undone.out.find("Restored data/maps/lAke.DaT\n"), std::string::npos) << undone.out;
      EXPECT_EQ(game.read("data/maps/lAke.DaT"), "ORIGINAL");
      EXPECT_FALSE(game.exists("data/maps/lake.dat"));
      EXPECT_EQ(runProgram({VKT_PROGRAM, "forget", "1"}).exitCode(), 0);
      EXPECT_EQ(game.read("data/maps/lAke.DaT"), "ORIGINAL");
      std::vector<std::string> after = game.contentTree();
      std::erase(after, "data/maps/");
      std::erase(after, "data/maps/lAke.DaT");
      std::erase(after, "a.vkt");
      EXPECT_EQ(after, before);
    }
  }
}

// A file too large for its bytes to be hashed is told by its identity,
// status-change time included: installed and undone, it goes cleanly; edited
// in place with its write time put back, undo keeps the edit and ends 1.
TEST(JournalUndoEndToEnd, ALargeFileEditedInPlaceWithItsTimePutBackIsKept) {
  GameFolder game;
  const std::string large(17 << 20, 'a');
  game.write("data/big.dat", large);
  game.write("big.vkt", ArchiveBuilder()
                            .add("data/big.dat", std::string(large.size(), 'b'))
                            .add("data/new.dat", std::string(large.size(), 'c'))
                            .bytes());
  const std::vector<std::string> install = {VKT_PROGRAM, "install", "big.vkt", "--replace=always"};
  ASSERT_EQ(runProgram(install).exitCode(), 0);
  const Outcome clean = undo("1");
  EXPECT_EQ(clean.exitCode(), 0) << clean.out;
  EXPECT_EQ(game.read("data/big.dat"), large);

  ASSERT_EQ(runProgram(install).exitCode(), 0);
  for (const char* path : {"data/big.dat", "data/new.dat"}) {
    const fs::file_time_type time = fs::last_write_time(path);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "EDITED";
    fs::last_write_time(path, time);
  }
  const Outcome kept = undo("2");
  EXPECT_EQ(kept.exitCode(), 1) << kept.out;
  EXPECT_EQ(game.read("data/big.dat")->substr(0, 7), "EDITEDb");
  EXPECT_EQ(game.read("data/new.dat")->substr(0, 7), "EDITEDc");
}

}  // namespace
}  // namespace vived::testing
