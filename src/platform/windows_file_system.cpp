// The file system on Windows. Paths are UTF-8 and go to the wide functions
// in the extended-length form (windows_text.h), so they may be longer than
// the 260 characters of the ANSI functions.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "common/windows_names.h"
#include "platform/file_system.h"
#include "platform/file_system_common.h"
#include "platform/file_system_layer.h"
#include "platform/game_folder.h"
#include "platform/journal_fs.h"
#include "platform/long_path.h"
#include "platform/system_journal_calls.h"
#include "platform/windows_identity.h"
#include "platform/windows_interrupt.h"
#include "platform/windows_text.h"

namespace vived::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status systemError(DWORD error = GetLastError()) {
  wchar_t text[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, 512, nullptr);
  std::string reason = windows::fromWide(std::wstring_view(text, length));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return Status::failure(static_cast<int>(error), reason);
}

Status okOrError(bool ok) {
  return ok ? Status::success() : systemError();
}

// A name that Windows reserves opens a device (the console, a serial port)
// or another file than the one named; it is refused before any call sees it.
bool reachesDevice(const std::string& path) {
  return hasReservedWindowsComponent(path);
}

Status deviceRefused() {
  return systemError(ERROR_ACCESS_DENIED);
}

// --- Reading ----------------------------------------------------------------

constexpr std::size_t kLargestTransfer = 1u << 30;

DWORD transferSize(std::size_t size) {
  return static_cast<DWORD>(std::min(size, kLargestTransfer));
}

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE file) : file_(file) {}
  ~WindowsReadableFile() override { CloseHandle(file_); }
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;

  HANDLE handle() const { return file_; }

  std::int64_t read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    if (!ReadFile(file_, buffer, transferSize(size), &got, nullptr)) return -1;
    return got;
  }
  bool seekTo(std::int64_t offset) override {
    LARGE_INTEGER move;
    move.QuadPart = offset;
    return SetFilePointerEx(file_, move, nullptr, FILE_BEGIN) != 0;
  }
  std::int64_t size() const override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) return -1;
    return size.QuadPart;
  }
  std::int64_t position() const override {
    LARGE_INTEGER none;
    none.QuadPart = 0;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file_, none, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
  }

 private:
  HANDLE file_;
};

// --- Staged files -----------------------------------------------------------

std::wstring wide(const std::string& native) {
  return windows::systemPath(native);
}

// What a replaced file keeps of its attributes. Read-only targets are
// refused, and the archive bit marks the new content as not backed up.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The length of the path once made absolute, in UTF-16 units.
std::size_t fullLength(const std::string& native) {
  return utf16Length(windows::extendedPath(native));
}

bool fitsInOneName(const std::string& native, std::size_t baseLength, std::size_t added) {
  const std::size_t baseUnits =
      utf16Length(std::string_view(native).substr(native.size() - baseLength));
  return baseUnits + added <= kLongestNameUnits && fullLength(native) + added <= kLongestPathUnits;
}

bool neverFits(const std::string&, std::size_t, std::size_t) {
  return false;
}

// Whether the last component of native is a name that Windows can hold:
// only then is a refused temporary name beside it tried again elsewhere.
bool isLegalName(const std::string& native) {
  const std::string name = native.substr(native.find_last_of('\\') + 1);
  return name.find(':') == std::string::npos && canHoldName(name);
}

// Beside the target where the name fits, or in the target's folder under a
// short name of its own (onlyShort, or where it does not).
std::string temporaryNameFor(const std::string& native, unsigned counter, bool onlyShort) {
  return common::temporaryNameFor(native, "\\:", GetCurrentProcessId(), counter,
                                  onlyShort ? neverFits : fitsInOneName);
}

// A name under which no file can be made: a component longer than the file
// system allows, or a path past the longest the system takes. Found out
// only on commit otherwise, after all the bytes were written.
bool nameCannotTakeAFile(const std::string& native) {
  return !fitsWindowsLimits(windows::extendedPath(native));
}

bool canBeRenamed(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return true;
}

