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

#include "platform/file_system.h"
#include "platform/journal_fs.h"
#include "platform/long_path.h"
#include "platform/platform.h"
#include "support/faulty_file_system.h"
#include "support/game_folder.h"
#include "support/zip_maker.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

// The system's file system on the working folder, the scratch folder.
FileSystem& files() {
  static const std::unique_ptr<FileSystem> system = openFileSystem(".");
  return *system;
}

std::unique_ptr<StagedFile> staged(const std::string& target, const std::string& bytes,
                                   bool seenMissing = false) {
  std::unique_ptr<StagedFile> file = files().stage(target, seenMissing);
  if (file && !file->write(bytes.data(), bytes.size())) file.reset();
  return file;
}

using testing::dosDateOf;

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
  files().setFileDosTime("stamped.vkt", dosDateOf(2003, 3, 12, 14, 30, 10));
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
      dosDateOf(2003, 0, 12, 14, 30, 10),   // month 0
      dosDateOf(2003, 13, 12, 14, 30, 10),  // month 13
      dosDateOf(2003, 3, 0, 14, 30, 10),    // day 0
      dosDateOf(2003, 2, 29, 14, 30, 10),   // no leap year
      dosDateOf(2003, 4, 31, 14, 30, 10),   // April has 30 days
      dosDateOf(2003, 3, 12, 24, 30, 10),   // hour 24
      dosDateOf(2003, 3, 12, 14, 60, 10),   // minute 60
      dosDateOf(2003, 3, 12, 14, 30, 60),   // second 60
  };
  // As the system keeps them: Wine has no creation time of its own to keep.
  const FileTimes before = timesOf("kept.vkt");
  EXPECT_EQ(ticks(before.lastWrite), kWritten);
  for (std::uint32_t stamp : invalid) {
    files().setFileDosTime("kept.vkt", stamp);
    const FileTimes after = timesOf("kept.vkt");
    EXPECT_EQ(ticks(after.creation), ticks(before.creation)) << std::hex << stamp;
    EXPECT_EQ(ticks(after.lastAccess), kAccessed) << std::hex << stamp;
    EXPECT_EQ(ticks(after.lastWrite), kWritten) << std::hex << stamp;
  }
  // A leap day is a date.
  files().setFileDosTime("kept.vkt", dosDateOf(2004, 2, 29, 0, 0, 0));
  EXPECT_NE(ticks(timesOf("kept.vkt").lastWrite), kWritten);
  files().setFileDosTime("missing.vkt", dosDateOf(2003, 3, 12, 14, 30, 10));
  EXPECT_FALSE(folder.exists("missing.vkt"));
}

