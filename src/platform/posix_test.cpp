// Behaviour of the POSIX file system alone, the kernel copy meeting real
// failures among it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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

// The container walk reads a member's copy while it is inflated into it.
TEST_F(PosixFiles, AStagedFileIsReadWhileWrittenAndAfterItIsDiscarded) {
  std::unique_ptr<StagedFile> file = files->stage("copy.vkt", true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("first ", 6));
  std::unique_ptr<ReadableFile> reader = file->readWhileWritten();
  ASSERT_TRUE(reader);
  char bytes[16] = {};
  EXPECT_EQ(reader->read(bytes, sizeof bytes), 6);
  ASSERT_TRUE(file->write("second", 6));
  EXPECT_EQ(reader->read(bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "second");
  file->discard();
  ASSERT_TRUE(reader->seekTo(0));
  EXPECT_EQ(reader->read(bytes, sizeof bytes), 12);
  EXPECT_EQ(folder.tree(), std::vector<std::string>{});
}

// A file handed over whole is taken by the file that copies it, not copied;
// a part of it is copied.
TEST_F(PosixFiles, AHandedOverFileIsTakenWholeAndAPartOfItCopied) {
  folder.makeFolder("sub");
  const auto handedOver = [&](std::optional<FileIdentity>& identity) {
    std::unique_ptr<StagedFile> held = files->stage("held.dat", true);
    EXPECT_TRUE(held && held->write("held bytes", 10));
    identity = held->stagedIdentity();
    return held->handOver();
  };
  std::optional<FileIdentity> whole;
  std::unique_ptr<ReadableFile> bytes = handedOver(whole);
  ASSERT_TRUE(bytes && whole);
  std::unique_ptr<StagedFile> placed = files->stage("sub/placed.dat", true);
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->copyFrom(*bytes, 10), CopyResult::copied);
  ASSERT_EQ(placed->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read("sub/placed.dat"), "held bytes");
  struct stat status {};
  ASSERT_EQ(stat("sub/placed.dat", &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_ino), whole->inode);

  std::optional<FileIdentity> part;
  bytes = handedOver(part);
  ASSERT_TRUE(bytes && part);
  std::unique_ptr<StagedFile> copied = files->stage("sub/copied.dat", true);
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->copyFrom(*bytes, 4), CopyResult::copied);
  ASSERT_EQ(copied->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read("sub/copied.dat"), "held");
  ASSERT_EQ(stat("sub/copied.dat", &status), 0);
  EXPECT_NE(static_cast<std::uint64_t>(status.st_ino), part->inode);
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/copied.dat", "sub/placed.dat"}));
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

// Entries of an archive are copied one after another from one open file:
// small ones through a buffer, larger ones inside the kernel.
TEST_F(PosixFiles, BlocksCopiedInTurnFromOneSourceEachGetTheirOwnBytes) {
  const std::vector<std::size_t> sizes = {0, 1, 4095, 64 * 1024, 64 * 1024 + 1, 3};
  std::string content;
  for (std::size_t i = 0; i < sizes.size(); ++i) content += std::string(sizes[i], "abcdef"[i]);
  folder.write("source.bin", content);
  std::unique_ptr<ReadableFile> in = files->openForReading("source.bin");
  ASSERT_TRUE(in);
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "block" + std::to_string(i);
    std::unique_ptr<StagedFile> out = files->stage(name, true);
    ASSERT_TRUE(out) << name;
    std::int64_t told = -1;
    ASSERT_EQ(out->copyFrom(*in, static_cast<std::int64_t>(sizes[i]),
                            [&](std::int64_t done) { told = done; }),
              CopyResult::copied)
        << name;
    ASSERT_EQ(out->commit(), CommitResult::committed) << name;
    EXPECT_EQ(folder.read(name), content.substr(at, sizes[i])) << name;
    if (sizes[i] > 0) {
      EXPECT_EQ(told, static_cast<std::int64_t>(sizes[i])) << name;
    }
    at += sizes[i];
  }
  // Past the end, a copy is a read failure and leaves nothing.
  std::unique_ptr<StagedFile> beyond = files->stage("beyond", true);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->copyFrom(*in, 1), CopyResult::readFailed);
  beyond->discard();
  EXPECT_FALSE(folder.exists("beyond"));
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

