// The walk that installs a member while it inflates, against the walk that
// inflates each member whole first, on the system's file system: the same
// output, the same files, and nothing of a member that turns out damaged.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "container/container.h"
#include "container/container_reporter.h"
#include "journal/journaling_file_system.h"
#include "platform/file_system_layer.h"
#include "platform/platform.h"
#include "support/game_folder.h"
#include "support/scripted_console.h"
#include "support/zip_maker.h"
#include "vkt/journal_commands.h"

namespace vived {
namespace {

using platform::CommitResult;
using platform::CopyResult;
using platform::ReadableFile;
using platform::StagedFile;
using platform::Status;
using testing::GameFolder;
using testing::ScriptedConsole;
using testing::ZipMaker;

// --- Containers ----------------------------------------------------------------

std::string pseudoRandomBytes(std::size_t count, std::uint32_t seed) {
  // The bytes depend on seed alone, so a test can build them again and compare. The state wraps
  // modulo 2^32 and gives its top byte, since the low bits of such a sequence repeat after short
  // periods. Such bytes hardly compress, which keeps members long.
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Reads width bytes, at most 4, lowest first. The loop starts at the highest byte and shifts up
// what it has, so 34 12 gives 0x12 and then 0x1234. at() throws past the end instead of reading
// on.
std::uint32_t getLittleEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// Overwrites width bytes in place, so the container keeps its length and its offsets stay right.
// Bits above the width are dropped: 0x12345 written with width 2 leaves 45 23.
void putLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

// The first member's local header and central record.
struct FirstMember {
  std::size_t local;
  std::size_t central;
};

// The end record's field at 16 leads to the central directory, and the central record's field at
// 42 to the local header. The search runs from the back because member data can hold the same four
// bytes. Offsets count from the start of the string, so nothing may stand before the container.
FirstMember firstMember(const std::string& zip) {
  const std::size_t end = zip.rfind(std::string_view("PK\x05\x06", 4));
  const std::size_t central = getLittleEndian(zip, end + 16, 4);
  return {getLittleEndian(zip, central + 42, 4), central};
}

// Flips one bit of the CRC in both records alike: minizip compares them when it opens a member and
// would refuse it there. With the two equal, the data inflates in full and the fault shows only
// when the member is closed.
void flipFirstCrc(std::string& zip) {
  const FirstMember member = firstMember(zip);
  const std::uint32_t crc = getLittleEndian(zip, member.local + 14, 4) ^ 0x00010000u;
  putLittleEndian(zip, member.local + 14, crc, 4);
  putLittleEndian(zip, member.central + 16, crc, 4);
}

// Declares the first member longer than its data.
void lengthenFirst(std::string& zip, std::uint32_t extra) {
  // The compressed size stays as it is, so a stored member runs out of bytes with extra of them
  // still owed. Both records change, or the member would not open.
  const FirstMember member = firstMember(zip);
  const std::uint32_t size = getLittleEndian(zip, member.local + 22, 4) + extra;
  putLittleEndian(zip, member.local + 22, size, 4);
  putLittleEndian(zip, member.central + 24, size, 4);
}

// Deflate data of non-final stored blocks, then a block of the reserved
// type: it inflates to data, then fails.
std::string deflateFailingAfter(std::string_view data) {
  // A stored block holds at most 65535 bytes, the most its 16-bit length can tell. The zero first
  // byte means not final and stored; the length follows, then its complement, so 5 bytes of data
  // are announced by 05 00 FA FF.
  std::string blocks;
  while (!data.empty()) {
    const std::size_t length = std::min<std::size_t>(data.size(), 0xFFFF);
    std::string header(5, '\0');
    putLittleEndian(header, 1, static_cast<std::uint32_t>(length), 2);
    putLittleEndian(header, 3, static_cast<std::uint32_t>(~length & 0xFFFFu), 2);
    blocks += header;
    blocks += data.substr(0, length);
    data.remove_prefix(length);
  }
  // The low three bits of 0xFF announce a final block of type 3, which deflate reserves, so the
  // inflater can hand out the data before it meets the error.
  return blocks + "\xFF\xFF\xFF\xFF";
}

// New files in new folders, one past the transfer buffers of the walk, then
// a small file in the game folder itself.
std::string foldersArchive() {
  return ArchiveBuilder()
      .add("sub/deeper/a.txt", "alpha")
      .add("sub/b.txt", pseudoRandomBytes(700 * 1024, 7))
      .add("c.txt", "gamma")
      .bytes();
}

std::string nextArchive() {
  return ArchiveBuilder().add("y.txt", "next").bytes();
}

// pack.vkt holding archive, then next.vkt.
std::string packThenNext(const std::string& archive, int method = testing::kDeflated) {
  return ZipMaker().add("pack.vkt", archive, method).add("next.vkt", nextArchive()).bytes();
}

// --- The walk to compare with --------------------------------------------------

// Passes everything on to the file staged below.
class PassingStagedFile : public StagedFile {
 public:
  // Owns the file below and forwards each call, so a derived class overrides just the one it wants
  // to change.
  explicit PassingStagedFile(std::unique_ptr<StagedFile> inner) : inner_(std::move(inner)) {}
  const std::string& target() const override { return inner_->target(); }
  bool replacesExisting() const override { return inner_->replacesExisting(); }
  Status write(const char* data, std::size_t size) override { return inner_->write(data, size); }
  CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                      const platform::CopyProgress& progress) override {
    return inner_->copyFrom(source, count, progress);
  }
  Status finish() override { return inner_->finish(); }
  CommitResult commit() override { return inner_->commit(); }
  void discard() override { inner_->discard(); }
  std::unique_ptr<ReadableFile> readWhileWritten() override { return inner_->readWhileWritten(); }
  std::unique_ptr<ReadableFile> handOver() override { return inner_->handOver(); }
  StagedFile& inner() { return *inner_; }

 private:
  std::unique_ptr<StagedFile> inner_;
};

// Without a reader of the file while it is written, so that the walk
// inflates each member whole before it installs it.
class WithoutReader final : public PassingStagedFile {
 public:
  using PassingStagedFile::PassingStagedFile;
  std::unique_ptr<ReadableFile> readWhileWritten() override { return nullptr; }
};

class WholeFirst final : public platform::FileSystemLayer {
 public:
  WholeFirst() : FileSystemLayer(platform::openFileSystem(".")) {}
  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    std::unique_ptr<StagedFile> file = inner().stage(target, targetSeenMissing, why);
    // A staging that failed stays null instead of becoming a wrapper around nothing; why went to
    // the layer below.
    return file ? std::make_unique<WithoutReader>(std::move(file)) : nullptr;
  }
  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    std::vector<StagedFile*> inner;
    // The layer below must get the files it staged itself, not the wrappers. The cast holds
    // because stage() above makes each file of this layer a WithoutReader. The order of the files
    // is kept.
    for (StagedFile* file : files) inner.push_back(&static_cast<WithoutReader*>(file)->inner());
    return FileSystemLayer::commitBatch(inner);
  }
};

