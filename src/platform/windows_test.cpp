// Behaviour of the Windows platform layer alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

std::uint32_t dosStamp(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

struct FileTimes {
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

std::uint64_t ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FileTimes timesOf(const std::string& path) {
  FileTimes times;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(GetFileTime(file, &times.creation, &times.lastAccess, &times.lastWrite));
  CloseHandle(file);
  return times;
}

// Gives the file distinct, known times, none of them the stamp's.
void setTimes(const std::string& path, std::uint64_t creation, std::uint64_t lastAccess,
              std::uint64_t lastWrite) {
  auto asFileTime = [](std::uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
  };
  const FILETIME c = asFileTime(creation);
  const FILETIME a = asFileTime(lastAccess);
  const FILETIME w = asFileTime(lastWrite);
  HANDLE file =
      CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, &c, &a, &w));
  CloseHandle(file);
}

// 2001-01-01, 2002-01-01 and 2004-01-01 at midnight UTC, in FILETIME ticks.
constexpr std::uint64_t kCreated = 126227808000000000ull;
constexpr std::uint64_t kAccessed = 126543168000000000ull;
constexpr std::uint64_t kWritten = 127173888000000000ull;

TEST(WindowsFiles, DosStampSetsCreationAndLastWriteAndKeepsLastAccess) {
  ScratchFolder folder;
  folder.write("stamped.vkt", "x");
  setTimes("stamped.vkt", kCreated, kAccessed, kWritten);
  setFileDosTime("stamped.vkt", dosStamp(2003, 3, 12, 14, 30, 10));
  // The same moment, reached without the DOS encoding.
  SYSTEMTIME wall{};
  wall.wYear = 2003;
  wall.wMonth = 3;
  wall.wDay = 12;
  wall.wHour = 14;
  wall.wMinute = 30;
  wall.wSecond = 10;
  FILETIME local;
  FILETIME universal;
  ASSERT_TRUE(SystemTimeToFileTime(&wall, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &universal));
  const FileTimes after = timesOf("stamped.vkt");
  EXPECT_EQ(ticks(after.creation), ticks(universal));
  EXPECT_EQ(ticks(after.lastWrite), ticks(universal));
  EXPECT_EQ(ticks(after.lastAccess), kAccessed);
  EXPECT_EQ(folder.read("stamped.vkt"), "x");
}

TEST(WindowsFiles, InvalidDosStampsAndMissingFilesChangeNothing) {
  ScratchFolder folder;
  folder.write("kept.vkt", "x");
  setTimes("kept.vkt", kCreated, kAccessed, kWritten);
  const std::uint32_t invalid[] = {
      dosStamp(2003, 0, 12, 14, 30, 10),   // month 0
      dosStamp(2003, 13, 12, 14, 30, 10),  // month 13
      dosStamp(2003, 3, 0, 14, 30, 10),    // day 0
      dosStamp(2003, 2, 29, 14, 30, 10),   // no leap year
      dosStamp(2003, 4, 31, 14, 30, 10),   // April has 30 days
      dosStamp(2003, 3, 12, 24, 30, 10),   // hour 24
      dosStamp(2003, 3, 12, 14, 60, 10),   // minute 60
      dosStamp(2003, 3, 12, 14, 30, 60),   // second 60
  };
  // As the system keeps them: Wine has no creation time of its own to keep.
  const FileTimes before = timesOf("kept.vkt");
  EXPECT_EQ(ticks(before.lastWrite), kWritten);
  for (std::uint32_t stamp : invalid) {
    setFileDosTime("kept.vkt", stamp);
    const FileTimes after = timesOf("kept.vkt");
    EXPECT_EQ(ticks(after.creation), ticks(before.creation)) << std::hex << stamp;
    EXPECT_EQ(ticks(after.lastAccess), kAccessed) << std::hex << stamp;
    EXPECT_EQ(ticks(after.lastWrite), kWritten) << std::hex << stamp;
  }
  // A leap day is a date.
  setFileDosTime("kept.vkt", dosStamp(2004, 2, 29, 0, 0, 0));
  EXPECT_NE(ticks(timesOf("kept.vkt").lastWrite), kWritten);
  setFileDosTime("missing.vkt", dosStamp(2003, 3, 12, 14, 30, 10));
  EXPECT_FALSE(folder.exists("missing.vkt"));
}