// Renames temporary over target. An existing target is replaced the way
// the system's own replace call does it, which keeps the target's
// attributes and security descriptor; where that call fails, a plain rename
// replaces it all the same.
bool putInPlace(const std::string& temporary, const std::string& target, bool existing) {
  const std::wstring from = wide(temporary);
  const std::wstring to = wide(target);
  // A target held open by someone who does not share its deletion cannot
  // be replaced; asked first, since Wine's replace call then leaves a
  // temporary file of its own behind beside an absolute target.
  if (existing && !canBeRenamed(to)) return false;
  if (existing && ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr)) {
    return true;
  }
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, transferSize(size), &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The attributes that a replacement of an existing target takes over, or
// none when the target cannot be opened for writing as it stands (a folder, a
// read-only file).
std::optional<DWORD> replaceableAttributes(const std::string& native, DWORD attributes) {
  // Asked outright, since an administrator may open a read-only file for
  // writing all the same.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return std::nullopt;
  HANDLE probe = CreateFileW(wide(native).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return std::nullopt;
  CloseHandle(probe);
  return attributes & kKeptAttributes;
}

void keepAttributes(const std::string& temporary, const std::optional<DWORD>& kept) {
  if (kept && *kept != 0)
    SetFileAttributesW(wide(temporary).c_str(), *kept | FILE_ATTRIBUTE_ARCHIVE);
}

// A new file whose target is there after all (it appeared meanwhile, or the
// caller saw none it could read) replaces it as a file opened over an
// existing target would, unless it cannot be opened for writing.
bool takeOverTarget(const std::string& target, const std::string& temporary,
                    std::optional<DWORD>& kept) {
  const DWORD attributes = GetFileAttributesW(wide(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // still a new file
  kept = replaceableAttributes(target, attributes);
  if (!kept) return false;
  keepAttributes(temporary, kept);
  return true;
}

// A file that replaces another reaches the disk before it is renamed, so
// that after a crash the target holds either its old or its new bytes.
bool closeFile(HANDLE file, bool flush) {
  const bool flushed = !flush || FlushFileBuffers(file) != 0;
  return CloseHandle(file) != 0 && flushed;
}

void remember(const std::string& temporary) {
  windows::InterruptLock lock;
  common::pendingTemporaries().remember(temporary.c_str());
}

void forget(const std::string& temporary) {
  windows::InterruptLock lock;
  common::pendingTemporaries().forget(temporary.c_str());
}

constexpr std::size_t kCopyBuffer = 1024 * 1024;

// Windows has no files without a name: a new file, too, is written under a
// temporary name, and any target it finds on commit is checked then.
class WindowsStagedFile final : public StagedFile {
 public:
  WindowsStagedFile(std::string target, std::string native)
      : target_(std::move(target)), native_(std::move(native)) {}
  ~WindowsStagedFile() override { discard(); }
  WindowsStagedFile(const WindowsStagedFile&) = delete;
  WindowsStagedFile& operator=(const WindowsStagedFile&) = delete;

  Status open(bool targetSeenMissing) {
    if (nameCannotTakeAFile(native_)) return systemError(ERROR_FILENAME_EXCED_RANGE);
    if (!targetSeenMissing) {
      const DWORD attributes = GetFileAttributesW(wide(native_).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        kept_ = replaceableAttributes(native_, attributes);
        if (!kept_) return systemError(ERROR_ACCESS_DENIED);
      }
    }
    return openNamed();
  }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return kept_.has_value(); }

  Status write(const char* data, std::size_t size) override {
    return okOrError(writeAll(file_, data, size));
  }

  // Through user space, where reads and writes fail apart.
  CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                      const CopyProgress& progress) override {
    return copyThroughBuffer(source, *this, count, progress, kCopyBuffer);
  }

  // Windows flushes a whole volume only for administrators, so each file of
  // a batch is flushed as it is finished and the batch has nothing left to
  // flush.
  Status finish() override {
    if (file_ == INVALID_HANDLE_VALUE) return systemError(ERROR_INVALID_HANDLE);
    const bool closed = closeFile(file_, replacesExisting());
    const Status status = okOrError(closed);
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) {
      discard();
      return status;
    }
    finished_ = true;
    return status;
  }

  CommitResult commit() override {
    if (file_ == INVALID_HANDLE_VALUE && !finished_) return CommitResult::failed;
    bool ready = true;
    if (file_ != INVALID_HANDLE_VALUE && !replacesExisting() &&
        !takeOverTarget(native_, temporary_, kept_)) {
      discard();
      return CommitResult::targetRefused;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
      ready = closeFile(file_, replacesExisting());
      file_ = INVALID_HANDLE_VALUE;
    }
    finished_ = false;
    if (ready && putInPlace(temporary_, native_, replacesExisting())) {
      forget(temporary_);
      temporary_.clear();
      return CommitResult::committed;
    }
    discard();
    return CommitResult::failed;
  }

  // The file keeps its number and write time through the rename. A file
  // still open (a new file, committed without finish()) has its write time
  // set to what it is now, which the system then no longer moves for this
  // handle, not even as it is closed.
  std::optional<FileIdentity> stagedIdentity() const override {
    if (temporary_.empty()) return std::nullopt;
    if (file_ == INVALID_HANDLE_VALUE) {
      return finished_ ? fileIdentity(temporary_) : std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file_, &info) ||
        !SetFileTime(file_, nullptr, nullptr, &info.ftLastWriteTime)) {
      return std::nullopt;
    }
    return identityOf(info);
  }

  void discard() override {
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    finished_ = false;
    if (!temporary_.empty()) {
      DeleteFileW(wide(temporary_).c_str());
      forget(temporary_);
      temporary_.clear();
    }
  }

 private:
  Status openNamed() {
    static unsigned counter = 0;
    finished_ = false;
    bool onlyShort = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = temporaryNameFor(native_, counter++, onlyShort);
      // Known to the interrupt handler before the file exists.
      remember(temporary_);
      HANDLE file =
          CreateFileW(wide(temporary_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        forget(temporary_);
        const bool besideTarget = temporary_.starts_with(native_ + ".");
        temporary_.clear();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        // The name beside the target may pass a limit that the file system
        // counts otherwise than Windows (in bytes, as a Linux host under
        // Wine or a network share does); the target's own name is legal.
        if (besideTarget && !onlyShort && isLegalName(native_)) {
          onlyShort = true;
          continue;
        }
        return systemError(error);
      }
      file_ = file;
      keepAttributes(temporary_, kept_);
      return Status::success();
    }
    return systemError(ERROR_FILE_EXISTS);
  }

  std::string target_;
  std::string native_;
  std::string temporary_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool finished_ = false;
  std::optional<DWORD> kept_;  // set when the target exists
};

