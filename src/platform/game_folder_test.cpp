// The game folder as an object: relative paths are taken from the folder a
// thread works in, never from a working folder changed on the way.
#include "platform/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/journal_fs.h"
#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

std::string readAll(FileSystem& files, const std::string& path) {
  std::unique_ptr<ReadableFile> file = files.openForReading(path);
  if (!file) return "(none)";
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  if (file->read(bytes.data(), bytes.size()) != file->size()) return "(short)";
  return bytes;
}

std::shared_ptr<const GameFolder> entered(const std::string& path) {
  Status why;
  std::shared_ptr<const GameFolder> folder = gameFolderInUse().enter(path, &why);
  EXPECT_TRUE(folder) << path << ": " << why.reason;
  return folder;
}

TEST(GameFolder, RelativePathsAreTakenFromTheFolderInUseOnEachThread) {
  ScratchFolder scratch;
  scratch.write("one/name.txt", "one");
  scratch.write("two/name.txt", "two");
  const std::string working = *currentFolder();
  const std::shared_ptr<const GameFolder> one = entered("one");
  const std::shared_ptr<const GameFolder> two = entered("two");
  ASSERT_TRUE(one && two);
  std::string seenOnOther;
  {
    const FolderInUse inOne(one);
    std::thread other([&] {
      const FolderInUse inTwo(two);
      seenOnOther = readAll(*openFileSystem("."), "name.txt");
      EXPECT_TRUE(makeHiddenFolder(".vived"));
    });
    other.join();
    EXPECT_EQ(readAll(*openFileSystem("."), "name.txt"), "one");
    EXPECT_EQ(entryKind(".vived"), EntryKind::missing);
    {
      const FolderInUse nested(two);
      EXPECT_EQ(entryKind(".vived"), EntryKind::folder);
      EXPECT_EQ(folderNames("").value_or(std::vector<std::string>{}).size(), 2u);
    }
    EXPECT_EQ(entryKind("name.txt"), EntryKind::file);
    const std::string name = gameFolderInUse().fullName();
    EXPECT_EQ(name.substr(0, working.size()), working);
    EXPECT_EQ(name.substr(working.size() + 1), "one");
  }
  EXPECT_EQ(seenOnOther, "two");
  EXPECT_TRUE(scratch.isFolder("two/.vived"));
  EXPECT_EQ(entryKind("name.txt"), EntryKind::missing);  // the scratch folder's again
  EXPECT_EQ(*currentFolder(), working);
}

// Staged files are committed by threads with no folder in use, after the
// folder that the file system was opened in is no longer in use anywhere.
TEST(GameFolder, AFileSystemKeepsTheFolderItWasOpenedIn) {
  ScratchFolder scratch;
  scratch.write("game/old.txt", "old");
  std::unique_ptr<FileSystem> files;
  {
    const FolderInUse inGame(entered("game"));
    files = openFileSystem(".");
  }
  std::unique_ptr<StagedFile> created = files->stage("sub/new.txt", true);
  EXPECT_FALSE(created);  // no such folder there
  ASSERT_TRUE(files->makeFolder("sub"));
  created = files->stage("sub/new.txt", true);
  std::unique_ptr<StagedFile> replacing = files->stage("old.txt", false);
  ASSERT_TRUE(created && replacing);
  ASSERT_TRUE(created->write("new", 3));
  ASSERT_TRUE(replacing->write("replaced", 8));
  std::thread([&] {
    EXPECT_EQ(created->commit(), CommitResult::committed);
    EXPECT_EQ(replacing->commit(), CommitResult::committed);
  }).join();
  EXPECT_EQ(scratch.read("game/sub/new.txt"), "new");
  EXPECT_EQ(scratch.read("game/old.txt"), "replaced");
  EXPECT_TRUE(files->removeFile("old.txt"));
  EXPECT_EQ(scratch.tree(), (std::vector<std::string>{"game/", "game/sub/", "game/sub/new.txt"}));
}

TEST(GameFolder, AFolderThatCannotBeEnteredGivesTheSystemsReason) {
  ScratchFolder scratch;
  scratch.write("file.txt", "x");
  for (const char* path : {"missing", "file.txt", "missing/deeper"}) {
    Status why;
    EXPECT_FALSE(gameFolderInUse().enter(path, &why)) << path;
    EXPECT_FALSE(why.ok()) << path;
#ifdef _WIN32
    EXPECT_EQ(why.reason.rfind("cannot enter the folder (error ", 0), 0u) << why.reason;
#else
    EXPECT_EQ(why.reason,
              std::string(path) == "file.txt" ? "Not a directory" : "No such file or directory");
#endif
  }
  // Known by name alone, its files are looked for there as they come.
  const std::shared_ptr<const GameFolder> later = gameFolderInUse().named("later");
  scratch.write("later/name.txt", "later");
  EXPECT_EQ(readAll(*openFileSystem(later), "name.txt"), "later");
}

#ifndef _WIN32
// The folder is held open: renamed while in use, the work goes on in it.
TEST(GameFolder, WorkGoesOnInTheFolderEnteredWhenItIsRenamed) {
  ScratchFolder scratch;
  scratch.makeFolder("game");
  const std::shared_ptr<const GameFolder> game = entered("game");
  std::filesystem::rename(scratch.path() / "game", scratch.path() / "moved");
  scratch.makeFolder("game");
  const FolderInUse inGame(game);
  EXPECT_TRUE(makeHiddenFolder(".vived"));
  // The staged file is committed through the file system that made it.
  const std::unique_ptr<FileSystem> files = openFileSystem(".");
  std::unique_ptr<StagedFile> file = files->stage("name.txt", true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("x", 1));
  EXPECT_EQ(file->commit(), CommitResult::committed);
  EXPECT_EQ(scratch.tree(),
            (std::vector<std::string>{"game/", "moved/", "moved/.vived/", "moved/name.txt"}));
}
#endif

}  // namespace
}  // namespace vived::platform