TEST(WindowsFiles, PathsWithEitherSeparatorAndReadOnlyFiles) {
  ScratchFolder folder;
  folder.write("sub/file.dat", "x");
  EXPECT_EQ(toNativePath("sub/deeper/file.dat"), "sub\\deeper\\file.dat");
  EXPECT_TRUE(isReadableFile("sub/file.dat"));
  EXPECT_TRUE(isReadableFile("sub\\file.dat"));
  EXPECT_FALSE(isReadableFile("sub/"));
  EXPECT_TRUE(isEnterableFolder("sub/"));
  EXPECT_FALSE(isEnterableFolder("sub/file.dat"));
  // A read-only file is neither removed nor replaced.
  ASSERT_TRUE(SetFileAttributesA("sub\\file.dat", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(removeFile("sub/file.dat"));
  ReplacementFile replacement;
  EXPECT_FALSE(replacement.open("sub/file.dat"));
  EXPECT_EQ(folder.read("sub/file.dat"), "x");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/file.dat"}));
}

// Device names would reach the console, a serial port or nothing at all:
// every file operation refuses them before the system sees them.
TEST(WindowsFiles, NamesOfDevicesAreRefusedBeforeAnyOpen) {
  ScratchFolder folder;
  for (const std::string name :
       {"con", "CONOUT$", "conin$.vkt", "nul.txt", "aux", "com1.dat", "sub/lpt1.x", "Nul"}) {
    EXPECT_FALSE(isReadableFile(name)) << name;
    EXPECT_FALSE(isEnterableFolder(name)) << name;
    EXPECT_FALSE(makeFolder(name)) << name;
    EXPECT_FALSE(removeFile(name)) << name;
    InputFile input;
    EXPECT_FALSE(input.open(name)) << name;
    ReplacementFile output;
    EXPECT_FALSE(output.open(name)) << name;
    EXPECT_FALSE(output.open(name, true)) << name;
  }
  EXPECT_EQ(folder.tree(), std::vector<std::string>{});
}

TEST(WindowsFiles, CurrentFolderIsTheFullName) {
  ScratchFolder folder;
  const std::optional<std::string> current = currentFolder();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, folder.path().string());
}

TEST(WindowsReplacement, TemporaryFileSitsBesideTheTargetUntilItReplacesIt) {
  ScratchFolder folder;
  folder.write("data/target.dat", "old");
  ReplacementFile file;
  ASSERT_TRUE(file.open("data/target.dat"));
  ASSERT_TRUE(file.write("new bytes", 9));
  const std::string temporary =
      "data/target.dat.vived-tmp-" + std::to_string(GetCurrentProcessId()) + "-";
  const std::vector<std::string> during = folder.tree();
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(during[1], "data/target.dat");
  EXPECT_EQ(during[2].substr(0, temporary.size()), temporary);
  // Others can read the old bytes meanwhile.
  EXPECT_EQ(folder.read("data/target.dat"), "old");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(folder.read("data/target.dat"), "new bytes");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"data/", "data/target.dat"}));
}

TEST(WindowsReplacement, TargetHeldOpenElsewhereKeepsItsBytes) {
  ScratchFolder folder;
  folder.write("busy.dat", "old");
  // As a running game holds its files: open for reading, shared for reading
  // and writing but not for deletion.
  HANDLE holder = CreateFileA("busy.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ReplacementFile file;
  ASSERT_TRUE(file.open("busy.dat"));
  ASSERT_TRUE(file.write("new", 3));
  EXPECT_FALSE(file.commit());
  CloseHandle(holder);
  EXPECT_EQ(folder.read("busy.dat"), "old");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"busy.dat"});
}