TEST(WindowsFiles, PathsWithEitherSeparatorAndReadOnlyFiles) {
  ScratchFolder folder;
  folder.write("sub/file.dat", "x");
  EXPECT_TRUE(files().isReadableFile("sub/file.dat"));
  EXPECT_TRUE(files().isReadableFile("sub\\file.dat"));
  EXPECT_FALSE(files().isReadableFile("sub/"));
  EXPECT_TRUE(files().isEnterableFolder("sub/"));
  EXPECT_FALSE(files().isEnterableFolder("sub/file.dat"));
  // A read-only file is neither removed nor replaced.
  ASSERT_TRUE(SetFileAttributesA("sub\\file.dat", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(files().removeFile("sub/file.dat"));
  EXPECT_FALSE(files().stage("sub/file.dat", false));
  EXPECT_EQ(folder.read("sub/file.dat"), "x");
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/file.dat"}));
}

// Device names would reach the console, a serial port or nothing at all:
// every file operation refuses them before the system sees them.
TEST(WindowsFiles, NamesOfDevicesAreRefusedBeforeAnyOpen) {
  ScratchFolder folder;
  for (const std::string name :
       {"con", "CONOUT$", "conin$.vkt", "nul.txt", "aux", "com1.dat", "sub/lpt1.x", "Nul"}) {
    EXPECT_FALSE(files().isReadableFile(name)) << name;
    EXPECT_FALSE(files().isPresentFile(name)) << name;
    EXPECT_FALSE(files().isEnterableFolder(name)) << name;
    EXPECT_FALSE(files().makeFolder(name)) << name;
    EXPECT_FALSE(files().removeFile(name)) << name;
    EXPECT_FALSE(files().openForReading(name)) << name;
    EXPECT_FALSE(files().openRegularFile(name)) << name;
    EXPECT_FALSE(files().stage(name, false)) << name;
    EXPECT_FALSE(files().stage(name, true)) << name;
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
  std::unique_ptr<StagedFile> file = staged("data/target.dat", "new bytes");
  ASSERT_TRUE(file);
  const std::string temporary =
      "data/target.dat.vived-tmp-" + std::to_string(GetCurrentProcessId()) + "-";
  const std::vector<std::string> during = folder.tree();
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(during[1], "data/target.dat");
  EXPECT_EQ(during[2].substr(0, temporary.size()), temporary);
  // Others can read the old bytes meanwhile.
  EXPECT_EQ(folder.read("data/target.dat"), "old");
  ASSERT_EQ(file->commit(), CommitResult::committed);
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
  std::unique_ptr<StagedFile> file = staged("busy.dat", "new");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->commit(), CommitResult::failed);
  CloseHandle(holder);
  EXPECT_EQ(folder.read("busy.dat"), "old");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"busy.dat"});
}

TEST(WindowsReplacement, NewFileReplacesATargetThatAppearedMeanwhile) {
  ScratchFolder folder;
  std::unique_ptr<StagedFile> late = staged("late.dat", "mine");
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->replacesExisting());
  folder.write("late.dat", "someone else's");
  ASSERT_EQ(late->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read("late.dat"), "mine");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{"late.dat"});
}

TEST(WindowsReplacement, ReadOnlyTargetSeenMissingIsRefusedOnCommit) {
  ScratchFolder folder;
  folder.write("locked.dat", "old");
  ASSERT_TRUE(SetFileAttributesA("locked.dat", FILE_ATTRIBUTE_READONLY));
  std::unique_ptr<StagedFile> file = staged("locked.dat", "new", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->commit(), CommitResult::targetRefused);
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
  std::unique_ptr<StagedFile> file = staged(name, "new");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->commit(), CommitResult::committed);
  EXPECT_EQ(folder.read(name), "new");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{name});
}

// The journal records a new file's identity before its commit, so that an
// undo after a kill in between tells the add-on's file: it must be the one
// the file has once in place, for a file committed while still open (as new
// files are) and for one finished first (as replacements are).
TEST(WindowsReplacement, StagedIdentityIsTheOneTheFileHasInPlace) {
  ScratchFolder folder;
  folder.write("replaced.dat", "old");
  for (const bool finishFirst : {false, true}) {
    const std::string target = finishFirst ? "replaced.dat" : "new.dat";
    std::unique_ptr<StagedFile> file = staged(target, "the add-on's bytes");
    ASSERT_TRUE(file);
    if (finishFirst) {
      ASSERT_TRUE(file->finish());
    }
    const std::optional<FileIdentity> ahead = file->stagedIdentity();
    ASSERT_TRUE(ahead) << target;
    // Time enough for a write time taken on close to differ.
    Sleep(30);
    ASSERT_EQ(file->commit(), CommitResult::committed);
    const std::optional<FileIdentity> inPlace = fileIdentity(target);
    ASSERT_TRUE(inPlace);
    EXPECT_TRUE(inPlace->sameFile(*ahead)) << target;
    EXPECT_EQ(inPlace->size, 18);
  }
}

