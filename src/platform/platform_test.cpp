// Behaviour of the platform boundary that every system shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

TEST(PlatformFiles, FoldersAreNeitherReadableFilesNorRemovable) {
  ScratchFolder folder;
  folder.makeFolder("sub/inner");
  folder.write("file.dat", "x");
  EXPECT_TRUE(isReadableFile("file.dat"));
  EXPECT_FALSE(isReadableFile("sub"));
  EXPECT_FALSE(isReadableFile("missing.dat"));
  EXPECT_FALSE(removeFile("sub/inner"));
  EXPECT_TRUE(folder.isFolder("sub/inner"));
  EXPECT_TRUE(removeFile("file.dat"));
  EXPECT_FALSE(folder.exists("file.dat"));
  EXPECT_FALSE(removeFile("file.dat"));
}

TEST(PlatformFiles, BackslashesSeparateFolders) {
  ScratchFolder folder;
  folder.write("sub/file.dat", "x");
  EXPECT_TRUE(isReadableFile("sub\\file.dat"));
  EXPECT_TRUE(isEnterableFolder("sub\\"));
  EXPECT_TRUE(makeFolder("sub\\made"));
  EXPECT_TRUE(folder.isFolder("sub/made"));
  InputFile file;
  EXPECT_TRUE(file.open("sub\\file.dat"));
  EXPECT_TRUE(removeFile("sub\\file.dat"));
}

TEST(PlatformFiles, InputFileReadsSkipsSeeksAndRefusesFolders) {
  ScratchFolder folder;
  folder.write("data.bin", "0123456789");
  folder.makeFolder("dir");
  InputFile file;
  EXPECT_FALSE(file.open("dir"));
  ASSERT_TRUE(file.open("data.bin"));
  EXPECT_EQ(file.size(), 10);
  char buffer[4] = {};
  EXPECT_EQ(file.read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  EXPECT_EQ(file.position(), 2);
  EXPECT_TRUE(file.seekTo(5));
  EXPECT_EQ(file.position(), 5);
  EXPECT_EQ(file.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "5678");
  EXPECT_TRUE(file.seekTo(9));
  EXPECT_EQ(file.read(buffer, 4), 1);
  EXPECT_EQ(file.read(buffer, 4), 0);
  EXPECT_EQ(file.position(), 10);
  EXPECT_FALSE(file.seekTo(-1));
  EXPECT_EQ(file.position(), 10);
}

TEST(PlatformReplacement, TargetChangesOnlyOnCommit) {
  ScratchFolder folder;
  folder.write("target.dat", "old");
  {
    ReplacementFile file;
    ASSERT_TRUE(file.open("target.dat"));
    ASSERT_TRUE(file.write("new bytes", 9));
    EXPECT_EQ(folder.read("target.dat"), "old");
    EXPECT_TRUE(testing::holdsTemporaryFile(folder.tree()));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(folder.read("target.dat"), "new bytes");
  {
    ReplacementFile dropped;
    ASSERT_TRUE(dropped.open("target.dat"));
    ASSERT_TRUE(dropped.write("never", 5));
  }  // destroyed uncommitted
  EXPECT_EQ(folder.read("target.dat"), "new bytes");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST(PlatformReplacement, RefusesFoldersAndMissingFolders) {
  ScratchFolder folder;
  folder.makeFolder("dir");
  ReplacementFile file;
  EXPECT_FALSE(file.open("dir"));
  EXPECT_FALSE(file.open("nowhere/file.dat"));
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"dir/"});
}

TEST(PlatformReplacement, TargetSeenMissingIsCheckedOnCommit) {
  ScratchFolder folder;
  folder.makeFolder("dir.dat");
  {
    // A folder where the caller saw no file: refused when the file is put in place.
    ReplacementFile file;
    if (file.open("dir.dat", true)) {
      ASSERT_TRUE(file.write("bytes", 5));
      EXPECT_FALSE(file.commit());
      EXPECT_TRUE(file.targetRefused());
    }
  }
  EXPECT_TRUE(folder.isFolder("dir.dat"));
  {
    // A file that appeared meanwhile is replaced.
    ReplacementFile file;
    ASSERT_TRUE(file.open("late.dat", true));
    ASSERT_TRUE(file.write("mine", 4));
    folder.write("late.dat", "someone else's");
    EXPECT_TRUE(file.commit());
    EXPECT_FALSE(file.targetRefused());
  }
  EXPECT_EQ(folder.read("late.dat"), "mine");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"dir.dat/", "late.dat"}));
}

}  // namespace
}  // namespace vived::platform