TEST(WindowsReplacement, BatchedFilesReplaceTheirTargetsOnlyOnCommit) {
  ScratchFolder folder;
  std::vector<std::unique_ptr<ReplacementFile>> batch;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "r" + std::to_string(i) + ".dat";
    folder.write(name, "old");
    batch.push_back(std::make_unique<ReplacementFile>());
    ASSERT_TRUE(batch.back()->open(name));
    EXPECT_TRUE(batch.back()->replacesExisting());
    ASSERT_TRUE(batch.back()->write("new", 3));
    ASSERT_TRUE(batch.back()->closeForBatch());
  }
  flushToDisk("r0.dat");
  EXPECT_EQ(folder.read("r4.dat"), "old");
  EXPECT_TRUE(testing::holdsTemporaryFile(folder.tree()));
  for (auto& file : batch) EXPECT_TRUE(file->commit());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(folder.read("r" + std::to_string(i) + ".dat"), "new");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST(WindowsReplacement, NewFileReplacesATargetThatAppearedMeanwhile) {
  ScratchFolder folder;
  ReplacementFile late;
  ASSERT_TRUE(late.open("late.dat"));
  EXPECT_FALSE(late.replacesExisting());
  ASSERT_TRUE(late.write("mine", 4));
  folder.write("late.dat", "someone else's");
  ASSERT_TRUE(late.commit());
  EXPECT_EQ(folder.read("late.dat"), "mine");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"late.dat"});
}

TEST(WindowsReplacement, ReadOnlyTargetSeenMissingIsRefusedOnCommit) {
  ScratchFolder folder;
  folder.write("locked.dat", "old");
  ASSERT_TRUE(SetFileAttributesA("locked.dat", FILE_ATTRIBUTE_READONLY));
  ReplacementFile file;
  ASSERT_TRUE(file.open("locked.dat", true));
  ASSERT_TRUE(file.write("new", 3));
  EXPECT_FALSE(file.commit());
  EXPECT_TRUE(file.targetRefused());
  EXPECT_EQ(folder.read("locked.dat"), "old");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"locked.dat"});
}

TEST(WindowsReplacement, NamesNearTheLengthLimitStillGetATemporaryFile) {
  ScratchFolder folder;
  // A name whose full path is just short enough, so that appending the
  // temporary mark would make it too long.
  const std::size_t room = MAX_PATH - 1 - (folder.path().string().size() + 1);
  ASSERT_GT(room, 20u);
  const std::string name(std::min<std::size_t>(room, 255) - 4, 'n');
  folder.write(name, "old");
  ReplacementFile file;
  ASSERT_TRUE(file.open(name));
  ASSERT_TRUE(file.write("new", 3));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(folder.read(name), "new");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{name});
}