// Names of up to 255 UTF-16 units are legal whatever their UTF-8 length;
// the temporary name beside the target may pass a limit that the file
// system counts in bytes (under Wine, the host's 255), and must not make
// the name fail.
TEST(WindowsReplacement, LongNamesInAnyScriptAreCreatedAndReplaced) {
  ScratchFolder folder;
  auto repeated = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string alpha = "\xCE\xB1";         // one unit in two bytes
  const std::string face = "\xF0\x9F\x98\x80";  // two units in four bytes
  ASSERT_TRUE(files().makeFolder("grk"));
  for (const std::string& name : {repeated(alpha, 120) + ".txt", repeated(face, 60),
                                  repeated(alpha, 125) + ".txt", repeated("n", 250)}) {
    const std::string target = "grk/" + name;
    for (const char* bytes : {"first", "second"}) {
      std::unique_ptr<StagedFile> file = staged(target, bytes);
      ASSERT_TRUE(file) << name.size();
      ASSERT_EQ(file->commit(), CommitResult::committed) << name.size();
      std::unique_ptr<ReadableFile> reading = files().openForReading(target);
      ASSERT_TRUE(reading);
      char read[8] = {};
      EXPECT_EQ(std::string(read, static_cast<std::size_t>(reading->read(read, sizeof read))),
                bytes);
    }
  }
  EXPECT_EQ(folderNames("grk")->size(), 4u);
}