// --- Runs ------------------------------------------------------------------------

// What a walk left: every name in the game folder, and each file's bytes.
using Snapshot = std::map<std::string, std::string>;

// Folder names end in '/' and get empty contents. A file that cannot be read gets a text of its
// own, so that it does not compare equal to an empty one.
Snapshot snapshotOf(const GameFolder& folder) {
  Snapshot files;
  for (const std::string& name : folder.tree()) {
    files[name] = name.back() == '/' ? "" : folder.read(name).value_or("<unreadable>");
  }
  return files;
}

struct WalkResult {
  std::string output;
  Snapshot left;
  bool keysLeft;
};

// One container and one state of the folder, put through both walks. keys are the answers typed,
// in order; present and absent spell names as the snapshot does, with '/' after a folder.
struct StreamCase {
  const char* label;
  std::string zip;
  std::function<void(const GameFolder&)> prepare;
  std::string keys;
  std::vector<std::string> present;  // among what the walk leaves
  std::vector<std::string> absent;
};

// The preparation comes first, so its files are in the way when members are installed. One
// reporter serves as both observers, which keeps the container's and the installs' texts in a
// single output, in the order they were told.
WalkResult walk(const StreamCase& item, platform::FileSystem& files, const GameFolder& folder) {
  item.prepare(folder);
  folder.write("bundle.zip", item.zip);
  ScriptedConsole console(item.keys);
  ConsoleReporter reporter(console);
  unzipContainer("bundle.zip", files, reporter, reporter);
  return {console.output(), snapshotOf(folder), !console.allKeysUsed()};
}

