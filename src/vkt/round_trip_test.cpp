// Pack a folder, check and list the archive, install it with the installer
// into a game folder, and compare the game folder with the folder packed;
// the same through a ZIP container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "archive/installer.h"
#include "container/container.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/run_vkt.h"
#include "support/scripted_console.h"
#include "support/zip_maker.h"

namespace vived::vkt {
namespace {

namespace fs = std::filesystem;
using testing::GameFolder;
using testing::installArchive;
using testing::runVkt;
using testing::ScratchFolder;
using testing::ScriptedConsole;
using testing::unzipContainer;

// Binary mode keeps line ends untranslated, so later comparisons are byte for byte. A file that
// cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pattern runs through the values 0 to 250, zero bytes and line ends among them, and repeats
// after 251 bytes: i = 35 gives 245, i = 36 gives 252 % 251 = 1. As 251 does not divide any power
// of two, a full block of 1024 or 4096 bytes written at the wrong place changes the content.
std::string binaryBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// Every file below root: its relative path and its bytes.
std::vector<std::pair<std::string, std::string>> filesBelow(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Folders are passed over, so the comparisons cover files only and an empty folder would not
    // show.
    if (!item.is_regular_file()) continue;
    files.emplace_back(item.path().lexically_relative(root).generic_string(),
                       readFile(item.path()));
  }
  // The iterator visits entries in no specified order; sorting lets two lists be compared with ==.
  std::sort(files.begin(), files.end());
  return files;
}

class RoundTrip : public ::testing::Test {
 protected:
  // Packs a text file, a large file, an empty one and one with a space in its name. Their sizes,
  // 10 + 716800 + 0 + 1234 = 718044 bytes, are the source of the totals that the tests expect, so
  // a change here changes those too.
  void SetUp() override {
    source_.write("addon/notes.txt", "Lake pack\n");
    source_.write("addon/data/maps/lake.dat", binaryBytes(700 * 1024));
    source_.write("addon/data/maps/empty.dat", "");
    source_.write("addon/sounds/wave 1.ogg", binaryBytes(1234));
    // The archive lies beside the addon folder, not in it, so it is neither packed into itself nor
    // found by filesBelow on that folder.
    archive_ = (source_.path() / "lake.vkt").string();
    const testing::VktRun packed = runVkt(
        {"pack", (source_.path() / "addon").string(), "-o", archive_, "--description", "Lake"});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // archive.
    ASSERT_EQ(packed.status, 0) << packed.err;
  }

  // The game folder's files that the add-on did not bring, and its own.
  void expectGameHoldsTheAddon(const GameFolder& game,
                               const std::vector<std::pair<std::string, std::string>>& before) {
    // A file counts as installed when its path and bytes together are not in before, so one of the
    // game's own files with changed content shows up as well. The caller must take before ahead of
    // the install.
    std::vector<std::pair<std::string, std::string>> installed;
    for (auto& file : filesBelow(game.path())) {
      if (file.first.rfind(".vived/", 0) == 0) continue;  // the install journal
      if (std::find(before.begin(), before.end(), file) == before.end()) {
        installed.push_back(std::move(file));
      }
    }
    EXPECT_EQ(installed, filesBelow(source_.path() / "addon"));
  }