TEST(WindowsReplacement, CopyReportsReadAndWriteFailuresApart) {
  ScratchFolder folder;
  const std::string content(3 * 1024 * 1024 + 17, 'c');
  folder.write("source.bin", content);
  {
    InputFile source;
    ASSERT_TRUE(source.open("source.bin"));
    ReplacementFile file;
    ASSERT_TRUE(file.open("whole.bin"));
    std::vector<std::int64_t> reported;
    EXPECT_EQ(file.copyFrom(source, static_cast<std::int64_t>(content.size()),
                            [&](std::int64_t done) { reported.push_back(done); }),
              CopyResult::copied);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(folder.read("whole.bin"), content);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  }
  {
    InputFile source;
    ASSERT_TRUE(source.open("source.bin"));
    ASSERT_TRUE(source.seekTo(100));
    ReplacementFile file;
    ASSERT_TRUE(file.open("short.bin"));
    EXPECT_EQ(file.copyFrom(source, static_cast<std::int64_t>(content.size())),
              CopyResult::readFailed);
  }
  {
    InputFile source;
    ASSERT_TRUE(source.open("source.bin"));
    ReplacementFile file;
    ASSERT_TRUE(file.open("unwritten.bin"));
    faults::ScopedFaults full({.writesFailAfter = 2 * 1024 * 1024});
    EXPECT_EQ(file.copyFrom(source, static_cast<std::int64_t>(content.size())),
              CopyResult::writeFailed);
  }
  EXPECT_FALSE(folder.exists("short.bin"));
  EXPECT_FALSE(folder.exists("unwritten.bin"));
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

// Standard input from a pipe holding the given bytes, for one test.
class PipedInput {
 public:
  explicit PipedInput(const std::string& bytes) : saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd_, &writeEnd, nullptr, 1 << 16));
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(writeEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(writeEnd);
    SetStdHandle(STD_INPUT_HANDLE, readEnd_);
  }
  ~PipedInput() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(readEnd_);
  }
  PipedInput(const PipedInput&) = delete;
  PipedInput& operator=(const PipedInput&) = delete;

 private:
  HANDLE saved_;
  HANDLE readEnd_ = nullptr;
};

TEST(WindowsConsole, ReadLineEndsLinesAtLfOrCrLf) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // then the empty text for the end
  };
  const Case cases[] = {
      {"first\r\nsecond\nlast", {"first", "second", "last"}},
      {"", {}},
      {"a\rb\r\n", {"a\rb"}},
      {"\r\n\nx\r", {"", "", "x\r"}},  // a CR alone is no line end
      {std::string("zero\0byte\n", 10), {std::string("zero\0byte", 9)}},
  };
  for (const Case& c : cases) {
    PipedInput input(c.input);
    for (const std::string& line : c.lines) EXPECT_EQ(readLine(), line) << c.input;
    EXPECT_EQ(readLine(), "") << c.input;
  }
}

TEST(WindowsConsoleDeathTest, NoConsoleGivesNoKey) {
  EXPECT_EXIT(
      {
        FreeConsole();
        std::exit(readKey() == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Death-test children run the test again from its start; they find the
// folder that the parent made through the environment.
constexpr char kInheritedFolder[] = "VIVED_TEST_INTERRUPT_FOLDER";

TEST(WindowsInterruptDeathTest, CtrlCRemovesEveryTemporaryFileAndEndsWith130) {
  char inherited[MAX_PATH] = {};
  std::optional<ScratchFolder> folder;
  if (GetEnvironmentVariableA(kInheritedFolder, inherited, MAX_PATH) == 0) {
    folder.emplace();
    folder->write("target.dat", "old");
    folder->write("batched.dat", "old batched");
    SetEnvironmentVariableA(kInheritedFolder, folder->path().string().c_str());
  }
  EXPECT_EXIT(
      {
        SetCurrentDirectoryA(inherited);
        installInterruptHandlers();
        // One file written whole and waiting in a batch, one half-written
        // replacement and one half-written new file.
        ReplacementFile batched;
        ReplacementFile file;
        ReplacementFile fresh;
        if (!batched.open("batched.dat") || !batched.write("new", 3) || !batched.closeForBatch() ||
            !file.open("target.dat") || !file.write("partial", 7) || !fresh.open("new.dat") ||
            !fresh.write("partial", 7)) {
          std::exit(1);
        }
        // A console of its own, so that Ctrl-C reaches this process alone.
        FreeConsole();
        if (!AllocConsole()) std::exit(2);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Sleep(30000);
        std::exit(3);
      },
      ::testing::ExitedWithCode(130), "");
  SetEnvironmentVariableA(kInheritedFolder, nullptr);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->read("target.dat"), "old");
  EXPECT_EQ(folder->read("batched.dat"), "old batched");
  EXPECT_EQ(folder->tree(), (std::vector<std::string>{"batched.dat", "target.dat"}));
}

}  // namespace
}  // namespace vived::platform