const auto kNothingToPrepare = [](const GameFolder&) {};

std::vector<StreamCase> streamCases() {
  std::string damaged = packThenNext(foldersArchive());
  // A wrong CRC shows at the very end of the member, when files could already have been installed
  // from the growing copy.
  flipFirstCrc(damaged);
  std::string shortened = packThenNext(foldersArchive(), testing::kStored);
  lengthenFirst(shortened, 100);
  const std::string whole = foldersArchive();
  // The data inflates for 10 * 65535 = 655350 bytes and then fails, inside an archive whose b.txt
  // alone has 716800.
  const std::string failingLate =
      ZipMaker()
          .addDeflated("pack.vkt", whole, deflateFailingAfter(whole.substr(0, 10 * 0xFFFF)),
                       testing::dosDateOf(2011, 9, 4, 8, 15, 42))
          .add("next.vkt", nextArchive())
          .bytes();
  const auto oldB = [](const GameFolder& folder) { folder.write("sub/b.txt", "old"); };
  // With the old sub/b.txt the member would raise a question, but the walk compared with drops it
  // before installing. Both walks must agree on the output and on the key left over.
  std::string damagedWithQuestion = packThenNext(foldersArchive());
  flipFirstCrc(damagedWithQuestion);
  ArchiveBuilder manyFiles;
  for (int i = 0; i < 300; ++i) {
    // Sizes grow by 37 and wrap at 5000: f0 is empty, f135 has 4995 bytes and f136 has 32. The
    // remainder by 3 spreads the files over three folders, so f299 lands in d2.
    manyFiles.add(
        "many/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
        pseudoRandomBytes(static_cast<std::size_t>(i * 37 % 5000), static_cast<std::uint32_t>(i)));
  }
  // The two lists guard against walks that agree by both doing nothing. Damaged members list sub/
  // as absent, so a folder made for a held file counts as a leftover too; where sub/b.txt was
  // there before, only sub/deeper/ must be missing.
  return {
      {"GoodMembers",
       packThenNext(foldersArchive()),
       kNothingToPrepare,
       "",
       {"sub/deeper/a.txt", "sub/b.txt", "c.txt", "y.txt"},
       {"pack.vkt", "next.vkt"}},
      {"CrcDamaged", damaged, kNothingToPrepare, "", {"y.txt"}, {"sub/", "c.txt", "pack.vkt"}},
      {"EndsEarly", shortened, kNothingToPrepare, "", {"y.txt"}, {"sub/", "c.txt", "pack.vkt"}},
      {"FailsPastItsFirstFiles",
       failingLate,
       kNothingToPrepare,
       "",
       {"y.txt"},
       {"sub/", "c.txt", "pack.vkt"}},
      {"QuestionMidMember",
       packThenNext(foldersArchive()),
       oldB,
       "y",
       {"sub/deeper/a.txt", "c.txt"},
       {}},
      {"QuestionInADamagedMember",
       damagedWithQuestion,
       oldB,
       "y",
       {"sub/b.txt", "y.txt"},
       {"sub/deeper/", "c.txt"}},
      {"FileWrittenTwice",
       packThenNext(ArchiveBuilder().add("d.txt", "one").add("D.TXT", "two").bytes()),
       kNothingToPrepare,
       "n",
       {"d.txt"},
       {}},
      {"EntryNamedAsTheCopy",
       packThenNext(ArchiveBuilder().add("x.txt", "1").add("pack.vkt", "inner").bytes()),
       kNothingToPrepare,
       "y",
       {"x.txt"},
       {}},
      {"FolderInTheWay",
       packThenNext(ArchiveBuilder().add("blocked.txt", "x").add("z.txt").bytes()),
       [](const GameFolder& folder) { folder.makeFolder("blocked.txt"); },
       "\r",
       {"blocked.txt/", "z.txt"},
       {}},
      {"DeletionsAndConditions",
       packThenNext(ArchiveBuilder()
                        .add("new/n.txt", "n")
                        .add("old.txt", "", deleteFile)
                        .add("nofolder/x.txt", "x", requireFolder)
                        .add("new/m.txt", "m", requireFolder)
                        .add("gone.txt", "g", requireFile)
                        .bytes()),
       [](const GameFolder& folder) { folder.write("old.txt", "before"); },
       "",
       {"new/n.txt", "new/m.txt"},
       {"old.txt", "nofolder/", "gone.txt"}},
      {"MoreNewFilesThanAreHeld",
       packThenNext(manyFiles.bytes()),
       kNothingToPrepare,
       "",
       {"many/d0/f0.txt", "many/d2/f299.txt"},
       {}},
  };
}

