// The file system on POSIX systems.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/case_resolving_file_system.h"
#include "platform/file_system.h"
#include "platform/file_system_common.h"
#include "platform/name_resolver.h"
#include "platform/platform.h"
#include "platform/posix_folder.h"
#include "platform/posix_identity.h"
#include "platform/system_journal_calls.h"

namespace vived::platform {
namespace {

Status systemError(int error = errno) {
  return Status::failure(error, std::strerror(error));
}

Status okOrError(bool ok) {
  return ok ? Status::success() : systemError();
}

// --- Reading ----------------------------------------------------------------

// Bytes read between two holes punched behind the read position.
constexpr std::int64_t kDropEvery = 8 * 1024 * 1024;

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override {
    ::close(fd_);
    if (dropFd_ >= 0) ::close(dropFd_);
  }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  std::int64_t read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) consumed(n);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  // Punching a hole needs a descriptor open for writing; the file is opened
  // again through /proc for it, while reads go on through the first one.
  void dropBytesOnceRead() override {
    if (dropFd_ >= 0) return;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    dropFd_ = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    droppedUpTo_ = at > 0 ? at : 0;
  }

  // After count bytes were read, here or by a copy inside the kernel. The
  // pages behind the read position are given back, dirty or not, so that a
  // copy written whole and then read adds no writeback of its own.
  void consumed(std::int64_t count) {
    if (dropFd_ < 0) return;
    sinceDrop_ += count;
    if (sinceDrop_ < kDropEvery) return;
    sinceDrop_ = 0;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    const off_t end = at - at % 4096;
    if (end <= droppedUpTo_) return;
    if (fallocate(dropFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, droppedUpTo_,
                  end - droppedUpTo_) == 0) {
      droppedUpTo_ = end;
    } else {
      ::close(dropFd_);  // not on this file system
      dropFd_ = -1;
    }
  }
  bool seekTo(std::int64_t offset) override {
    return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }
  std::int64_t size() const override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return -1;
    return status.st_size;
  }
  std::int64_t position() const override {
    return static_cast<std::int64_t>(lseek(fd_, 0, SEEK_CUR));
  }

  int fd() const { return fd_; }
  // The bytes of a file without a name that nobody writes any more.
  void markHandedOver() { handedOver_ = true; }
  bool handedOver() const { return handedOver_; }

 private:
  int fd_;
  bool handedOver_ = false;
  int dropFd_ = -1;  // open for writing, while bytes once read are dropped
  off_t droppedUpTo_ = 0;
  std::int64_t sinceDrop_ = 0;
};

// --- Folders ------------------------------------------------------------------

// A folder held open, so that the names in it are found without walking the
// whole path again for each of them.
class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder() { ::close(fd_); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Where a file goes: a name relative to its folder, held open, or, where the
// folder could not be opened, the whole path from the game folder.
struct Place {
  std::shared_ptr<const OpenFolder> folder;
  std::string name;
  int from = AT_FDCWD;  // what name is taken from when folder is none
  At folderAt;          // the folder as the path names it

  int folderFd() const { return folder ? folder->fd() : from; }
};

// The folders of the paths asked about, kept open, so that entries whose
// folders alternate (archives made by other tools list them so) do not open
// their folder again each time. Staged files share them, so each lives as
// long as the last of them.
class FolderCache {
 public:
  // Past this many, all are let go: descriptors stay well under the limit.
  static constexpr std::size_t kMostFolders = 256;