TEST(WindowsReplacement, CopyReportsReadAndWriteFailuresApart) {
  ScratchFolder folder;
  const std::string content(3 * 1024 * 1024 + 17, 'c');
  folder.write("source.bin", content);
  {
    std::unique_ptr<ReadableFile> source = files().openForReading("source.bin");
    ASSERT_TRUE(source);
    std::unique_ptr<StagedFile> file = files().stage("whole.bin", false);
    ASSERT_TRUE(file);
    std::vector<std::int64_t> reported;
    EXPECT_EQ(file->copyFrom(*source, static_cast<std::int64_t>(content.size()),
                             [&](std::int64_t done) { reported.push_back(done); }),
              CopyResult::copied);
    ASSERT_EQ(file->commit(), CommitResult::committed);
    EXPECT_EQ(folder.read("whole.bin"), content);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  }
  {
    std::unique_ptr<ReadableFile> source = files().openForReading("source.bin");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->seekTo(100));
    std::unique_ptr<StagedFile> file = files().stage("short.bin", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->copyFrom(*source, static_cast<std::int64_t>(content.size())),
              CopyResult::readFailed);
  }
  {
    testing::FaultyFileSystem faulty(files(), {.writesFailAfter = 2 * 1024 * 1024});
    FileSystem& full = faulty;
    std::unique_ptr<ReadableFile> source = full.openForReading("source.bin");
    ASSERT_TRUE(source);
    std::unique_ptr<StagedFile> file = full.stage("unwritten.bin", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->copyFrom(*source, static_cast<std::int64_t>(content.size())),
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
        std::unique_ptr<StagedFile> batched = staged("batched.dat", "new");
        if (!batched || !batched->finish()) std::exit(1);
        std::unique_ptr<StagedFile> file = staged("target.dat", "partial");
        std::unique_ptr<StagedFile> fresh = staged("new.dat", "partial");
        if (!file || !fresh) std::exit(1);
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

// --- Extended-length paths -----------------------------------------------------

TEST(WindowsLongPaths, PathsTakeTheExtendedFormFromTheGivenFolder) {
  struct Case {
    const char* base;
    const char* path;
    std::optional<std::string> extended;
  };
  const Case cases[] = {
      {"C:\\Games\\Tarn", "data/maps/a.dat", "\\\\?\\C:\\Games\\Tarn\\data\\maps\\a.dat"},
      {"C:\\Games\\Tarn\\", "data\\\\maps//a.dat", "\\\\?\\C:\\Games\\Tarn\\data\\maps\\a.dat"},
      {"C:\\Games\\Tarn", "./data/../x/./y", "\\\\?\\C:\\Games\\Tarn\\x\\y"},
      {"C:\\Games", "../../../up", "\\\\?\\C:\\up"},
      {"C:\\Games", ".", "\\\\?\\C:\\Games"},
      {"C:\\Games", "sub/", "\\\\?\\C:\\Games\\sub\\"},
      {"C:\\", "", "\\\\?\\C:\\"},
      {"C:\\Games", "D:/other/file", "\\\\?\\D:\\other\\file"},
      {"C:\\Games", "/root/file", "\\\\?\\C:\\root\\file"},
      {"\\\\server\\share\\games", "a/b", "\\\\?\\UNC\\server\\share\\games\\a\\b"},
      {"\\\\server\\share", "../../a", "\\\\?\\UNC\\server\\share\\a"},
      {"C:\\Games", "\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"C:\\Games", "\\\\?\\C:\\as\\given/..", "\\\\?\\C:\\as\\given/.."},
      // A drive's own working folder is not this one's.
      {"C:\\Games", "D:relative", std::nullopt},
      {"relative", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.base, c.path), c.extended) << c.base << " + " << c.path;
  }
}

TEST(WindowsLongPaths, LimitsCountUtf16Units) {
  const std::string greek = "\xCE\xB1";         // one unit in two bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // two units in four bytes
  auto repeated = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  EXPECT_EQ(utf16Length(greek + clef + "a"), 4u);
  EXPECT_TRUE(fitsWindowsLimits("C:\\" + repeated(greek, 255)));
  EXPECT_FALSE(fitsWindowsLimits("C:\\" + repeated(greek, 256) + "\\x"));
  EXPECT_TRUE(fitsWindowsLimits("a/" + repeated(clef, 127) + "b"));
  EXPECT_FALSE(fitsWindowsLimits("a/" + repeated(clef, 128)));
  std::string deep = "\\\\?\\C:";
  while (deep.size() < kLongestPathUnits - 200) deep += "\\" + std::string(200, 'd');
  EXPECT_TRUE(fitsWindowsLimits(deep));
  EXPECT_FALSE(fitsWindowsLimits(deep + "\\" + std::string(200, 'd')));
}

// A tree past the 260 characters of the ANSI functions, named in three
// scripts, made, read, listed and removed through the platform layer.
TEST(WindowsLongPaths, FilesPastTheOldLimitWithNamesInAnyScript) {
  ScratchFolder folder;
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";     // Ελλάδα
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const std::string cjk = "\xE5\x9C\xB0\xE5\x9B\xBE";                               // 地图
  std::vector<std::string> folders;
  std::string path;
  for (int level = 0; level < 6; ++level) {
    path += (path.empty() ? "" : "/") + greek + std::string(50, 'x') + std::to_string(level);
    folders.push_back(path);
    ASSERT_TRUE(files().makeFolder(path)) << level;
  }
  const std::string file = path + "/" + cyrillic + cjk + ".dat";
  ASSERT_GT(folder.path().string().size() + file.size(), 300u);
  std::unique_ptr<StagedFile> staging = staged(file, "far");
  ASSERT_TRUE(staging);
  ASSERT_EQ(staging->commit(), CommitResult::committed);
  EXPECT_TRUE(files().isPresentFile(file));
  std::unique_ptr<ReadableFile> reading = files().openForReading(file);
  ASSERT_TRUE(reading);
  char bytes[8] = {};
  EXPECT_EQ(reading->read(bytes, sizeof bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), "far");
  reading.reset();
  EXPECT_EQ(entryKind(file), EntryKind::file);
  EXPECT_EQ(folderNames(path), (std::vector<std::string>{cyrillic + cjk + ".dat"}));
  // A name longer than one folder entry takes is refused before any byte.
  Status why;
  EXPECT_FALSE(files().stage(path + "/" + std::string(256, 'n'), true, &why));
  EXPECT_FALSE(files().stage(path + "/" + std::string(128, 'n') + greek + std::string(127, 'n'),
                             true, &why));
  EXPECT_EQ(folderNames(path)->size(), 1u);
  EXPECT_TRUE(files().removeFile(file));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) EXPECT_TRUE(removeEmptyFolder(*it));
  EXPECT_EQ(folder.tree(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vived::platform