  ScratchFolder source_;
  std::string archive_;
};

TEST_F(RoundTrip, PackCheckListInstallGivesBackTheFolder) {
  const testing::VktRun checked = runVkt({"check", archive_});
  EXPECT_EQ(checked.status, 0) << checked.out;
  const testing::VktRun listed = runVkt({"list", archive_});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("description: Lake\n"), std::string::npos);
  EXPECT_NE(listed.out.find("    716800  yes       -      data/maps/lake.dat\n"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("4 entries, 718044 bytes of data, names in code page 1252\n"),
            std::string::npos);

  GameFolder game;
  const auto before = filesBelow(game.path());
  ScriptedConsole console;
  installArchive(archive_, console);
  // The lines come in the order of the paths, and the empty file gets one like the others.
  EXPECT_EQ(console.output(),
            "Lake\n"
            " :: Extracting data/maps/empty.dat\n"
            " :: Extracting data/maps/lake.dat\n"
            " :: Extracting notes.txt\n"
            " :: Extracting sounds/wave 1.ogg\n");
  expectGameHoldsTheAddon(game, before);
}

TEST_F(RoundTrip, PlanThenInstallWithVkt) {
  GameFolder game;
  // The one name that the game and the add-on share, with 15 bytes against the add-on's 10, so
  // that plan and install meet a file to replace.
  game.write("notes.txt", "the game's own\n");
  const auto before = filesBelow(game.path());
  const testing::VktRun planned = runVkt({"plan", archive_});
  EXPECT_EQ(planned.status, 0) << planned.err;
  // Compares from the second line on. Without any line break, npos + 1 wraps to 0 and the whole
  // output is compared. The space needed is that of the three new files, 716800 + 0 + 1234 =
  // 718034; the 10 bytes that replace 15 add nothing.
  EXPECT_EQ(planned.out.substr(planned.out.find('\n') + 1),
            "create             data/maps/empty.dat (0 bytes)\n"
            "create             data/maps/lake.dat (716800 bytes)\n"
            "replace            notes.txt (10 bytes, differs from the 15 bytes there)\n"
            "create             sounds/wave 1.ogg (1234 bytes)\n"
            "3 create, 1 replace (0 identical), 0 keep, 0 delete, 0 nothing to delete, 0 outside, "
            "0 cannot create\n"
            "disk space needed: 718034 bytes\n");
  EXPECT_EQ(filesBelow(game.path()), before) << "plan wrote to the game folder";

  const testing::VktRun kept = runVkt({"install", archive_, "--replace=never"});
  // The skipped file shows in the exit status, although the other three files are extracted.
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.out, "Extracting " + archive_ +
                          "\nLake\n"
                          " :: Extracting data/maps/empty.dat\n"
                          " :: Extracting data/maps/lake.dat\n"
                          " :: Skipping notes.txt\n"
                          " :: Extracting sounds/wave 1.ogg\n");
  EXPECT_EQ(game.read("notes.txt"), "the game's own\n");

  // The second install runs over the three files the first one left and now replaces notes.txt
  // too. The list in before is still the right one, being taken ahead of both.
  const testing::VktRun replaced = runVkt({"install", archive_, "--replace=always"});
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  std::vector<std::pair<std::string, std::string>> untouched = before;
  // With the game's own notes.txt out of the list, whatever stands under that name counts as
  // installed; had the old bytes stayed, the failure would show them rather than a missing file.
  std::erase_if(untouched, [](const auto& file) { return file.first == "notes.txt"; });
  expectGameHoldsTheAddon(game, untouched);

  const testing::VktRun again = runVkt({"plan", "--json", archive_});
  EXPECT_EQ(again.status, 0);
  // Identical files are counted among those to replace, so all 4 appear in both numbers while no
  // space is needed.
  EXPECT_NE(again.out.find("\"create\":0,\"replace\":4,"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"identical\":4,\"bytesNeeded\":0}"), std::string::npos) << again.out;
}

TEST_F(RoundTrip, ThroughAZipContainer) {
  const std::string container = (source_.path() / "lake.zip").string();
  // The container's single entry is the archive packed in SetUp, byte for byte, so the expected
  // files stay the same.
  ASSERT_TRUE(testing::writeZip(container, {{"lake.vkt", readFile(archive_)}}));
  EXPECT_EQ(runVkt({"check", container}).status, 0);
  const testing::VktRun listed = runVkt({"list", "--json", container});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\"path\":\"sounds/wave 1.ogg\",\"size\":1234"), std::string::npos)
      << listed.out;

  GameFolder game;
  const auto before = filesBelow(game.path());
  const testing::VktRun planned = runVkt({"plan", container});
  EXPECT_EQ(planned.status, 0);
  EXPECT_NE(planned.out.find("4 create, 0 replace"), std::string::npos) << planned.out;
  const testing::VktRun installed = runVkt({"install", container, "--replace=always"});
  EXPECT_EQ(installed.status, 0) << installed.out;
  expectGameHoldsTheAddon(game, before);
}

TEST_F(RoundTrip, ThroughAZipContainerWithTheInstaller) {
  const std::string container = (source_.path() / "lake.zip").string();
  ASSERT_TRUE(testing::writeZip(container, {{"lake.vkt", readFile(archive_)}}));
  GameFolder game;
  const auto before = filesBelow(game.path());
  ScriptedConsole console;
  // Same container, but handed straight to the installer's function instead of going through the
  // install command.
  unzipContainer(container, console);
  expectGameHoldsTheAddon(game, before);
}

}  // namespace
}  // namespace vived::vkt
