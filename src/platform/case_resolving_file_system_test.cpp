/*
 * Runs the layer over the system's file system in a scratch folder, and checks both what it
 * answers and which names the disk holds afterwards. The first test takes files, folders and a
 * removal one at a time; the second commits three files as a batch. Results are read back under
 * the spelling expected on disk, so a file made under a wrong casing would show.
 */
#include "platform/case_resolving_file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

// Takes the working folder as it is at the call for all three arguments, so each test makes its
// ScratchFolder first.
std::unique_ptr<FileSystem> resolvingHere() {
  return resolvingLetterCase(openFileSystem("."), systemNameLookup("."),
                             currentFolder().value_or(""));
}

TEST(CaseResolvingFileSystem, ActsOnNamesInAnyCasingAndCreatesUnderTheSpellingOnDisk) {
  vived::testing::ScratchFolder scratch;
  scratch.write("Data/Maps/Lake.dat", "old");
  scratch.write("INF/App.ini", "[vived]\n");
  std::unique_ptr<FileSystem> files = resolvingHere();

  EXPECT_TRUE(files->isReadableFile("data/maps/LAKE.DAT"));
  // An absolute path into the game folder is matched in any casing too, which needs the base name
  // given to the layer.
  EXPECT_TRUE(files->isReadableFile(scratch.path().string() + "/inf/app.ini"));
  EXPECT_TRUE(files->isEnterableFolder("DATA\\MAPS"));
  EXPECT_TRUE(files->openForReading("inf/APP.INI") != nullptr);

  // Replacing a file in another casing replaces it; a new one goes beside it.
  for (const std::string name : {"data/MAPS/lake.dat", "data/Maps/hill.dat"}) {
    std::unique_ptr<StagedFile> staged = files->stage(name, false);
    ASSERT_TRUE(staged != nullptr) << name;
    EXPECT_EQ(staged->target(), name);
    ASSERT_TRUE(staged->write("new", 3).ok());
    EXPECT_EQ(staged->commit(), CommitResult::committed);
  }
  EXPECT_EQ(scratch.read("Data/Maps/Lake.dat"), "new");
  EXPECT_EQ(scratch.read("Data/Maps/hill.dat"), "new");

  // Folders are made once, under the first spelling; later casings find them.
  EXPECT_TRUE(files->makeFolder("data/Sounds").ok());
  EXPECT_TRUE(files->isEnterableFolder("DATA/SOUNDS"));
  EXPECT_FALSE(files->makeFolder("data/sounds").ok());  // it exists

  EXPECT_TRUE(files->removeFile("DATA/maps/HILL.DAT").ok());
  EXPECT_FALSE(files->isReadableFile("data/maps/hill.dat"));

  // The whole tree is compared, so a second folder such as "data" beside "Data" would fail here.
  const std::vector<std::string> expected = {"Data/",        "Data/Maps/", "Data/Maps/Lake.dat",
                                             "Data/Sounds/", "INF/",       "INF/App.ini"};
  EXPECT_EQ(scratch.tree(), expected);
}

TEST(CaseResolvingFileSystem, CommitsABatchAndSeesItsNames) {
  vived::testing::ScratchFolder scratch;
  scratch.write("Data/a.dat", "old a");
  scratch.write("Data/b.dat", "old b");
  std::unique_ptr<FileSystem> files = resolvingHere();
  std::vector<std::unique_ptr<StagedFile>> staged;
  std::vector<StagedFile*> batch;
  for (const std::string name : {"DATA/A.DAT", "data/B.dat", "data/c.DAT"}) {
    staged.push_back(files->stage(name, false));
    ASSERT_TRUE(staged.back() != nullptr);
    ASSERT_TRUE(staged.back()->write("new", 3).ok());
    // commitBatch() takes only files that finish() has set aside.
    ASSERT_TRUE(staged.back()->finish().ok());
    batch.push_back(staged.back().get());
  }
  const std::vector<CommitResult> results = files->commitBatch(batch);
  EXPECT_EQ(results, std::vector<CommitResult>(3, CommitResult::committed));
  EXPECT_EQ(scratch.read("Data/a.dat"), "new");
  EXPECT_EQ(scratch.read("Data/b.dat"), "new");
  // Only the existing part takes the disk's spelling: data becomes Data, while the new c.DAT keeps
  // the caller's.
  EXPECT_EQ(scratch.read("Data/c.DAT"), "new");
  // stage() resolved this name before the file existed; it must not go on counting as missing
  // after the commit.
  EXPECT_TRUE(files->isReadableFile("DATA/C.dat"));
}

}  // namespace
}  // namespace vived::platform
