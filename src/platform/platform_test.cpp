// Behaviour of the system's file system that every system shares.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

// The scratch folder, named as the game folder: paths are taken from it,
// not from the working folder.
class PlatformFiles : public ::testing::Test {
 protected:
  // The file system is opened on the scratch folder's absolute path, so a test may change the
  // working folder afterwards without changing where its names lead.
  PlatformFiles() : files(openFileSystem(folder.path().string())) {}

  // Stages target and writes bytes to it, but leaves the commit to the caller. A failed stage is
  // recorded as a test failure and gives null, so a caller that goes on using the result checks it
  // first. Pass seenMissing as true when the caller has found no file under that name.
  std::unique_ptr<StagedFile> staged(const std::string& target, const std::string& bytes,
                                     bool seenMissing = false) {
    std::unique_ptr<StagedFile> file = files->stage(target, seenMissing);
    EXPECT_TRUE(file) << target;
    if (file) {
      EXPECT_TRUE(file->write(bytes.data(), bytes.size()));
    }
    return file;
  }

  // Must stay declared before files: members are initialised in this order, and the constructor
  // reads folder.path() to open files. Destruction runs the other way, so the file system goes
  // before its folder.
  ScratchFolder folder;
  std::unique_ptr<FileSystem> files;
};

TEST_F(PlatformFiles, PathsAreTakenFromTheFolderTheFileSystemWasOpenedOn) {
  ScratchFolder elsewhere;  // now the working folder
  folder.write("inside.dat", "x");
  EXPECT_TRUE(files->isReadableFile("inside.dat"));
  EXPECT_FALSE(elsewhere.exists("inside.dat"));
  EXPECT_TRUE(files->makeFolder("made"));
  EXPECT_TRUE(folder.isFolder("made"));
  // The staged file is a temporary object that lives to the end of this statement, so it is
  // already destroyed when the next line reads the target.
  ASSERT_TRUE(staged("made/new.dat", "new")->commit() == CommitResult::committed);
  EXPECT_EQ(folder.read("made/new.dat"), "new");
  // An empty tree shows that neither the made folder nor a temporary file of the staging landed in
  // the working folder.
  EXPECT_EQ(elsewhere.tree(), std::vector<std::string>{});
  // An absolute path is used as it is.
  elsewhere.write("outside.dat", "o");
  EXPECT_TRUE(files->isReadableFile((elsewhere.path() / "outside.dat").string()));
}

// Names are found in any letter case, as the game finds them; a file
// replaced in another casing keeps the name it has, and only what exists in
// no casing takes the spelling given.
TEST_F(PlatformFiles, FilesInAnotherCasingAreReplacedAndRemovedUnderTheirOwnNames) {
  folder.write("Data/Keep.dat", "old");
  folder.write("Data/Old.txt", "old");
  ASSERT_TRUE(files->isPresentFile("DATA/keep.DAT"));
  ASSERT_TRUE(staged("DATA/keep.DAT", "new")->commit() == CommitResult::committed);
  // Only "Maps" is new here: "data" is found as the existing "Data", so no second folder appears
  // beside it.
  EXPECT_TRUE(files->makeFolder("data/Maps"));
  ASSERT_TRUE(staged("data/Maps/NEW.dat", "made", true)->commit() == CommitResult::committed);
  EXPECT_TRUE(files->removeFile("DATA/old.TXT"));
  // Comparing the whole tree also catches a duplicate in another casing, such as "DATA/keep.DAT",
  // and a temporary file left behind.
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"Data/", "Data/Keep.dat", "Data/Maps/",
                                                     "Data/Maps/NEW.dat"}));
  EXPECT_EQ(folder.read("Data/Keep.dat"), "new");
}

TEST_F(PlatformFiles, FoldersAreNeitherReadableFilesNorRemovable) {
  folder.makeFolder("sub/inner");
  folder.write("file.dat", "x");
  EXPECT_TRUE(files->isReadableFile("file.dat"));
  EXPECT_FALSE(files->isReadableFile("sub"));
  EXPECT_FALSE(files->isReadableFile("missing.dat"));
  Status removed = files->removeFile("sub/inner");
  EXPECT_FALSE(removed);
  EXPECT_FALSE(removed.reason.empty());
  EXPECT_TRUE(folder.isFolder("sub/inner"));
  EXPECT_TRUE(files->removeFile("file.dat"));
  EXPECT_FALSE(folder.exists("file.dat"));
  // The same name a second time: removing a missing file is a failure with a system code, not a
  // silent success.
  removed = files->removeFile("file.dat");
  EXPECT_FALSE(removed);
  EXPECT_NE(removed.code, 0);
}

TEST_F(PlatformFiles, BackslashesSeparateFolders) {
  folder.write("sub/file.dat", "x");
  EXPECT_TRUE(files->isReadableFile("sub\\file.dat"));
  EXPECT_TRUE(files->isEnterableFolder("sub\\"));
  EXPECT_TRUE(files->makeFolder("sub\\made"));
  EXPECT_TRUE(folder.isFolder("sub/made"));
  EXPECT_TRUE(files->openForReading("sub\\file.dat"));
  EXPECT_TRUE(files->removeFile("sub\\file.dat"));
}