void PrintTo(const StreamCase& item, std::ostream* out) {
  *out << item.label;
}

class ContainerStreaming : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ContainerStreaming, GivesTheOutputAndFilesOfTheWalkThatInflatesFirst) {
  const StreamCase& item = GetParam();
  WalkResult streamed;
  {
    // Each walk has a scope of its own, so the first folder is gone before the second is made; the
    // file system is declared later and goes before its folder. The result is a copy and outlives
    // both.
    GameFolder folder;
    std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
    streamed = walk(item, *files, folder);
  }
  WalkResult wholeFirst;
  {
    GameFolder folder;
    WholeFirst files;
    wholeFirst = walk(item, files, folder);
  }
  EXPECT_EQ(streamed.output, wholeFirst.output);
  EXPECT_EQ(streamed.left, wholeFirst.left);
  EXPECT_EQ(streamed.keysLeft, wholeFirst.keysLeft);
  for (const std::string& name : item.present) EXPECT_EQ(streamed.left.count(name), 1u) << name;
  for (const std::string& name : item.absent) EXPECT_EQ(streamed.left.count(name), 0u) << name;
  // Comparing the snapshots would not show a temporary file that both walks left, so the names are
  // checked as well.
  for (const auto& [name, bytes] : streamed.left) {
    EXPECT_EQ(name.find(platform::kTemporaryMark), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Container, ContainerStreaming, ::testing::ValuesIn(streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& param) {
                           return std::string(param.param.label);
                         });

// --- The journal -------------------------------------------------------------------

// The journal goes live when an archive begins, which a held install tells
// only once its member is sound: the new files are journaled as they are
// put in place, and a damaged member leaves no installation behind.
TEST(ContainerStreamingJournal, RecordsTheHeldInstallAndNothingOfADamagedMember) {
  GameFolder folder;
  std::string zip = ZipMaker()
                        .add("bad.vkt", ArchiveBuilder().add("z.txt", "never").bytes())
                        .add("pack.vkt", foldersArchive())
                        .bytes();
  flipFirstCrc(zip);
  folder.write("bundle.zip", zip);
  std::ostringstream err;
  {
    std::unique_ptr<journal::InstallFileSystem> files = journal::openInstallFileSystem(err);
    ScriptedConsole console;
    ConsoleReporter reporter(console);
    // Stands between the walk and the reporter, so that the journal hears of the archives. It is
    // declared after the objects it was made from and is therefore destroyed before them.
    const std::unique_ptr<InstallObserver> installs = files->observe(reporter);
    unzipContainer("bundle.zip", *files, reporter, *installs);
    files->closeJournal();
    EXPECT_EQ(console.output().find("z.txt"), std::string::npos) << console.output();
  }
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(folder.read("sub/deeper/a.txt"), "alpha");

  std::ostringstream history;
  EXPECT_EQ(vkt::runHistory({}, history, err), 0) << err.str();
  EXPECT_NE(history.str().find("pack.vkt"), std::string::npos) << history.str();
  EXPECT_EQ(history.str().find("bad.vkt"), std::string::npos) << history.str();

  std::ostringstream undone;
  // One installation is on record. Undoing it must remove the new folders along with the files, so
  // that the container alone remains.
  EXPECT_EQ(vkt::runUndo({"1"}, undone, err), 0) << undone.str() << err.str();
  std::vector<std::string> left = folder.contentTree();
  std::erase(left, "data/");  // the marker files' folder
  EXPECT_EQ(left, std::vector<std::string>{"bundle.zip"});
}

// --- The overlap -------------------------------------------------------------------

// Holds the copy's second write until the installer stages a file, or a
// while: that it came first shows the two overlap. onStaged runs at each
// staging after the copy's.
class OverlapProbe final : public platform::FileSystemLayer {
 public:
  explicit OverlapProbe(std::function<void(int)> onStaged = {})
      : FileSystemLayer(platform::openFileSystem(".")), onStaged_(std::move(onStaged)) {}

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    std::unique_ptr<StagedFile> file = inner().stage(target, targetSeenMissing, why);
    // The first staging of the walk is pack.vkt's copy, so that one is wrapped and not counted.
    // Later stagings, next.vkt's copy among them, are counted from 1.
    if (!copyStaged_) {
      copyStaged_ = true;
      return file ? std::make_unique<ProbedCopy>(std::move(file), *this) : nullptr;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++stagings_;
    }
    staged_.notify_all();
    // Called with the mutex released, so a callback may end the process without holding it.
    if (onStaged_) onStaged_(stagings_);
    return file;
  }

  bool stagedWhileCopyWasWritten() const { return overlapped_; }

 private:
  class ProbedCopy final : public PassingStagedFile {
   public:
    ProbedCopy(std::unique_ptr<StagedFile> inner, OverlapProbe& probe)
        : PassingStagedFile(std::move(inner)), probe_(probe) {}
    Status write(const char* data, std::size_t size) override {
      // True at the second write only: the first must pass, because the installer needs its bytes
      // before it can stage anything.
      if (writes_++ == 1) probe_.waitForAStaging();
      return PassingStagedFile::write(data, size);
    }

   private:
    OverlapProbe& probe_;
    int writes_ = 0;
  };

  void waitForAStaging() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate catches a staging that came before the wait began and ignores spurious
    // wake-ups. If none comes in 20 seconds it gives false and the write goes on, so a walk
    // without overlap fails the test instead of hanging.
    overlapped_ = staged_.wait_for(lock, std::chrono::seconds(20), [&] { return stagings_ > 0; });
  }