  Place placeOf(const GameFolder& game, const std::string& native) {
    At whole = at(game, native);
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) {
      return {nullptr, std::move(whole.path), whole.folder, at(game, std::string())};
    }
    std::string folderPath = native.substr(0, slash + 1);
    At folder = at(game, folderPath);
    auto found = held_.find(folderPath);
    if (found == held_.end()) {
      if (held_.size() >= kMostFolders) held_.clear();
      const int fd = ::openat(folder.folder, folder.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return {nullptr, std::move(whole.path), whole.folder, std::move(folder)};
      found = held_.emplace(folderPath, std::make_shared<const OpenFolder>(fd)).first;
    }
    return {found->second, native.substr(slash + 1), AT_FDCWD, std::move(folder)};
  }
  // After a folder was made or removed, a path may lead somewhere else.
  void forget() { held_.clear(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const OpenFolder>> held_;
};

// --- Staged files -----------------------------------------------------------

pid_t processId() {
  static const pid_t id = getpid();
  return id;
}

bool fitsInOneName(const std::string&, std::size_t baseLength, std::size_t added) {
  return baseLength + added <= NAME_MAX;
}

std::string temporaryNameFor(const std::string& native, unsigned counter) {
  return common::temporaryNameFor(native, "/", static_cast<std::uint64_t>(processId()), counter,
                                  fitsInOneName);
}

bool canLinkUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A file without a name in the target's folder: it gets its name only when it
// is linked on commit, so an interruption, even SIGKILL, leaves nothing. -1
// where the system or the file system cannot, with errno set.
int openUnnamed(const Place& place) {
  if (!canLinkUnnamedFiles()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (place.folder)
    return ::openat(place.folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  return ::openat(place.folderAt.folder, place.folderAt.name(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                  0666);
}

// Linking the descriptor itself needs a privilege most users lack; then the
// link goes through /proc, where the process may always name its files.
bool linkUnnamedAt(int fd, int folderFd, const std::string& name) {
  static std::atomic<bool> emptyPathAllowed{true};
  const bool tried = emptyPathAllowed;
  if (tried) {
    if (linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const bool linked =
      linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // Refused without the privilege (ENOENT), where /proc could: not tried again.
  if (tried && linked) emptyPathAllowed = false;
  return linked;
}

// The mode bits of a target that a replacement may take over, or none when
// the target cannot be opened for writing as it stands (a folder, a
// read-only file).
std::optional<mode_t> replaceableMode(const At& target, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  int probe = ::openat(target.folder, target.name(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return std::nullopt;
  ::close(probe);
  return static_cast<mode_t>(status.st_mode & 07777);
}

// Copies the extended attributes of target (POSIX ACLs and user.* among
// them) to fd, each as far as the file system and the user allow.
void copyExtendedAttributes(const std::string& target, int fd) {
  ssize_t size = listxattr(target.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = listxattr(target.c_str(), names.data(), names.size());
  if (size <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);
       at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t length = getxattr(target.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = getxattr(target.c_str(), name, value.data(), value.size());
    if (length >= 0) fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

// What a replacement takes over from the file it replaces, besides its
// mode: its owner and group, as far as this user may set them, and its
// extended attributes. The mode is set after this, since a change of owner
// may clear set-id bits. The attributes are read by the target's whole
// path, which is all those calls take.
void keepOwnerAndAttributes(int fd, const At& target, const std::string& wholeTarget) {
  struct stat status;
  if (fstatat(target.folder, target.name(), &status, 0) == 0 &&
      fchown(fd, status.st_uid, status.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
    // Neither is allowed: the file stays the user's.
  }
  copyExtendedAttributes(wholeTarget, fd);
}

// A name under which no file can be made: too long for the file system, or
// taken by a link that leads nowhere. An unnamed file would only find out
// when it is linked, after all its bytes were written.
bool nameCannotTakeAFile(const At& target) {
  struct stat status;
  if (fstatat(target.folder, target.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENAMETOOLONG;
  }
  return S_ISLNK(status.st_mode) && fstatat(target.folder, target.name(), &status, 0) != 0;
}

// A file open again, with a position of its own, through /proc, which also
// reaches a file without a name.
int reopen(int fd, int access) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), access | O_CLOEXEC | O_NOCTTY);
}

// Whether two open files are on the same mount, so that a link made of one
// beside the other is allowed.
bool onOneMount(int first, int second) {
  struct statx one;
  struct statx other;
  if (statx(first, "", AT_EMPTY_PATH, STATX_MNT_ID, &one) != 0 ||
      statx(second, "", AT_EMPTY_PATH, STATX_MNT_ID, &other) != 0) {
    return false;
  }
  return (one.stx_mask & STATX_MNT_ID) != 0 && (other.stx_mask & STATX_MNT_ID) != 0 &&
         one.stx_mnt_id == other.stx_mnt_id;
}

// Progress of a copy that goes on after done bytes.
CopyProgress afterDone(const CopyProgress& progress, std::int64_t done) {
  if (!progress) return {};
  return [progress, done](std::int64_t copied) { progress(done + copied); };
}

constexpr std::size_t kCopyChunk = 16 * 1024 * 1024;
constexpr std::size_t kCopyBuffer = 1024 * 1024;

bool isWriteError(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EROFS;
}

bool kernelCannotCopy(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Written either without a name (a new file, where the system has them) or
// under a temporary name beside the target.
class PosixStagedFile final : public StagedFile {
 public:
  PosixStagedFile(std::string target, std::string native, std::shared_ptr<const GameFolder> game,
                  Place place, bool knownAbsent)
      : target_(std::move(target)),
        native_(std::move(native)),
        game_(std::move(game)),
        onDisk_(at(*game_, native_)),
        place_(std::move(place)),
        knownAbsent_(knownAbsent) {}
  ~PosixStagedFile() override { discard(); }
  PosixStagedFile(const PosixStagedFile&) = delete;
  PosixStagedFile& operator=(const PosixStagedFile&) = delete;

  Status open(bool targetSeenMissing) {
    struct stat status;
    const bool exists = !targetSeenMissing && statTarget(status);
    if (exists) {
      keptMode_ = replaceableMode(onDisk_, status);
      if (!keptMode_) return Status::failure(EACCES, std::strerror(EACCES));
    } else {
      if (!knownAbsent_ && nameCannotTakeAFile(onDisk_)) return systemError(ENAMETOOLONG);
      const int fd = openUnnamed(place_);
      if (fd >= 0) {
        fd_ = fd;
        unnamed_ = true;
        return Status::success();
      }
      if (errno == ENOENT || errno == ENOTDIR) return systemError();  // no such folder
      if (targetSeenMissing && statTarget(status)) {
        keptMode_ = replaceableMode(onDisk_, status);
        if (!keptMode_) return Status::failure(EACCES, std::strerror(EACCES));
      }
    }
    return openNamed();
  }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return keptMode_.has_value(); }

  Status write(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError();
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status::success();
  }

  CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                      const CopyProgress& progress) override {
    auto* own = dynamic_cast<PosixReadableFile*>(&source);
    if (own == nullptr) return copyThroughBuffer(source, *this, count, progress, kCopyBuffer);
    if (takeOver(*own, count)) {
      if (progress) progress(count);
      return CopyResult::copied;
    }
    bool fileRange = true;  // else sendfile
    std::int64_t done = 0;
    while (done < count) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(count - done, static_cast<std::int64_t>(kCopyChunk)));
      const ssize_t n = fileRange ? copy_file_range(own->fd(), nullptr, fd_, nullptr, want, 0)
                                  : sendfile(fd_, own->fd(), nullptr, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (isWriteError(errno)) return CopyResult::writeFailed;
        if (fileRange && kernelCannotCopy(errno)) {
          fileRange = false;
          continue;
        }
        // Unsupported here, or an error that a plain read and write tell apart.
        return copyThroughBuffer(source, *this, count - done, afterDone(progress, done),
                                 kCopyBuffer);
      }
      if (n == 0) return CopyResult::readFailed;  // the source ended early
      own->consumed(n);
      done += n;
      if (progress) progress(done);
    }
    return CopyResult::copied;
  }

  // The batch is flushed to disk as a whole, so closing is all there is to
  // do; an unnamed file lives only while it is open.
  Status finish() override {
    if (fd_ < 0) return Status::failure(EBADF, std::strerror(EBADF));
    if (unnamed_) return Status::success();
    const bool closed = ::close(fd_) == 0;
    const Status status = okOrError(closed);
    fd_ = -1;
    if (!closed) {
      discard();
      return status;
    }
    finished_ = true;
    return status;
  }

  CommitResult commit() override {
    if (unnamed_ && fd_ >= 0) return commitUnnamed();
    if (fd_ < 0 && !finished_) return CommitResult::failed;
    bool ready = true;
    if (fd_ >= 0) {
      // A file that replaces another reaches the disk before the rename, so
      // that after a crash the target holds either its old or its new bytes.
      ready = !keptMode_ || fdatasync(fd_) == 0;
      ready = ::close(fd_) == 0 && ready;
      fd_ = -1;
    }
    finished_ = false;
    const At temporary = at(*game_, temporary_);
    if (ready &&
        renameat(temporary.folder, temporary.name(), onDisk_.folder, onDisk_.name()) == 0) {
      forgetTemporary();
      return CommitResult::committed;
    }
    discard();
    return CommitResult::failed;
  }

  void discard() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    unnamed_ = false;
    finished_ = false;
    if (!temporary_.empty()) {
      const At temporary = at(*game_, temporary_);
      unlinkat(temporary.folder, temporary.name(), 0);
      forgetTemporary();
    }
  }

  // Opened again through /proc, which also reaches a file without a name,
  // so that the reader has a position of its own.
  std::unique_ptr<ReadableFile> readWhileWritten() override {
    if (fd_ < 0) return nullptr;
    const int fd = reopen(fd_, O_RDONLY);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixReadableFile>(fd);
  }

  std::unique_ptr<ReadableFile> handOver() override {
    std::unique_ptr<ReadableFile> bytes = readWhileWritten();
    if (bytes && unnamed_) static_cast<PosixReadableFile&>(*bytes).markHandedOver();
    discard();
    return bytes;
  }

  const std::string& native() const { return native_; }
  std::optional<FileIdentity> committedIdentity() const override { return committed_; }
  // A link or a rename keeps the file's number and its write time.
  std::optional<FileIdentity> stagedIdentity() const override {
    struct stat status;
    const At temporary = at(*game_, temporary_);
    if (fd_ >= 0
            ? fstat(fd_, &status) == 0
            : !temporary_.empty() && fstatat(temporary.folder, temporary.name(), &status, 0) == 0) {
      return identityOf(status);
    }
    return std::nullopt;
  }

 private:
  Status openNamed() {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temporary = temporaryNameFor(native_, counter++);
      const At place = at(*game_, temporary);
      int fd = ::openat(place.folder, place.name(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return systemError();
      }
      temporary_ = std::move(temporary);
      fd_ = fd;
      unnamed_ = false;
      finished_ = false;
      // The interrupt handler removes it by its whole path.
      wholeTemporary_ = game_->pathOf(temporary_);
      common::pendingTemporaries().remember(wholeTemporary_.c_str());
      if (keptMode_) {
        keepOwnerAndAttributes(fd, onDisk_, game_->pathOf(native_));
        fchmod(fd, *keptMode_);
      }
      return Status::success();
    }
    return Status::failure(EEXIST, std::strerror(EEXIST));
  }

  // Takes the file of bytes handed over, instead of copying them, when it
  // is to be copied whole into this file, still empty and without a name,
  // and both are on one mount (where a link can reach).
  bool takeOver(PosixReadableFile& bytes, std::int64_t count) {
    if (!bytes.handedOver() || !unnamed_ || fd_ < 0 || bytes.position() != 0 ||
        bytes.size() != count) {
      return false;
    }
    struct stat status;
    if (fstat(fd_, &status) != 0 || status.st_size != 0 || !onOneMount(fd_, bytes.fd())) {
      return false;
    }
    const int fd = reopen(bytes.fd(), O_WRONLY);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    lseek(fd_, 0, SEEK_END);
    bytes.seekTo(count);
    return true;
  }

  CommitResult commitUnnamed() {
    errno = 0;
    bool linked = linkUnnamedAt(fd_, place_.folderFd(), place_.name);
    if (!linked && errno == EEXIST) return replaceWithUnnamed();
    // The new file's identity while it is open, which spares whoever records
    // it a look-up of its whole path; taken after the link, which moves its
    // status-change time, so that a later edit in place shows by that time.
    struct stat status;
    if (linked && fstat(fd_, &status) == 0) committed_ = identityOf(status);
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    unnamed_ = false;
    if (linked && !closed) unlinkat(onDisk_.folder, onDisk_.name(), 0);
    return linked && closed ? CommitResult::committed : CommitResult::failed;
  }

  // The target is there after all: replace it as a file that was opened over
  // an existing target would, unless it cannot be opened for writing.
  CommitResult replaceWithUnnamed() {
    struct stat status;
    const std::optional<mode_t> mode =
        statTarget(status) ? replaceableMode(onDisk_, status) : std::nullopt;
    if (!mode) {
      discard();
      return CommitResult::targetRefused;
    }
    keepOwnerAndAttributes(fd_, onDisk_, game_->pathOf(native_));
    fchmod(fd_, *mode);
    static std::atomic<unsigned> counter{0};
    const At temporary = at(*game_, temporaryNameFor(native_, counter++) + "-new");
    bool replaced = fdatasync(fd_) == 0 && linkUnnamedAt(fd_, temporary.folder, temporary.name());
    replaced = ::close(fd_) == 0 && replaced;
    fd_ = -1;
    unnamed_ = false;
    replaced = replaced &&
               renameat(temporary.folder, temporary.name(), onDisk_.folder, onDisk_.name()) == 0;
    if (!replaced) unlinkat(temporary.folder, temporary.name(), 0);
    return replaced ? CommitResult::committed : CommitResult::failed;
  }

  // The target's status, a link followed.
  bool statTarget(struct stat& status) const {
    return fstatat(onDisk_.folder, onDisk_.name(), &status, 0) == 0;
  }
  void forgetTemporary() {
    common::pendingTemporaries().forget(wholeTemporary_.c_str());
    temporary_.clear();
    wholeTemporary_.clear();
  }

  std::string target_;
  std::string native_;  // in the game folder
  std::shared_ptr<const GameFolder> game_;
  At onDisk_;  // native_ as the *at calls take it
  Place place_;
  bool knownAbsent_;  // no entry at all was found under the name just before
  std::string temporary_;
  std::string wholeTemporary_;  // as the interrupt handler knows it
  int fd_ = -1;
  bool unnamed_ = false;  // a file without a name until commit
  bool finished_ = false;
  std::optional<mode_t> keptMode_;  // set when the target exists
  std::optional<FileIdentity> committed_;
};

// Makes every write so far to the file system that holds path durable.
void flushToDisk(const At& place) {
  const int fd = ::openat(place.folder, place.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const bool flushed = fd >= 0 && syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!flushed) sync();  // every file system, then
}

// A file that the interrupt handler removes while this lives.
class PendingRemoval final : public InterruptionGuard {
 public:
  explicit PendingRemoval(std::string native) : native_(std::move(native)) {
    common::pendingTemporaries().remember(native_.c_str());
  }
  ~PendingRemoval() override { common::pendingTemporaries().forget(native_.c_str()); }
  PendingRemoval(const PendingRemoval&) = delete;
  PendingRemoval& operator=(const PendingRemoval&) = delete;

 private:
  const std::string native_;
};

// --- The file system ----------------------------------------------------------

class PosixFileSystem final : public common::SystemJournalCalls {
 public:
  explicit PosixFileSystem(std::shared_ptr<const GameFolder> folder)
      : SystemJournalCalls(folder), folder_(std::move(folder)) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    const At place = onDisk(path);
    int fd = ::openat(place.folder, place.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(why);
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    if (!known || S_ISDIR(status.st_mode)) {
      const int error = known ? EISDIR : errno;
      ::close(fd);
      errno = error;
      return failed(why);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixReadableFile>(fd);
  }

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    std::string onDisk = native(target);
    const bool knownAbsent = targetSeenMissing && onDisk == lastAbsent_;
    lastAbsent_.clear();
    std::unique_ptr<StagedFile> staged =
        stageAt(target, onDisk, targetSeenMissing, knownAbsent, why);
    if (staged) return staged;
    // The folder held open may have been removed since, and made again.
    folders_.forget();
    return stageAt(target, onDisk, targetSeenMissing, false, why);
  }

  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    if (!files.empty()) flushToDisk(onDisk(files.front()->target()));
    return commitEach(files);
  }

  bool isReadableFile(const std::string& path) override {
    const At place = onDisk(path);
    int fd = ::openat(place.folder, place.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status;
    bool isFile = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    ::close(fd);
    return isFile;
  }

  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const At place = onDisk(path);
    int fd = ::openat(place.folder, place.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed(why);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return failed(why, EINVAL);
    }
    return std::make_unique<PosixReadableFile>(fd);
  }

  // Asked before a file is staged: with the name looked up in its folder
  // without following a link, a name with no entry at all is known to take a
  // new file, and staging need not look again.
  bool isPresentFile(const std::string& path) override {
    std::string onDisk = native(path);
    const Place place = folders_.placeOf(*folder_, onDisk);
    struct stat status;
    if (fstatat(place.folderFd(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) lastAbsent_ = std::move(onDisk);
      return false;
    }
    if (S_ISLNK(status.st_mode) && fstatat(place.folderFd(), place.name.c_str(), &status, 0) != 0) {
      return false;
    }
    return !S_ISDIR(status.st_mode);
  }

  bool isEnterableFolder(const std::string& path) override {
    const At folder = onDisk(path);
    struct stat status;
    return fstatat(folder.folder, folder.name(), &status, 0) == 0 && S_ISDIR(status.st_mode) &&
           faccessat(folder.folder, folder.name(), X_OK, 0) == 0;
  }

  Status makeFolder(const std::string& path) override {
    folders_.forget();
    const At folder = onDisk(path);
    return okOrError(mkdirat(folder.folder, folder.name(), 0777) == 0);
  }

  Status removeFile(const std::string& path) override {
    const At file = onDisk(path);
    struct stat status;
    if (fstatat(file.folder, file.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) return systemError();
    if (S_ISDIR(status.st_mode)) return systemError(EISDIR);
    lastAbsent_.clear();
    return okOrError(unlinkat(file.folder, file.name(), 0) == 0);
  }

  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    const std::optional<common::DosStamp> stamp = common::decodeDosStamp(dosDate);
    if (!stamp) return;
    struct tm local;
    std::memset(&local, 0, sizeof local);
    local.tm_year = stamp->year - 1900;
    local.tm_mon = stamp->month - 1;
    local.tm_mday = stamp->day;
    local.tm_hour = stamp->hour;
    local.tm_min = stamp->minute;
    local.tm_sec = stamp->second;
    local.tm_isdst = -1;  // the daylight-saving state of that date
    const time_t instant = mktime(&local);
    if (instant == static_cast<time_t>(-1)) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // last access stays
    times[1].tv_sec = instant;
    times[1].tv_nsec = 0;
    const At file = onDisk(path);
    utimensat(file.folder, file.name(), times, 0);
  }

  std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) override {
    return std::make_unique<PendingRemoval>(folder_->pathOf(native(path)));
  }

  // A staged file's commit touches only its own descriptor and the folder
  // it holds; the folder cache and the last name looked at stay here.
  bool commitsOnOtherThreads() const override { return true; }

 private:
  static std::string native(const std::string& path) {
    // Archives come from a system where '\\' separates folders too.
    return common::withSeparator(path, '/');
  }
  At onDisk(const std::string& path) const { return at(*folder_, native(path)); }

  std::unique_ptr<StagedFile> stageAt(const std::string& target, const std::string& onDisk,
                                      bool targetSeenMissing, bool knownAbsent, Status* why) {
    Place place = folders_.placeOf(*folder_, onDisk);
    return common::opened(
        std::make_unique<PosixStagedFile>(target, onDisk, folder_, std::move(place), knownAbsent),
        targetSeenMissing, why);
  }

  static std::unique_ptr<ReadableFile> failed(Status* why, int error = errno) {
    if (why != nullptr) *why = systemError(error);
    return nullptr;
  }

  std::shared_ptr<const GameFolder> folder_;
  FolderCache folders_;
  std::string lastAbsent_;  // the last name isPresentFile() found no entry under
};

}  // namespace

// Names are found in any letter case, as the game finds them under Wine.
std::unique_ptr<FileSystem> openFileSystem(const std::string& folder) {
  return openFileSystem(folder, [](std::unique_ptr<FileSystem> files) { return files; });
}

std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk) {
  return openFileSystem(folderFromInUse(folder), onDisk);
}

std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk,
                                           const NamesSeen& namesSeen) {
  return openFileSystem(folderFromInUse(folder), onDisk, namesSeen);
}

// The folder's full name goes with it, so that the absolute paths the driver
// builds from it share the folder's listings with the relative ones.
std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk) {
  const std::string name = folder->fullName();
  return resolvingLetterCase(onDisk(std::make_unique<PosixFileSystem>(folder)),
                             systemNameLookup(folder), name);
}

std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk, const NamesSeen& namesSeen) {
  // The layer is made first: the names it shows are its own.
  std::unique_ptr<FileSystem> layer = onDisk(std::make_unique<PosixFileSystem>(folder));
  const std::string name = folder->fullName();
  return resolvingLetterCase(std::move(layer), namesSeen(systemNameLookup(folder)), name);
}

}  // namespace vived::platform
