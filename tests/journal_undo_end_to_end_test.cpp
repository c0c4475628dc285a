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
  EXPECT_EQ(game.read("data/maps/DeeP/x.biN"), "two");  // as installation 2 left it
  EXPECT_EQ(undo("2").exitCode(), 0);
  std::vector<std::string> tree = game.contentTree();
  std::erase_if(tree, [](const std::string& name) { return name.ends_with(".vkt"); });
  EXPECT_EQ(tree, originalTree);
}

}  // namespace
}  // namespace vived::testing
