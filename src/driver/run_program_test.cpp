/*
 * Runs the whole program in-process and compares everything it prints, its exit status and, in
 * places, the number of keys it read. A test first sets up a folder, with or without the files
 * that mark a game folder, then calls runWith, which takes no folder itself but hands the working
 * folder's file system to runProgram. The console is scripted before the run, so no test waits for
 * input. Outputs are compared whole in nearly all tests, so an extra, missing or reordered message
 * fails them.
 */
#include "driver/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_builder.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/scripted_console.h"

namespace vived {
namespace {

using testing::GameFolder;
using testing::ScratchFolder;
using testing::ScriptedConsole;

// The expected texts are spelled out here, not taken from driver/messages.h, so that a message
// changed there shows up as a failure.
const std::string kBanner = "VIVED Version 1.3 - add-on installer for Tarnholm\n";
const std::string kAsk = "Please enter the VKT or ZIP file name containing a VKT file\n";
const std::string kEnd =
    "=========== VKT Extraction complete press a key ==========\n"
    "======== Made for the players of Tarnholm, enjoy! ========\n";
// Ends each refusal; the program then reads one key, drops its code and returns 1.
const std::string kPressToExit = "Press any key to exit\n";

struct RunResult {
  int status;
  std::string output;
  // Tells a run that waited for a key from one that ended by itself, which the output alone cannot
  // show.
  int keysRead;
};

// The arguments are given without the program's name, which is put in front because runProgram
// looks at arguments[1]. With {} only the name is left, so the program asks and reads the typed
// line; with an argument that line stays unread. The default key 'q' is 113, so a status that came
// from the final key cannot be mistaken for the 0 of the usage or the 1 of a refusal.
RunResult runWith(std::vector<std::string> arguments, const std::string& typed, int key = 'q') {
  ScriptedConsole console;
  console.typeLine(typed);
  console.pressKey(key);
  arguments.insert(arguments.begin(), "vived");
  int status = runProgram(arguments, console, testing::workingFolder());
  return {status, console.output(), console.keysRead()};
}

// Each of the three markers is left out in turn, once absent and once present as a folder: six
// runs, each with the other two in place. A folder by a marker's name must not count as the file.
TEST(RunProgram, RefusesToRunOutsideTheGameFolder) {
  const std::string refusal =
      kBanner + "The VKT or ZIP file must be placed in the Tarnholm folder to extract it\n" +
      kPressToExit;
  const char* markers[] = {"tarnholm.exe", "ijl15.dll", "data/tarnid.dat"};
  for (const char* missing : markers) {
    for (bool asFolder : {false, true}) {
      ScratchFolder folder;
      for (const char* marker : markers) {
        if (std::string(marker) != missing) folder.write(marker, "m");
      }
      if (asFolder) folder.makeFolder(missing);
      // A sound archive lies ready, so a missing x.dat afterwards shows that the refusal came
      // before any install.
      folder.write("pack.vkt", ArchiveBuilder().add("x.dat", "x").bytes());
      RunResult run = runWith({"pack.vkt"}, "");
      EXPECT_EQ(run.status, 1) << missing;
      EXPECT_EQ(run.output, refusal) << missing;
      EXPECT_EQ(run.keysRead, 1);
      EXPECT_FALSE(folder.exists("x.dat"));
    }
  }
}

TEST(RunProgram, ArgumentIsInstalledAsItStands) {
  GameFolder game;
  // Dir is set to show that it is not put before an argument: pack.vkt is found in the game folder
  // itself.
  game.write("inf/app.ini", "[vived]\r\nDir=addons/\r\n");
  game.write("pack.vkt", ArchiveBuilder().description("Pack").add("x.dat", "x").bytes());
  game.write("bundle.zip", ArchiveBuilder().add("z.dat", "z").bytes());
  RunResult run = runWith({"pack.vkt", "ignored.vkt"}, "");
  EXPECT_EQ(run.output, kBanner + "Extracting pack.vkt\nPack\n :: Extracting x.dat\n" + kEnd);
  EXPECT_EQ(run.status, 'q');
  EXPECT_EQ(game.read("x.dat"), "x");
  // Any argument goes to the archive installer, whatever its name.
  run = runWith({"bundle.zip"}, "");
  EXPECT_EQ(run.output, kBanner + "Extracting bundle.zip\n :: Extracting z.dat\n" + kEnd);
  // An archive that cannot be opened is no refusal: the run still reaches the closing banner, and
  // its status is the final key's.
  run = runWith({"nothing.here"}, "");
  EXPECT_EQ(run.output,
            kBanner + "Extracting nothing.here\nCouldn't open VKT file nothing.here\n" + kEnd);
  EXPECT_EQ(run.status, 'q');
}

// The named files are there, so only the extension check can refuse them; it comes before the file
// is looked for.
TEST(RunProgram, RefusesTypedNamesThatAreNoVktOrZipNames) {
  GameFolder game;
  const std::string refused[] = {"",          "pack",     "pack.", "pack.vkt.bak", "my.dir/pack",
                                 "pack.vkt ", "pack.txt", "zip"};
  for (const std::string& name : refused) {
    // An empty name can name no file, so that case writes one called "unused" instead.
    game.write(name.empty() ? "unused" : name, "exists");
    RunResult run = runWith({}, name);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.output,
              kBanner + kAsk + "Error : " + name + " is not a VKT or ZIP file\n" + kPressToExit)
        << name;
  }
}

TEST(RunProgram, TypedNamesAreJoinedWithThePrefixAndDispatchedByExtension) {
  struct Case {
    std::string prefix;
    std::string typed;
    std::string expected;  // after the name prompt
  };
  // Prefix and name are joined with nothing between: "addons" and "pack.vkt" give
  // "addonspack.vkt". The extension is matched without regard to case, and the last one counts, as
  // in "set.tar.zip". The files hold VKT data, so the ZIP names end in minizip's error -102, which
  // proves that they went to the container code.
  const Case cases[] = {
      {"", "pack.vkt", "Extracting pack.vkt\n :: Extracting x.dat\n"},
      {"addons/", "pack.vkt", "Extracting addons/pack.vkt\n :: Extracting x.dat\n"},
      {"addons/", "PACK.VKT", "Extracting addons/PACK.VKT\n :: Extracting x.dat\n"},
      {"addons\\", ".vkt", "Extracting addons\\.vkt\n :: Extracting x.dat\n"},
      {"addons", "pack.vkt", "Extracting addonspack.vkt\n :: Extracting x.dat\n"},
      {"addons/", "Bundle.Zip",
       "Unzipping addons/Bundle.Zip\nerror -102 with zipfile in unzGetGlobalInfo \n"},
      {"", "set.tar.zip", "Unzipping set.tar.zip\nerror -102 with zipfile in unzGetGlobalInfo \n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no x.dat from the case before is there to be asked
    // about.
    GameFolder game;
    game.write("inf/app.ini", "[vived]\r\nDir=" + c.prefix + "\r\n");
    std::string file = c.prefix + c.typed;
    // The file is created with forward slashes, while the program gets the backslash as typed,
    // must still find the file, and prints the path unchanged.
    std::replace(file.begin(), file.end(), '\\', '/');
    game.write(file, ArchiveBuilder().add("x.dat", "x").bytes());
    RunResult run = runWith({}, c.typed, 13);
    EXPECT_EQ(run.output, kBanner + kAsk + c.expected + kEnd) << c.prefix << c.typed;
    EXPECT_EQ(run.status, 13);
  }
}

// Three ways to find nothing: the file lies outside the prefix, the path is a folder, or nothing
// is there at all.
TEST(RunProgram, TypedNameThatNamesNoFile) {
  GameFolder game;
  game.write("inf/app.ini", "[vived]\r\nDir=addons/\r\n");
  game.write("pack.vkt", "in the game folder, not under the prefix");
  game.makeFolder("addons/folder.vkt");
  for (const std::string name : {"pack.vkt", "folder.vkt", "bundle.zip"}) {
    RunResult run = runWith({}, name);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + kAsk + "Error : Cannot find the specified file : addons/" +
                              name + "\n" + kPressToExit);
  }
}

// The folder has no markers, so an answer here shows that both options are handled before the game
// folder check.
TEST(RunProgram, HelpAndVersionAloneAnswerAnywhereWithoutAKey) {
  ScratchFolder notTheGame;
  RunResult help = runWith({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.keysRead, 0);
  // The layout the manual page maker reads: the synopsis first, the
  // options listed under their heading, and no banner.
  EXPECT_EQ(help.output.rfind("Usage: vived [ARCHIVE.vkt]\n", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("\nOptions:\n  --help "), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("\n  --version "), std::string::npos) << help.output;
  EXPECT_EQ(help.output.find("VIVED Version"), std::string::npos);
  EXPECT_EQ(help.output.back(), '\n');

  RunResult version = runWith({"--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.keysRead, 0);
  EXPECT_EQ(version.output, "vived 1.3\n");
}

// Options count only when alone and spelled exactly. Outside the game folder such arguments meet
// the refusal; inside it the first one is opened as an archive.
TEST(RunProgram, HelpAndVersionAnywhereElseAreArchivePaths) {
  const std::string outside =
      kBanner + "The VKT or ZIP file must be placed in the Tarnholm folder to extract it\n" +
      kPressToExit;
  {
    ScratchFolder notTheGame;
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--help", "pack.vkt"}, {"--version", "--help"}, {"-h"}}) {
      RunResult run = runWith(arguments, "");
      EXPECT_EQ(run.status, 1) << arguments[0];
      EXPECT_EQ(run.output, outside) << arguments[0];
    }
  }
  GameFolder game;
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--help", "second"},
                                             {"--version", "--version"},
                                             {"--HELP"},
                                             {"--help "},
                                             {"-version"}}) {
    RunResult run = runWith(arguments, "");
    const std::string& path = arguments[0];
    EXPECT_EQ(run.output,
              kBanner + "Extracting " + path + "\nCouldn't open VKT file " + path + "\n" + kEnd);
    EXPECT_EQ(run.status, 'q');
  }
  // An archive that is really called so is installed like any other.
  game.write("--help", ArchiveBuilder().add("h.dat", "h").bytes());
  // The second argument is needed: "--help" alone would print the usage instead of installing the
  // file.
  RunResult run = runWith({"--help", "ignored.vkt"}, "");
  EXPECT_EQ(run.output, kBanner + "Extracting --help\n :: Extracting h.dat\n" + kEnd);
  EXPECT_EQ(game.read("h.dat"), "h");
}

// Names the user gives are read as they stand; where the system turns names
// it reserves into devices (Windows), such a name is never opened.
TEST(RunProgram, NamesOfDevicesAreNeverOpened) {
  GameFolder game;
#ifdef _WIN32
  for (const std::string name : {"con.vkt", "CONIN$.vkt", "aux.zip", "data/nul.zip", "com1.vkt"}) {
    // A typed name is looked for first and so refused with 1, while an argument goes straight to
    // the installer, fails to open there and ends with the final key.
    RunResult typed = runWith({}, name);
    EXPECT_EQ(typed.status, 1) << name;
    EXPECT_EQ(typed.output, kBanner + kAsk + "Error : Cannot find the specified file : " + name +
                                "\n" + kPressToExit);
    RunResult argument = runWith({name}, "");
    EXPECT_EQ(argument.status, 'q') << name;
    EXPECT_EQ(argument.output,
              kBanner + "Extracting " + name + "\nCouldn't open VKT file " + name + "\n" + kEnd);
  }
#else
  game.write("con.vkt", ArchiveBuilder().add("x.dat", "x").bytes());
  RunResult typed = runWith({}, "con.vkt");
  EXPECT_EQ(typed.output, kBanner + kAsk + "Extracting con.vkt\n :: Extracting x.dat\n" + kEnd);
#endif
}

TEST(RunProgram, FinalKeyIsTheExitStatus) {
  GameFolder game;
  // An archive without members asks nothing, so the one key read is the final one, and repeated
  // runs find nothing to replace.
  game.write("pack.vkt", ArchiveBuilder().bytes());
  // Values such as 224 and -1 must come back from runProgram unchanged, neither cut down nor taken
  // for errors.
  for (int key : {13, 27, 113, 224, -1}) {
    RunResult run = runWith({"pack.vkt"}, "", key);
    EXPECT_EQ(run.status, key);
    EXPECT_EQ(run.keysRead, 1);
  }
}

}  // namespace
}  // namespace vived
