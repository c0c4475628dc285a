// Behaviour of the POSIX file system alone, the kernel copy meeting real
// failures among it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/windows_names.h"
#include "platform/file_system.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

class PosixFiles : public ::testing::Test {
 protected:
  PosixFiles() : files(openFileSystem(folder.path().string())) {}

  // Copies the whole of source into a new target; the copy's result.
  CopyResult copy(const std::string& source, const std::string& target, std::int64_t count,
                  const CopyProgress& progress = {}) {
    std::unique_ptr<ReadableFile> in = files->openForReading(source);
    std::unique_ptr<StagedFile> out = files->stage(target, true);
    EXPECT_TRUE(in && out);
    if (!in || !out) return CopyResult::readFailed;
    const CopyResult result = out->copyFrom(*in, count, progress);
    if (result == CopyResult::copied) {
      EXPECT_EQ(out->commit(), CommitResult::committed);
    }
    return result;
  }

  ScratchFolder folder;
  std::unique_ptr<FileSystem> files;
};

TEST_F(PosixFiles, NewFileAppearsWholeOnCommitAndNotAtAllOtherwise) {
  folder.makeFolder("sub");
  {
    std::unique_ptr<StagedFile> file = files->stage("sub/new.dat", false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("fresh", 5));
    EXPECT_EQ(folder.tree(), std::vector<std::string>{"sub/"});
    ASSERT_EQ(file->commit(), CommitResult::committed);
  }
  EXPECT_EQ(folder.read("sub/new.dat"), "fresh");
  {
    std::unique_ptr<StagedFile> dropped = files->stage("sub/other.dat", false);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("never", 5));
  }
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/new.dat"}));
  // A target that appears while the file is written is replaced.
  {
    std::unique_ptr<StagedFile> late = files->stage("sub/late.dat", false);
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->write("mine", 4));
    folder.write("sub/late.dat", "someone else's");
    ASSERT_EQ(late->commit(), CommitResult::committed);
  }
  EXPECT_EQ(folder.read("sub/late.dat"), "mine");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

// A temporary file sits beside its target under the target's name and a
// mark, unless that name would be one Windows reserves.
TEST_F(PosixFiles, TemporaryNamesAreNeverNamesWindowsReserves) {
  for (const std::string target : {"con.x", "lpt1", "plain.dat"}) {
    folder.write(target, "old");  // a replacement of an existing file is named
    const std::unique_ptr<StagedFile> file = files->stage(target, false);
    ASSERT_TRUE(file) << target;
    std::vector<std::string> tree = folder.tree();
    std::erase(tree, target);
    ASSERT_EQ(tree.size(), 1u) << target;
    EXPECT_FALSE(isReservedWindowsComponent(tree.front())) << tree.front();
    EXPECT_EQ(tree.front().starts_with(target + "."), target == "plain.dat") << tree.front();
    file->discard();
    ASSERT_EQ(folder.tree(), std::vector<std::string>{target});
    std::filesystem::remove(folder.path() / target);
  }
}

TEST_F(PosixFiles, LongNamesStillGetATemporaryFile) {
  const std::string name(250, 'n');
  folder.write(name, "old");
  std::unique_ptr<StagedFile> file = files->stage(name, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new", 3));
  ASSERT_EQ(file->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read(name), "new");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{name});
}

TEST_F(PosixFiles, KernelCopyTellsItsProgressAndAnEarlyEnd) {
  const std::string content(3 * 1024 * 1024 + 17, 'c');
  folder.write("source.bin", content);
  std::vector<std::int64_t> reported;
  EXPECT_EQ(copy("source.bin", "whole.bin", static_cast<std::int64_t>(content.size()),
                 [&](std::int64_t done) { reported.push_back(done); }),
            CopyResult::copied);
  EXPECT_EQ(folder.read("whole.bin"), content);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
  // The source holds fewer bytes than asked for.
  EXPECT_EQ(copy("source.bin", "short.bin", static_cast<std::int64_t>(content.size()) + 1),
            CopyResult::readFailed);
  EXPECT_FALSE(folder.exists("short.bin"));
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST_F(PosixFiles, KernelCopyOfASourceThatShrinksMeanwhileIsAReadFailure) {
  // More than one chunk of the kernel copy, so that the source is cut
  // between two of them.
  const std::int64_t size = 20LL * 1024 * 1024;
  folder.write("source.bin", std::string(static_cast<std::size_t>(size), 's'));
  const std::filesystem::path source = folder.path() / "source.bin";
  int chunks = 0;
  EXPECT_EQ(copy("source.bin", "copy.bin", size,
                 [&](std::int64_t) {
                   if (++chunks == 1) std::filesystem::resize_file(source, 1024);
                 }),
            CopyResult::readFailed);
  EXPECT_EQ(chunks, 1);
  EXPECT_FALSE(folder.exists("copy.bin"));
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST_F(PosixFiles, KernelCopyPastAFileSizeLimitIsAWriteFailure) {
  const std::string content(256 * 1024, 'l');
  folder.write("source.bin", content);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limit = previous;
  limit.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const CopyResult result = copy("source.bin", "limited.bin", 256 * 1024);
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(result, CopyResult::writeFailed);
  EXPECT_FALSE(folder.exists("limited.bin"));
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

// A small file system of its own, mounted over a folder for one test.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& where) : where_(where) {
    std::filesystem::create_directory(where_);
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) umount(where_.c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

TEST_F(PosixFiles, KernelCopyIntoAFullFileSystemIsAWriteFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallTmpfs full(folder.path() / "full");
  if (!full.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
  const std::string content(3 * 1024 * 1024, 'f');
  folder.write("source.bin", content);
  EXPECT_EQ(copy("source.bin", "full/copy.bin", static_cast<std::int64_t>(content.size())),
            CopyResult::writeFailed);
  EXPECT_EQ(std::filesystem::directory_iterator(folder.path() / "full"),
            std::filesystem::directory_iterator());
}

}  // namespace
}  // namespace vived::platform