TEST_F(PlatformFiles, ReadableFileReadsSeeksAndRefusesFolders) {
  folder.write("data.bin", "0123456789");
  folder.makeFolder("dir");
  Status why;
  // A refusal shows twice, as a null file and as a failed status in why.
  EXPECT_FALSE(files->openForReading("dir", &why));
  EXPECT_FALSE(why);
  std::unique_ptr<ReadableFile> file = files->openForReading("data.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10);
  char buffer[4] = {};
  EXPECT_EQ(file->read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  EXPECT_EQ(file->position(), 2);
  EXPECT_TRUE(file->seekTo(5));
  EXPECT_EQ(file->position(), 5);
  EXPECT_EQ(file->read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "5678");
  // Ten bytes, so from offset 9 a request for four gives the one byte left, and the next gives 0
  // for the end of the file, not an error.
  EXPECT_TRUE(file->seekTo(9));
  EXPECT_EQ(file->read(buffer, 4), 1);
  EXPECT_EQ(file->read(buffer, 4), 0);
  EXPECT_EQ(file->position(), 10);
  // A refused seek must leave the position where it was, here at the end.
  EXPECT_FALSE(file->seekTo(-1));
  EXPECT_EQ(file->position(), 10);
}

TEST_F(PlatformFiles, TargetChangesOnlyOnCommit) {
  folder.write("target.dat", "old");
  {
    std::unique_ptr<StagedFile> file = staged("target.dat", "new bytes");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->replacesExisting());
    EXPECT_EQ(file->target(), "target.dat");
    // The bytes are already written, yet the target still reads "old": until the commit they sit
    // in a temporary file inside the same folder tree.
    EXPECT_EQ(folder.read("target.dat"), "old");
    EXPECT_TRUE(testing::holdsTemporaryFile(folder.tree()));
    ASSERT_EQ(file->commit(), CommitResult::committed);
  }
  EXPECT_EQ(folder.read("target.dat"), "new bytes");
  staged("target.dat", "never");  // destroyed uncommitted
  EXPECT_EQ(folder.read("target.dat"), "new bytes");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST_F(PlatformFiles, StagingRefusesFoldersAndMissingFolders) {
  folder.makeFolder("dir");
  Status why;
  // With seenMissing false the folder is refused at once, while staging; the next test passes true
  // and meets the refusal only at the commit.
  EXPECT_FALSE(files->stage("dir", false, &why));
  EXPECT_FALSE(why);
  EXPECT_FALSE(files->stage("nowhere/file.dat", false, &why));
  EXPECT_FALSE(why);
  // A refused staging leaves nothing behind: no temporary file, and "nowhere" is not created on
  // the way.
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"dir/"});
}

TEST_F(PlatformFiles, TargetSeenMissingIsCheckedOnCommit) {
  folder.makeFolder("dir.dat");
  // A folder where the caller saw no file: refused when the file is put in place.
  if (std::unique_ptr<StagedFile> file = staged("dir.dat", "bytes", true)) {
    EXPECT_EQ(file->commit(), CommitResult::targetRefused);
  }
  EXPECT_TRUE(folder.isFolder("dir.dat"));
  // A file that appeared meanwhile is replaced.
  std::unique_ptr<StagedFile> file = staged("late.dat", "mine", true);
  ASSERT_TRUE(file);
  // Written between staging and commit, to stand for another program that creates the target in
  // that gap.
  folder.write("late.dat", "someone else's");
  EXPECT_EQ(file->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read("late.dat"), "mine");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"dir.dat/", "late.dat"}));
}

TEST_F(PlatformFiles, BatchedFilesReplaceTheirTargetsOnlyWhenTheBatchIsCommitted) {
  // The batch owns the staged files and pending only points at them, so batch has to live until
  // commitBatch has returned.
  std::vector<std::unique_ptr<StagedFile>> batch;
  std::vector<StagedFile*> pending;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "r" + std::to_string(i) + ".dat";
    folder.write(name, "old");
    batch.push_back(staged(name, "new"));
    ASSERT_TRUE(batch.back());
    // Finishing a file does not put it in place: after all five are finished, r4.dat still reads
    // "old" below.
    ASSERT_TRUE(batch.back()->finish());
    pending.push_back(batch.back().get());
  }
  EXPECT_EQ(folder.read("r4.dat"), "old");
  EXPECT_TRUE(testing::holdsTemporaryFile(folder.tree()));
  const std::vector<CommitResult> results = files->commitBatch(pending);
  // One result for each pending file, five in all, so a single refused file would show up in the
  // comparison.
  EXPECT_EQ(results, std::vector<CommitResult>(5, CommitResult::committed));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(folder.read("r" + std::to_string(i) + ".dat"), "new");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

}  // namespace
}  // namespace vived::platform
