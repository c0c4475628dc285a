// What vkt says when something is wrong, command by command: the reason of
// every error, the exact item it is about, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/archive_builder.h"
#include "platform/platform.h"
#include "support/game_folder.h"
#include "support/run_vkt.h"
#include "support/zip_maker.h"

namespace vived::vkt {
namespace {

using testing::GameFolder;
using testing::runVkt;
using testing::ScratchFolder;
using testing::VktRun;

// -C is taken out before the command reads its options; an option's
// separate value stays a value whichever way it is written.
TEST(VktFolderOption, OptionValuesAreNotTakenForFiles) {
  GameFolder game;
  game.makeFolder("g2");
  for (const char* marker : {"g2/tarnholm.exe", "g2/ijl15.dll", "g2/data/tarnid.dat"}) {
    game.write(marker, "");
  }
  game.write("g2/addons/x.vkt", ArchiveBuilder().add("a.txt", "a").bytes());
  const std::vector<std::vector<std::string>> lines = {
      {"install", "--jobs", "2", "--replace=always", "-C", "g2", "g2/addons/x.vkt"},
      {"install", "--jobs=2", "--replace", "always", "-C", "g2", "g2/addons/x.vkt"},
      {"install", "-C", "g2", "--replace", "always", "--jobs", "2", "--", "g2/addons/x.vkt"},
  };
  for (const std::vector<std::string>& line : lines) {
    const VktRun run = runVkt(line);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(game.read("g2/a.txt"), "a");
  const VktRun bad = runVkt({"install", "--jobs", "0", "-C", "g2", "g2/addons/x.vkt"});
  EXPECT_EQ(bad.err,
            "vkt install: --jobs takes a count from 1 to 64, not '0'\n"
            "Try 'vkt install --help' for more information.\n");
}

// Every command that needs a game folder refuses another, after reading its
// command line, naming the first marker file missing.
TEST(VktGameFolder, EveryCommandThatNeedsOneRefusesAnother) {
  ScratchFolder folder;
  folder.write("x.vkt", ArchiveBuilder().add("a.txt", "a").bytes());
  const std::string tail = "; run it in the game folder or give -C FOLDER\n";
  const std::vector<std::vector<std::string>> lines = {
      {"history"},
      {"show", "1"},
      {"conflicts"},
      {"undo", "1"},
      {"undo", "--dry-run", "1"},
      {"verify", "--json"},
      {"forget", "1"},
      {"install", "--replace=always", "x.vkt"},
  };
  for (const std::vector<std::string>& line : lines) {
    const VktRun run = runVkt(line);
    EXPECT_EQ(run.status, 2) << line[0];
    EXPECT_EQ(run.out, "") << line[0];
    EXPECT_EQ(run.err, "vkt " + line[0] + ": not a game folder (no tarnholm.exe here)" + tail);
  }
  folder.write("tarnholm.exe", "");
  const VktRun run = runVkt({"history"});
  EXPECT_EQ(run.err, "vkt history: not a game folder (no ijl15.dll here)" + tail);
  folder.makeFolder("elsewhere");
  EXPECT_EQ(runVkt({"verify", "-C", "elsewhere"}).err,
            "vkt verify: not a game folder (no tarnholm.exe here)" + tail);
  // --help is answered anywhere, and plan plans all the same.
  EXPECT_EQ(runVkt({"history", "--help"}).status, 0);
  EXPECT_EQ(runVkt({"plan", "x.vkt"}).status, 0);
  EXPECT_FALSE(folder.exists(".vived"));
}

struct FileCase {
  const char* title;
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

// A file that cannot be read is named with the system's reason; a damaged
// container by what is wrong with it; one without archives is a warning.
TEST(VktFiles, ErrorsTellTheirReason) {
  GameFolder game;
  game.makeFolder("folder.vkt");
  const std::string zip = testing::ZipMaker().add("a/lake.vkt", ArchiveBuilder().bytes()).bytes();
  game.write("trunc.zip", zip.substr(0, zip.size() / 2));
  game.write("head.zip", "PK\x03\x04 not a container at all");
  ASSERT_TRUE(testing::ZipMaker().add("readme.txt", "hi").writeTo("plain.zip"));
  const std::string damaged =
      ": not a ZIP file, or damaged: its central directory cannot be read\n";
  const std::string noArchive = "plain.zip: the ZIP container holds no VKT archive\n";
  const FileCase cases[] = {
      {"list missing",
       {"list", "nope.vkt"},
       2,
       "vkt list: cannot open nope.vkt: No such file or directory\n"},
      {"check a folder",
       {"check", "folder.vkt"},
       2,
       "vkt check: cannot open folder.vkt: Is a directory\n"},
      {"plan missing",
       {"plan", "nope.vkt"},
       2,
       "vkt plan: cannot open nope.vkt: No such file or directory\n"},
      {"install a folder",
       {"install", "--replace=always", "folder.vkt"},
       2,
       "vkt install: cannot open folder.vkt: Is a directory\n"},
      {"list truncated", {"list", "trunc.zip"}, 2, "vkt list: trunc.zip" + damaged},
      {"check truncated", {"check", "head.zip"}, 2, "vkt check: head.zip" + damaged},
      {"plan truncated", {"plan", "trunc.zip"}, 2, "vkt plan: trunc.zip" + damaged},
      {"install truncated",
       {"install", "--replace=always", "trunc.zip"},
       2,
       "vkt install: trunc.zip" + damaged},
      {"install no archive",
       {"install", "--replace=always", "plain.zip"},
       1,
       "vkt install: " + noArchive},
      {"list no archive", {"list", "plain.zip"}, 1, ""},
      {"check no archive", {"check", "--json", "plain.zip"}, 1, ""},
      {"plan no archive", {"plan", "plain.zip"}, 1, ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.title);
    const VktRun run = runVkt(c.arguments);
    EXPECT_EQ(run.status, c.status);
#ifdef _WIN32
    // The system's own words for the reason differ.
    EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.rfind(':')))) << run.err;
#else
    EXPECT_EQ(run.err, c.err);
#endif
    EXPECT_EQ(run.out.find("error -"), std::string::npos) << run.out;
  }
  EXPECT_EQ(runVkt({"list", "plain.zip"}).out, noArchive);
}

TEST(VktFiles, AnUnreadableFileIsNamedWithItsReason) {
  ScratchFolder folder;
  folder.write("locked.vkt", ArchiveBuilder().bytes());
  std::filesystem::permissions("locked.vkt", std::filesystem::perms::none);
  if (std::ifstream("locked.vkt")) GTEST_SKIP() << "the user reads every file";
  EXPECT_EQ(runVkt({"list", "locked.vkt"}).err,
            "vkt list: cannot open locked.vkt: Permission denied\n");
}

}  // namespace
}  // namespace vived::vkt