  std::function<void(int)> onStaged_;
  bool copyStaged_ = false;
  std::mutex mutex_;
  std::condition_variable staged_;
  int stagings_ = 0;
  // Set on the thread that writes the copy and read by the test, hence atomic.
  std::atomic<bool> overlapped_ = false;
};

TEST(ContainerStreamingOverlap, InstallsFromTheCopyBeforeItIsWhole) {
  GameFolder folder;
  folder.write("bundle.zip", packThenNext(foldersArchive()));
  OverlapProbe files;
  ScriptedConsole console;
  ConsoleReporter reporter(console);

  unzipContainer("bundle.zip", files, reporter, reporter);

  EXPECT_TRUE(files.stagedWhileCopyWasWritten());
  EXPECT_EQ(console.output(),
            "Unzipping -> pack.vkt\n extracting: pack.vkt\n :: Extracting sub/deeper/a.txt\n"
            " :: Extracting sub/b.txt\n :: Extracting c.txt\n"
            "Unzipping -> next.vkt\n extracting: next.vkt\n :: Extracting y.txt\n");
  EXPECT_EQ(folder.read("sub/b.txt"), pseudoRandomBytes(700 * 1024, 7));
}

// Interrupted in a child while files of the member are held: the interrupt
// handler removes what it must, and nothing of the member is left.
TEST(ContainerStreamingOverlap, InterruptionLeavesNothingOfAHeldMember) {
#ifdef __SANITIZE_THREAD__
  // The interrupted child ends with the inflating thread not joined, which
  // the thread sanitizer reports as a leak.
  GTEST_SKIP() << "not under the thread sanitizer";
#endif
  GameFolder folder;
  folder.write("bundle.zip", packThenNext(foldersArchive()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::installInterruptHandlers();
    // The third staging is c.txt's: a.txt and b.txt are held by then.
    OverlapProbe files([](int staging) {
      if (staging == 3) raise(SIGINT);
    });
    ScriptedConsole console;
    ConsoleReporter reporter(console);
    unzipContainer("bundle.zip", files, reporter, reporter);
    // Reached only when no interrupt ended the child; status 0 then fails the check below. _exit
    // skips the destructors, which would otherwise work on the parent's folder from the child.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 128 + 2 = 130, the shell's way of telling an interrupt, given here as an ordinary exit status
  // and not as death by signal.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  std::vector<std::string> left = folder.contentTree();
  std::erase(left, "data/");  // the marker files' folder
  EXPECT_EQ(left, std::vector<std::string>{"bundle.zip"});
}

}  // namespace
}  // namespace vived