// A folder is held open while files are made in it; one removed and made
// again by someone else meanwhile still takes the next file, under its path.
TEST_F(PosixFiles, FolderMadeAgainSinceItsLastFileTakesTheNextOne) {
  folder.makeFolder("sub");
  {
    std::unique_ptr<StagedFile> first = files->stage("sub/first.dat", true);
    ASSERT_TRUE(first && first->write("1", 1));
    ASSERT_EQ(first->commit(), CommitResult::committed);
  }
  std::filesystem::remove_all(folder.path() / "sub");
  folder.makeFolder("sub");
  EXPECT_FALSE(files->isPresentFile("sub/second.dat"));
  std::unique_ptr<StagedFile> second = files->stage("sub/second.dat", true);
  ASSERT_TRUE(second && second->write("2", 1));
  ASSERT_EQ(second->commit(), CommitResult::committed);
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/second.dat"}));
  EXPECT_EQ(folder.read("sub/second.dat"), "2");
}

// Asked before staging, without following a link at first: a link that leads
// nowhere is no file, and still no name a new file can take.
TEST_F(PosixFiles, PresenceFollowsLinksAndALinkToNowhereTakesNoNewFile) {
  folder.makeFolder("dir");
  folder.write("file.dat", "x");
  ASSERT_EQ(symlink("file.dat", (folder.path() / "to-file").c_str()), 0);
  ASSERT_EQ(symlink("dir", (folder.path() / "to-dir").c_str()), 0);
  ASSERT_EQ(symlink("missing", (folder.path() / "to-nowhere").c_str()), 0);
  EXPECT_TRUE(files->isPresentFile("file.dat"));
  EXPECT_TRUE(files->isPresentFile("to-file"));
  EXPECT_FALSE(files->isPresentFile("dir"));
  EXPECT_FALSE(files->isPresentFile("to-dir"));
  EXPECT_FALSE(files->isPresentFile("absent.dat"));
  EXPECT_FALSE(files->isPresentFile("to-nowhere"));
  Status why;
  EXPECT_FALSE(files->stage("to-nowhere", true, &why));
  EXPECT_FALSE(why.ok());
}

// The copy of a container's member is read forward once and then removed:
// its space goes as it is read, while every byte still reads as written.
TEST_F(PosixFiles, BytesOnceReadAreGivenBackAndTheRestReadsAsWritten) {
  constexpr std::size_t kSize = 40 * 1024 * 1024;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) content[i] = static_cast<char>('a' + (i / 4093) % 26);
  folder.write("copy.bin", content);
  std::unique_ptr<ReadableFile> in = files->openForReading("copy.bin");
  ASSERT_TRUE(in);
  in->dropBytesOnceRead();
  // Read in pieces, then the rest copied inside the kernel.
  constexpr std::size_t kRead = 12 * 1024 * 1024;
  std::string head(kRead, '\0');
  for (std::size_t at = 0; at < kRead;) {
    const std::int64_t n = in->read(head.data() + at, std::min<std::size_t>(kRead - at, 1 << 20));
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(head, content.substr(0, kRead));
  std::unique_ptr<StagedFile> out = files->stage("tail.bin", true);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->copyFrom(*in, static_cast<std::int64_t>(kSize - kRead)), CopyResult::copied);
  ASSERT_EQ(out->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read("tail.bin"), content.substr(kRead));
  struct stat status;
  ASSERT_EQ(stat((folder.path() / "copy.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(kSize));
  EXPECT_LT(status.st_blocks * 512, static_cast<off_t>(kSize / 2));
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
