// POSIX implementation of the journal's file-system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/journal_fs.h"
#include "platform/name_resolver.h"
#include "platform/posix_folder.h"
#include "platform/posix_identity.h"

namespace vived::platform {
namespace {

// The folder that holds path, in the game folder in use.
At folderOf(const std::string& path) {
  // "sub/new.txt" gives "sub" and "new.txt" gives ".". For "/new.txt" the slash is at 0, and
  // keeping at least one character gives "/" rather than an empty path.
  const At place = atInUse(path);
  const std::size_t slash = place.path.find_last_of('/');
  if (slash == std::string::npos) return {place.folder, "."};
  return {place.folder, place.path.substr(0, std::max<std::size_t>(slash, 1))};
}

bool statAt(const At& place, struct stat& status, int flags = AT_SYMLINK_NOFOLLOW) {
  return fstatat(place.folder, place.name(), &status, flags) == 0;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes early for callers that need the result, which the destructor drops. fd_ is cleared
  // first, so that the destructor does not close the same number again after it may have been
  // given to another file.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write() may take fewer bytes than offered: of 10 bytes it may take 4, and the next round offers
// the other 6. A signal before any byte was taken only repeats the call. On failure, the bytes
// already written stay in the file.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

EntryKind entryKind(const std::string& path) {
  struct stat status;
  // Any failure to look counts as missing, also one for lack of rights. A symbolic link is not
  // followed and ends up as other, whatever it leads to.
  if (!statAt(atInUse(path), status)) return EntryKind::missing;
  if (S_ISREG(status.st_mode)) return EntryKind::file;
  if (S_ISDIR(status.st_mode)) return EntryKind::folder;
  return EntryKind::other;
}

bool isLink(const std::string& path) {
  struct stat status;
  return statAt(atInUse(path), status) && S_ISLNK(status.st_mode);
}

std::optional<std::string> readLink(const std::string& path) {
  const At place = atInUse(path);
  struct stat status;
  if (!statAt(place, status) || !S_ISLNK(status.st_mode)) return std::nullopt;
  // The size lstat gives may be short (some file systems give 0): grown
  // until the text fits with room to spare, which shows it was all read.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(place.folder, place.name(), text.data(), text.size());
    if (got < 0) return std::nullopt;
    // A text that just fills the buffer may have been cut, so only a shorter one is accepted. With
    // a size given as 0 and a text of 5 bytes, the buffer grows 1, 2, 4, 8 and the last read is
    // taken.
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

bool makeLink(const std::string& text, const std::string& path) {
  const At place = atInUse(path);
  return ::symlinkat(text.c_str(), place.folder, place.name()) == 0;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat status;
  if (!statAt(atInUse(path), status) || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return identityOf(status);
}

bool hasOtherNames(const std::string& path) {
  struct stat status;
  // Folders are left out because their link count can exceed 1 without a second name.
  return statAt(atInUse(path), status) && S_ISREG(status.st_mode) && status.st_nlink > 1;
}

LinkResult hardLink(const std::string& existing, const std::string& link) {
  const At from = atInUse(existing);
  const At to = atInUse(link);
  // Without AT_SYMLINK_FOLLOW, a symbolic link at existing gets the second name itself, not the
  // file it leads to.
  if (::linkat(from.folder, from.name(), to.folder, to.name(), 0) == 0) return LinkResult::linked;
  // vfat and the like answer EPERM; some network file systems ENOTSUP; a
  // folder that leads to another file system EXDEV.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK ||
      errno == EXDEV) {
    return LinkResult::noHardLinks;
  }
  return LinkResult::failed;
}

bool isProtectedFile(const std::string&) {
  return false;
}

// Makes the new file, copies the bytes, sets the times, flushes and closes, in that order. True
// means that every step worked; once the new file is made, a failure in a later step removes it
// again.
bool copyFileDurably(const std::string& from, const std::string& to) {
  const At source = atInUse(from);
  Descriptor in(::openat(source.folder, source.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return false;
  struct stat status;
  if (fstat(in.get(), &status) != 0) return false;
  const At target = atInUse(to);
  // O_EXCL makes this fail when the name is taken, and the return below then leaves the existing
  // file alone. Only the permission bits are passed on, and the process's umask may clear some of
  // them.
  Descriptor out(::openat(target.folder, target.name(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          status.st_mode & 0777));
  if (out.get() < 0) return false;
  std::vector<char> buffer(256 * 1024);
  bool copied = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes is the end of the file, a negative count a read error.
      copied = n == 0;
      break;
    }
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      copied = false;
      break;
    }
  }
  // The copy keeps the original's write time, so that it is recognised as
  // the same version later.
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  // The times are set after the last write, which would change them again, and before fsync(), so
  // that they are flushed along with the bytes.
  copied = copied && futimens(out.get(), times) == 0 && fsync(out.get()) == 0;
  // close() stands first so that it runs even when copying failed; its own error also makes the
  // copy a failure.
  copied = out.close() && copied;
  // Reached only after O_EXCL made the file, so a file that was there before is not removed by a
  // failed copy.
  if (!copied) ::unlinkat(target.folder, target.name(), 0);
  return copied;
}

bool renameOver(const std::string& from, const std::string& to) {
  const At source = atInUse(from);
  const At target = atInUse(to);
  // The system replaces the name in one step, but only within one file system; across two it fails
  // and this gives false.
  return ::renameat(source.folder, source.name(), target.folder, target.name()) == 0;
}

bool syncFile(const std::string& path) {
  const At place = atInUse(path);
  // O_NONBLOCK keeps the open from waiting for a writer when path is a named pipe. Read access is
  // enough, since fsync() flushes the file's data whichever descriptor wrote it.
  Descriptor fd(::openat(place.folder, place.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

bool syncFolderOf(const std::string& path) {
  const At folder = folderOf(path);
  Descriptor fd(::openat(folder.folder, folder.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Some file systems cannot flush a folder; their names are then as durable
  // as they can be made.
  return fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

bool makeHiddenFolder(const std::string& path) {
  const At place = atInUse(path);
  // Making the folder first and asking afterwards leaves no gap between a check and the call.
  // EEXIST also comes for a file or a link, so entryKind() decides; a link to a folder does not
  // count.
  if (::mkdirat(place.folder, place.name(), 0777) == 0) return true;
  return errno == EEXIST && entryKind(path) == EntryKind::folder;
}

bool removeEmptyFolder(const std::string& path) {
  const At place = atInUse(path);
  // AT_REMOVEDIR has the system itself refuse a folder that still holds names. One already gone
  // counts as removed.
  return ::unlinkat(place.folder, place.name(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool removeOwnFile(const std::string& path) {
  const At place = atInUse(path);
  return ::unlinkat(place.folder, place.name(), 0) == 0 || errno == ENOENT;
}

std::optional<std::vector<std::string>> folderNames(const std::string& path) {
  const At place = atInUse(path);
  const int fd = ::openat(place.folder, place.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (folder == nullptr) {
    // The descriptor passes to the stream only when fdopendir() succeeds.
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

bool folderIsWritable(const std::string& path) {
  const At place = atInUse(path);
  // Making a file in a folder takes both rights: to write to it and to search it.
  return ::faccessat(place.folder, place.name(), W_OK | X_OK, 0) == 0;
}

bool canHoldName(const std::string&) {
  return true;
}

bool namesIgnoreCase() {
  return false;
}

std::string spelledOnDisk(const std::string& path) {
  return NameResolver(systemNameLookup(sharedGameFolderInUse())).resolve(path);
}

bool batchCommitFlushesFileSystem() {
  return true;
}

namespace {

// Holds the lock by holding its descriptor: closing that releases the lock, so it lasts as long as
// this object.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

// A lock on the first byte, owned by the open file rather than the process,
// so that no other descriptor of the same file closed elsewhere drops it.
// Wine keeps a Windows program's byte-range locks as record locks of the
// same kind, and the two exclude each other.
int lockFirstByte(int fd, bool wait) {
  // The zeroed start matters: the F_OFD_ commands require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    // A signal can interrupt the wait, which then starts over; any other error goes back to the
    // caller as its errno value, 0 meaning that the lock is held.
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait, LockOutcome& outcome) {
  const At place = atInUse(path);
  const int fd =
      ::openat(place.folder, place.name(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // O_NOFOLLOW turns a link at path into ELOOP, and a folder cannot be opened for writing, which
    // gives EISDIR.
    outcome = errno == ELOOP || errno == EISDIR ? LockOutcome::refused : LockOutcome::failed;
    return nullptr;
  }
  // Owns the descriptor from here on, so the failing returns below close it too.
  auto lock = std::make_unique<PosixFileLock>(fd);
  struct stat status = {};
  // Asks the open descriptor rather than the path, so the answer is about the very file that gets
  // locked, even if the name is changed meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    outcome = LockOutcome::refused;
    return nullptr;
  }
  const int error = lockFirstByte(fd, wait);
  if (error == 0) {
    outcome = LockOutcome::held;
    return lock;
  }
  // A lock held elsewhere may be reported as either of these two errors when not waiting.
  outcome = error == EAGAIN || error == EACCES ? LockOutcome::busy : LockOutcome::failed;
  return nullptr;
}

namespace {

// Relies on openAppendOnly() opening the descriptor with O_APPEND, which puts each write at the
// file's current end. A failed append may leave part of its record behind.
class PosixAppendOnlyFile final : public AppendOnlyFile {
 public:
  explicit PosixAppendOnlyFile(int fd) : fd_(fd) {}
  ~PosixAppendOnlyFile() override { ::close(fd_); }
  PosixAppendOnlyFile(const PosixAppendOnlyFile&) = delete;
  PosixAppendOnlyFile& operator=(const PosixAppendOnlyFile&) = delete;

  bool append(std::string_view record) override {
    return writeAll(fd_, record.data(), record.size());
  }
  // No seek is needed after this: with O_APPEND the next record starts at the new end, byte 0.
  bool clear() override { return ftruncate(fd_, 0) == 0; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path) {
  const At place = atInUse(path);
  const int fd = ::openat(place.folder, place.name(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixAppendOnlyFile>(fd);
}

}  // namespace vived::platform
