// Windows implementation of the journal's file-system calls.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/journal_fs.h"
#include "platform/windows_identity.h"
#include "platform/windows_text.h"

namespace vived::platform {
namespace {

// Paths are UTF-8; the wide functions take them in the extended-length form.
std::wstring nativeOf(const std::string& path) {
  return windows::systemPath(path);
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  // Takes ownership of the handle. INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is
  // accepted too, so a call's result can be passed straight in and checked afterwards with
  // isOpen().
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (isOpen()) CloseHandle(handle_);
  }
  // Two copies would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Opening succeeds only if the share mode also permits the access that handles already open hold,
// so a narrower mode would fail on a file some program is writing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// GetFileAttributesW describes a link itself, not its target. The folder test comes first, so a
// junction counts as a folder and only a link to a file becomes other; isLink() tells a junction
// from a plain folder.
EntryKind entryKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(nativeOf(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::other;
  return EntryKind::file;
}

bool isLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(nativeOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Links are rare in a Windows game folder and need rights a player seldom
// has: the journal keeps none, and deletes them as it always did.
std::optional<std::string> readLink(const std::string&) {
  return std::nullopt;
}

bool makeLink(const std::string&, const std::string&) {
  return false;
}

// An access of 0 asks for the metadata alone, which works even while another program holds the
// file without sharing it. A folder gives none: CreateFileW opens one only with
// FILE_FLAG_BACKUP_SEMANTICS.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
  Handle file(CreateFileW(nativeOf(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  // The order of the tests matters: info holds nothing until GetFileInformationByHandle has
  // succeeded.
  if (!file.isOpen() || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return std::nullopt;
  }
  return identityOf(info);
}

bool hasOtherNames(const std::string& path) {
  Handle file(CreateFileW(nativeOf(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  // The count includes the name given, so 1 means it is the only one and 2 means there is another.
  // A file that cannot be opened or queried also gives false.
  return file.isOpen() && GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1;
}

// CreateHardLinkW takes the new name first, the reverse of the order here.
LinkResult hardLink(const std::string& existing, const std::string& link) {
  if (CreateHardLinkW(nativeOf(link).c_str(), nativeOf(existing).c_str(), nullptr)) {
    return LinkResult::linked;
  }
  const DWORD error = GetLastError();
  // These errors mean that a hard link is not to be had for this file or between these places, as
  // opposed to a failure such as a name already taken, which gives failed.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_TOO_MANY_LINKS || error == ERROR_NOT_SAME_DEVICE) {
    return LinkResult::noHardLinks;
  }
  return LinkResult::failed;
}

// Folders are left out because Windows does not stop writing in a folder that carries the
// read-only attribute.
bool isProtectedFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(nativeOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The TRUE passed to CopyFileW makes it fail when the target exists, so nothing is overwritten,
// and the deletion after a failed sync is aimed at the copy made here, not at an earlier file.
bool copyFileDurably(const std::string& from, const std::string& to) {
  const std::wstring target = nativeOf(to);
  // CopyFile keeps the write time, so the copy is recognised as the same
  // version later.
  if (!CopyFileW(nativeOf(from).c_str(), target.c_str(), TRUE)) return false;
  if (syncFile(to)) return true;
  DeleteFileW(target.c_str());
  return false;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy and
// a delete.
bool renameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(nativeOf(from).c_str(), nativeOf(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool syncFile(const std::string& path) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  // OPEN_EXISTING makes a missing file a failure instead of creating an empty one.
  Handle file(CreateFileW(nativeOf(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.isOpen() && FlushFileBuffers(file.get()) != 0;
}

bool syncFolderOf(const std::string&) {
  // Windows keeps names durable with MOVEFILE_WRITE_THROUGH; folders cannot
  // be flushed on their own.
  return true;
}

bool makeHiddenFolder(const std::string& path) {
  const std::wstring native = nativeOf(path);
  // ERROR_ALREADY_EXISTS is also given when a plain file has the name, so the attributes read next
  // decide whether this is a usable folder.
  if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(native.c_str());
  // A junction or mount point may lead out of the game folder.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // Hiding is optional: the result is ignored and the folder is still reported as ready.
  // SetFileAttributesW replaces the whole set, so the present attributes are passed along.
  if (!(attributes & FILE_ATTRIBUTE_HIDDEN)) {
    SetFileAttributesW(native.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
  return true;
}

// A folder that is already gone counts as removed, so the call can be repeated. One that still
// holds something is left alone and gives false.
bool removeEmptyFolder(const std::string& path) {
  if (RemoveDirectoryW(nativeOf(path).c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool removeOwnFile(const std::string& path) {
  const std::wstring native = nativeOf(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // DeleteFile refuses a read-only file; a backup keeps the attribute of
  // the file it was made from.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Clears just the one bit: a file that is read-only and hidden stays hidden. Should this fail,
    // the deletion below fails too and reports it.
    SetFileAttributesW(native.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (DeleteFileW(native.c_str())) return true;
  // The file may have vanished since its attributes were read, which is the result wanted.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::optional<std::vector<std::string>> folderNames(const std::string& path) {
  WIN32_FIND_DATAW found;
  // The search already delivers the first entry, hence the do loop. A failed search gives none,
  // while a folder holding just "." and ".." gives an empty list.
  HANDLE search = FindFirstFileW((nativeOf(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::string name = windows::fromWide(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  // A search handle is closed with FindClose, not CloseHandle, so Handle cannot own it.
  FindClose(search);
  return names;
}

// Tries a real creation, since attributes do not show access rights. CREATE_NEW leaves an existing
// file untouched, and the probe is deleted when its handle closes on return.
bool folderIsWritable(const std::string& path) {
  const std::wstring probe = nativeOf(path) + L"\\.vived-probe";
  Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.isOpen();
}

bool canHoldName(const std::string& path) {
  // Separators and ':' pass, as a whole path such as "C:\saves" holds them. Without the cast, the
  // bytes of "é" (0xC3 0xA9) would be negative where char is signed and be taken for control
  // characters.
  return std::none_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>\"|?*").find(c) != std::string_view::npos;
  });
}

bool namesIgnoreCase() {
  return true;
}

std::string spelledOnDisk(const std::string& path) {
  return path;  // Windows finds names in any letter case itself
}

bool batchCommitFlushesFileSystem() {
  return false;
}

namespace {

// The lock lasts as long as this object: closing the handle makes the system release it, with no
// separate unlocking.
class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE file) : file_(file) {}
  ~WindowsFileLock() override { CloseHandle(file_); }
  WindowsFileLock(const WindowsFileLock&) = delete;
  WindowsFileLock& operator=(const WindowsFileLock&) = delete;

 private:
  HANDLE file_;
};

}  // namespace

// Sets outcome on every return, and gives an object only with held. The file is created when
// missing and is not deleted on release.
std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait, LockOutcome& outcome) {
  const std::wstring native = nativeOf(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    outcome = LockOutcome::refused;
    return nullptr;
  }
  // The reparse point itself is opened, never what it leads to, should one
  // appear between the look above and the opening.
  HANDLE file =
      CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outcome = LockOutcome::failed;
    return nullptr;
  }
  // Owns the handle before the checks, so each early return below closes it.
  auto lock = std::make_unique<WindowsFileLock>(file);
  BY_HANDLE_FILE_INFORMATION information = {};
  // Asks the open handle, whose answer concerns the very file to be locked, whatever the path
  // names by now.
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      GetFileType(file) != FILE_TYPE_DISK) {
    outcome = LockOutcome::refused;
    return nullptr;
  }
  // A zero offset and a length of 1. Windows allows locking past the end of a file, so an empty
  // one serves as well.
  OVERLAPPED first = {};  // the first byte
  // The handle is not opened for overlapped use, so without the immediate flag LockFileEx blocks
  // until the lock is free.
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file, flags, 0, 1, 0, &first)) {
    outcome = LockOutcome::held;
    return lock;
  }
  // Read before lock is destroyed, as closing the handle could change the last error.
  const DWORD error = GetLastError();
  outcome = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::busy
                                                                       : LockOutcome::failed;
  return nullptr;
}

namespace {

class WindowsAppendOnlyFile final : public AppendOnlyFile {
 public:
  explicit WindowsAppendOnlyFile(HANDLE file) : file_(file) {}
  ~WindowsAppendOnlyFile() override { CloseHandle(file_); }
  WindowsAppendOnlyFile(const WindowsAppendOnlyFile&) = delete;
  WindowsAppendOnlyFile& operator=(const WindowsAppendOnlyFile&) = delete;

  bool append(std::string_view record) override {
    // Moves to the end for each record, because a fresh handle starts at 0 and clear() returns
    // there. False does not mean that nothing was written: a short write counts as a failure.
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file_, end, nullptr, FILE_END)) return false;
    DWORD written = 0;
    return WriteFile(file_, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
           written == record.size();
  }
  bool clear() override {
    LARGE_INTEGER start = {};
    // SetEndOfFile cuts the file at the current position, so the move to the start must come
    // first.
    return SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path) {
  const std::wstring native = nativeOf(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return nullptr;
  }
  // FILE_SHARE_WRITE is left out, so no one else can open the file for writing while this object
  // lives; reading, renaming and deleting stay possible. OPEN_ALWAYS keeps existing records.
  HANDLE file = CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WindowsAppendOnlyFile>(file);
}

}  // namespace vived::platform