// A file that the interrupt handler removes while this lives.
class PendingRemoval final : public InterruptionGuard {
 public:
  explicit PendingRemoval(std::string native) : native_(std::move(native)) { remember(native_); }
  ~PendingRemoval() override { forget(native_); }
  PendingRemoval(const PendingRemoval&) = delete;
  PendingRemoval& operator=(const PendingRemoval&) = delete;

 private:
  const std::string native_;
};

// --- The file system ----------------------------------------------------------

class WindowsFileSystem final : public common::SystemJournalCalls {
 public:
  // Paths are made whole from the folder's name, so that staged files are
  // committed in it from any thread.
  explicit WindowsFileSystem(std::shared_ptr<const GameFolder> folder)
      : SystemJournalCalls(folder), folder_(std::move(folder)) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    if (reachesDevice(path)) {
      if (why != nullptr) *why = deviceRefused();
      return nullptr;
    }
    // Others may go on writing, shortening or removing the file meanwhile.
    HANDLE file = CreateFileW(wide(native(path)).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {  // also every folder
      if (why != nullptr) *why = systemError();
      return nullptr;
    }
    return std::make_unique<WindowsReadableFile>(file);
  }

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    if (reachesDevice(target)) {
      if (why != nullptr) *why = deviceRefused();
      return nullptr;
    }
    return common::opened(std::make_unique<WindowsStagedFile>(target, native(target)),
                          targetSeenMissing, why);
  }

  // Each file was flushed as it was finished.
  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    return commitEach(files);
  }

  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    std::unique_ptr<ReadableFile> file = openForReading(path, why);
    if (file == nullptr) return nullptr;
    if (GetFileType(static_cast<WindowsReadableFile&>(*file).handle()) == FILE_TYPE_DISK) {
      return file;
    }
    if (why != nullptr) *why = deviceRefused();
    return nullptr;
  }

  bool isReadableFile(const std::string& path) override {
    if (reachesDevice(path)) return false;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    HANDLE file = CreateFileW(wide(native(path)).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }

  bool isPresentFile(const std::string& path) override {
    if (reachesDevice(path)) return false;
    const DWORD attributes = GetFileAttributesW(wide(native(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool isEnterableFolder(const std::string& path) override {
    if (reachesDevice(path)) return false;
    const DWORD attributes = GetFileAttributesW(wide(native(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  Status makeFolder(const std::string& path) override {
    if (reachesDevice(path)) return deviceRefused();
    return okOrError(CreateDirectoryW(wide(native(path)).c_str(), nullptr) != 0);
  }

  Status removeFile(const std::string& path) override {
    if (reachesDevice(path)) return deviceRefused();
    const std::string file = native(path);
    const DWORD attributes = GetFileAttributesW(wide(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return systemError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return systemError(ERROR_ACCESS_DENIED);
    return okOrError(DeleteFileW(wide(file).c_str()) != 0);
  }

  // The stamp is checked here too, since Wine's DosDateTimeToFileTime takes
  // more than Windows' (it carries 30 February over into March).
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    if (reachesDevice(path)) return;
    HANDLE file = CreateFileW(wide(native(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME creation;
    FILETIME lastAccess;
    FILETIME lastWrite;
    const bool haveTimes = GetFileTime(file, &creation, &lastAccess, &lastWrite) != 0;
    FILETIME local;
    FILETIME universal;
    if (common::decodeDosStamp(dosDate) &&
        DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16),
                              static_cast<WORD>(dosDate & 0xFFFFu), &local) &&
        LocalFileTimeToFileTime(&local, &universal)) {
      SetFileTime(file, &universal, haveTimes ? &lastAccess : nullptr, &universal);
    }
    CloseHandle(file);
  }

  std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) override {
    return std::make_unique<PendingRemoval>(native(path));
  }

 private:
  std::string native(const std::string& path) const {
    // Win32 takes '/' and '\\' alike; '\\' is its own separator.
    return windows::extendedPath(folder_->fullName(), common::withSeparator(path, '\\'));
  }

  std::shared_ptr<const GameFolder> folder_;  // held while the file system lives
};

// The name of the entry in folder that name finds, as the folder spells it,
// or none. Names with wildcards are never looked up.
std::optional<std::string> entrySpelledOnDisk(const std::string& folder, std::string_view name) {
  if (name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
  WIN32_FIND_DATAW found;
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  HANDLE search = FindFirstFileW(wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  return windows::fromWide(found.cFileName);
}

// A relative path with every component that exists spelled as it is on disk;
// from the first that does not, as given.
std::string spelledOnDiskIn(const std::string& base, const std::string& path) {
  if (path.empty() || isPathSeparator(path.front()) || path.find(':') != std::string::npos) {
    return path;
  }
  std::string spelled;
  std::size_t start = 0;
  bool onDisk = true;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view name = std::string_view(path).substr(start, end - start);
    std::optional<std::string> found;
    if (onDisk && !name.empty() && name != "." && name != "..") {
      found =
          entrySpelledOnDisk(common::withSeparator(common::inFolder(base, spelled), '\\'), name);
      onDisk = found.has_value();
    }
    spelled += found ? *found : std::string(name);
    if (end == path.size()) break;
    spelled += path[end];
    start = end + 1;
  }
  return spelled;
}

// Windows finds names in any letter case, but a rename or a new link takes
// the case it is given. Files replaced or removed go by the names they have
// on disk, so that a replacement keeps the old file's name, as a file
// rewritten in place does, and a journal below records that name.
class SpellingAsOnDisk final : public FileSystemLayer {
 public:
  SpellingAsOnDisk(std::unique_ptr<FileSystem> inner, std::string folder)
      : FileSystemLayer(std::move(inner)), folder_(std::move(folder)) {}

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    return inner().stage(spelledOnDiskIn(folder_, target), targetSeenMissing, why);
  }
  Status removeFile(const std::string& path) override {
    return inner().removeFile(spelledOnDiskIn(folder_, path));
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<FileSystem> openFileSystem(const std::string& folder) {
  return openFileSystem(folder, [](std::unique_ptr<FileSystem> files) { return files; });
}

// Windows finds names in any letter case itself.
std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk) {
  return openFileSystem(folderFromInUse(folder), onDisk);
}

std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk,
                                           const NamesSeen&) {
  return openFileSystem(folder, onDisk);
}

std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk) {
  const std::string name = folder->fullName();
  return std::make_unique<SpellingAsOnDisk>(
      onDisk(std::make_unique<WindowsFileSystem>(std::move(folder))), name);
}

std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk, const NamesSeen&) {
  return openFileSystem(std::move(folder), onDisk);
}

}  // namespace vived::platform
