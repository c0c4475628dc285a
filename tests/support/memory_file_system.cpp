/*
 * Keeps a file system in memory, as a map of files by normalised path and a set of folder paths,
 * for code that works through the platform interface. Calls on paths hold one recursive mutex,
 * because they call one another while holding it. File contents are shared constant strings that
 * are replaced and not edited, so an open reader keeps the bytes it started with. A staged file
 * collects its bytes privately and reaches the map only when its commit calls put. Locks and
 * append-only files hold just a path and come back to the file system for each action.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vived::testing {
namespace {

using platform::CommitResult;
using platform::CopyResult;
using platform::Status;

Status error(int code) {
  return Status::failure(code, std::strerror(code));
}

// A null why means that the caller does not want the reason.
void tell(Status* why, const Status& status) {
  if (why != nullptr) *why = status;
}

// Shares ownership of the content string, so a file that is replaced, renamed or removed after
// opening still reads its old bytes to the end. The string is constant, so reading needs no lock.
class MemoryReadableFile final : public platform::ReadableFile {
 public:
  explicit MemoryReadableFile(std::shared_ptr<const std::string> content)
      : content_(std::move(content)) {}

  std::int64_t read(char* buffer, std::size_t size) override {
    // This test must come before the subtraction below: a seek may leave the position past the
    // end, and the unsigned difference would then wrap to a huge count.
    if (position_ >= content_->size()) return 0;
    // A read gives at most what is left: with 10 bytes of content, position 8 and size 4 it copies
    // 2, and the next read returns 0.
    const std::size_t count = std::min(size, content_->size() - position_);
    std::memcpy(buffer, content_->data() + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  // A negative offset is refused and leaves the position as it was. An offset past the end is
  // accepted, and reads from there return 0.
  bool seekTo(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t size() const override { return static_cast<std::int64_t>(content_->size()); }
  std::int64_t position() const override { return static_cast<std::int64_t>(position_); }

 private:
  std::shared_ptr<const std::string> content_;
  std::size_t position_ = 0;
};

// Open from construction until the first commit or discard, and counted in openCount for just that
// time. The count is shared, so discarding works even after the file system is gone, but commit
// uses the reference and needs it alive.
class MemoryStagedFile final : public platform::StagedFile {
 public:
  MemoryStagedFile(MemoryFileSystem& files, std::string target, bool replaces, bool checkTarget,
                   std::shared_ptr<std::atomic<int>> openCount)
      : files_(files),
        target_(std::move(target)),
        replaces_(replaces),
        checkTarget_(checkTarget),
        openCount_(std::move(openCount)) {
    ++*openCount_;
  }
  ~MemoryStagedFile() override { discard(); }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return replaces_; }

  // The target stays unchanged while bytes are added. Once the file is committed or discarded, a
  // write fails with EBADF.
  Status write(const char* data, std::size_t size) override {
    if (!open_) return error(EBADF);
    content_.append(data, size);
    return Status::success();
  }

  CopyResult copyFrom(platform::ReadableFile& source, std::int64_t count,
                      const platform::CopyProgress& progress) override {
    return platform::copyThroughBuffer(source, *this, count, progress, 64 * 1024);
  }

  // There is nothing to flush, so this only tells whether the file is still open; it does not
  // close it.
  Status finish() override { return open_ ? Status::success() : error(EBADF); }

  CommitResult commit() override {
    if (!open_) return CommitResult::failed;
    // put must run before discard, which clears the content. A refused put closes the file as
    // well, so a second commit returns failed without trying again.
    const CommitResult result = files_.put(target_, content_, checkTarget_);
    discard();
    return result;
  }

  void discard() override {
    // Makes a repeated discard harmless: the destructor runs it again after a commit, and the
    // count must go down only once.
    if (!open_) return;
    open_ = false;
    content_.clear();
    --*openCount_;
  }

 private:
  MemoryFileSystem& files_;
  std::string target_;
  bool replaces_;
  bool checkTarget_;
  std::shared_ptr<std::atomic<int>> openCount_;
  std::string content_;
  bool open_ = true;
};

}  // namespace

// Gives each path one spelling to serve as the key. Both slashes separate, and empty and "." parts
// are dropped, so a leading slash has no effect. For "./data\a/../b.txt" the result grows to
// "data", then "data/a", is cut back to "data" by "..", and ends as "data/b.txt".
std::string MemoryFileSystem::normal(const std::string& path) {
  std::string result;
  std::size_t start = 0;
  // Runs one step past the last character, so that a final part with no separator after it is
  // handled too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const std::size_t slash = result.rfind('/');
      // With no slash left the result becomes empty, so ".." at the root stays at the root.
      result.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!result.empty()) result += '/';
    result += part;
  }
  return result;
}

// Expects a path from normal: "data/a.txt" gives "data", and "a.txt" gives the empty path, which
// is the root.
std::string MemoryFileSystem::parentOf(const std::string& normalPath) {
  const std::size_t slash = normalPath.rfind('/');
  return slash == std::string::npos ? std::string() : normalPath.substr(0, slash);
}

// The root counts as there without an entry in the set. The caller holds the mutex.
bool MemoryFileSystem::folderThere(const std::string& normalPath) const {
  return normalPath.empty() || folders_.count(normalPath) != 0;
}

void MemoryFileSystem::makeFolders(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string folder = normal(path);
  // Adds the folder and then each one above it: "a/b/c" inserts "a/b/c", "a/b" and "a". Folders
  // already in the set are unaffected.
  while (!folder.empty()) {
    folders_.insert(folder);
    folder = parentOf(folder);
  }
}

// Unlike put, this makes missing parent folders and does not look at readOnly.
void MemoryFileSystem::write(const std::string& path, const std::string& content) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  makeFolders(parentOf(name));
  files_[name] = newFile(std::make_shared<const std::string>(content));
}

// Gives the file a number no earlier file had, and uses the same counter as its write time, so
// later writes have later times without a clock. If the last number was 4, both become 5. The
// caller must hold the mutex, which guards the counter.
MemoryFileSystem::File MemoryFileSystem::newFile(std::shared_ptr<const std::string> content) {
  File file;
  file.content = std::move(content);
  file.number = ++lastNumber_;
  file.written = static_cast<std::int64_t>(lastNumber_);
  return file;
}

std::optional<std::string> MemoryFileSystem::read(const std::string& path) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return std::nullopt;
  return *found->second.content;
}

bool MemoryFileSystem::exists(const std::string& path) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  return files_.count(name) != 0 || folders_.count(name) != 0;
}

bool MemoryFileSystem::isFolder(const std::string& path) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return folders_.count(normal(path)) != 0;
}

void MemoryFileSystem::makeReadOnly(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // at throws std::out_of_range when no file has this name, so a misspelt path in a test does not
  // go unnoticed.
  files_.at(normal(path)).readOnly = true;
}

std::optional<std::uint32_t> MemoryFileSystem::dosTimeOf(const std::string& path) const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.dosTime;
}

// Uses the same form as ScratchFolder::tree, with '/' after folders. The slash is added before
// sorting, so it takes part in the order.
std::vector<std::string> MemoryFileSystem::tree() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  for (const std::string& folder : folders_) names.push_back(folder + "/");
  std::sort(names.begin(), names.end());
  return names;
}

// On failure why tells a folder (EISDIR) from a missing name (ENOENT). On success why is left
// untouched.
std::unique_ptr<platform::ReadableFile> MemoryFileSystem::openForReading(const std::string& path,
                                                                         Status* why) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) {
    tell(why, error(isFolder(path) ? EISDIR : ENOENT));
    return nullptr;
  }
  return std::make_unique<MemoryReadableFile>(found->second.content);
}

// With targetSeenMissing the target is not examined here; the check is left to put at commit time.
// Otherwise a folder or a read-only file at the target is refused at once with EACCES.
std::unique_ptr<platform::StagedFile> MemoryFileSystem::stage(const std::string& target,
                                                              bool targetSeenMissing, Status* why) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(target);
  // Staging makes no folders, so the parent must exist beforehand. The root itself cannot be a
  // target.
  if (name.empty() || !folderThere(parentOf(name))) {
    tell(why, error(ENOENT));
    return nullptr;
  }
  const auto found = files_.find(name);
  bool replaces = false;
  if (!targetSeenMissing) {
    if (isFolder(name) || (found != files_.end() && found->second.readOnly)) {
      tell(why, error(EACCES));
      return nullptr;
    }
    replaces = found != files_.end();
  }
  tell(why, Status::success());
  // The target is passed in the caller's spelling, which target() then returns; put normalises it
  // at commit.
  return std::make_unique<MemoryStagedFile>(*this, target, replaces, targetSeenMissing,
                                            openStaged_);
}

// Looks at the target again, since the tree may have changed after staging. checkTarget does not
// alter what is refused, only whether a folder or read-only file there is told as targetRefused or
// as failed.
CommitResult MemoryFileSystem::put(const std::string& path, const std::string& content,
                                   bool checkTarget) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  const auto found = files_.find(name);
  const bool refused = isFolder(name) || (found != files_.end() && found->second.readOnly);
  if (refused) return checkTarget ? CommitResult::targetRefused : CommitResult::failed;
  if (!folderThere(parentOf(name))) return CommitResult::failed;
  // A replaced file gets a new number and so a new identity. Other names hard-linked to the old
  // file keep the old content.
  files_[name] = newFile(std::make_shared<const std::string>(content));
  return CommitResult::committed;
}

std::vector<CommitResult> MemoryFileSystem::commitBatch(
    const std::vector<platform::StagedFile*>& files) {
  // Held over the whole batch, so other threads see none of it or all of it. Each commit locks
  // again inside put, which the recursive mutex permits.
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return platform::commitEach(files);
}

// Every file here is a regular one.
std::unique_ptr<platform::ReadableFile> MemoryFileSystem::openRegularFile(const std::string& path,
                                                                          Status* why) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return openForReading(path, why);
}

bool MemoryFileSystem::isReadableFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return files_.count(normal(path)) != 0;
}

bool MemoryFileSystem::isPresentFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return files_.count(normal(path)) != 0;
}

bool MemoryFileSystem::isEnterableFolder(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return isFolder(path);
}

// Makes one level only: an existing file or folder gives EEXIST, and a missing parent gives
// ENOENT.
Status MemoryFileSystem::makeFolder(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  if (exists(name)) return error(EEXIST);
  if (!folderThere(parentOf(name))) return error(ENOENT);
  folders_.insert(name);
  return Status::success();
}

Status MemoryFileSystem::removeFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  if (isFolder(name)) return error(EISDIR);
  const auto found = files_.find(name);
  if (found == files_.end()) return error(ENOENT);
  // A read-only file is kept here, whereas removeOwnFile deletes it.
  if (found->second.readOnly) return error(EACCES);
  files_.erase(found);
  return Status::success();
}

void MemoryFileSystem::setFileDosTime(const std::string& path, std::uint32_t dosDate) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  // A missing file is passed over silently. The write time is separate, so fileIdentity does not
  // change.
  if (found != files_.end()) found->second.dosTime = dosDate;
}

// Nothing in memory outlives an interruption: the guard has nothing to do.
std::unique_ptr<platform::InterruptionGuard> MemoryFileSystem::removeOnInterruption(
    const std::string&) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return std::make_unique<platform::InterruptionGuard>();
}

// --- The journal's calls ----------------------------------------------------

namespace {

// Holds the lock for as long as the object lives. It cannot be copied, since the first copy
// destroyed would release the lock for the others. The file system must outlive it.
class MemoryLock final : public platform::FileLock {
 public:
  MemoryLock(MemoryFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~MemoryLock() override { files_.unlock(path_); }
  MemoryLock(const MemoryLock&) = delete;
  MemoryLock& operator=(const MemoryLock&) = delete;

 private:
  MemoryFileSystem& files_;
  std::string path_;
};

// Keeps a path and not an open file: every append looks the name up again, so after a rename or
// removal it goes to whatever file has that name, or creates one.
class MemoryAppendOnlyFile final : public platform::AppendOnlyFile {
 public:
  MemoryAppendOnlyFile(MemoryFileSystem& files, std::string path)
      : files_(files), path_(std::move(path)) {}
  bool append(std::string_view record) override { return files_.append(path_, record); }
  bool clear() override {
    // write stores a new empty file, so clearing changes the file's number as well as its size.
    files_.write(path_, "");
    return true;
  }

 private:
  MemoryFileSystem& files_;
  std::string path_;
};

}  // namespace

platform::EntryKind MemoryFileSystem::entryKind(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  if (files_.count(name) != 0) return platform::EntryKind::file;
  // folderThere also accepts the root, which therefore counts as a folder.
  if (folderThere(name)) return platform::EntryKind::folder;
  return platform::EntryKind::missing;
}

// All files share device 1, and the number stands in for the inode, so hard links have equal
// inodes. The one write time fills both modified and changed.
std::optional<platform::FileIdentity> MemoryFileSystem::fileIdentity(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return std::nullopt;
  platform::FileIdentity identity;
  identity.device = 1;
  identity.inode = found->second.number;
  identity.size = static_cast<std::int64_t>(found->second.content->size());
  identity.modified = found->second.written;
  identity.changed = found->second.written;
  return identity;
}

bool MemoryFileSystem::hasOtherNames(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return false;
  // Hard links share a number. The file itself is counted too, so only a count above 1 means
  // another name.
  return std::count_if(files_.begin(), files_.end(), [&](const auto& entry) {
           return entry.second.number == found->second.number;
         }) > 1;
}

platform::LinkResult MemoryFileSystem::hardLink(const std::string& existing,
                                                const std::string& link) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(existing));
  const std::string name = normal(link);
  if (found == files_.end() || exists(name) || !folderThere(parentOf(name))) {
    return platform::LinkResult::failed;
  }
  // Copying the entry with its number is what makes the two names one file. An existing link name
  // was refused above, so nothing is overwritten.
  files_[name] = found->second;
  return platform::LinkResult::linked;
}

bool MemoryFileSystem::isProtectedFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(path));
  return found != files_.end() && found->second.readOnly;
}

bool MemoryFileSystem::copyFileDurably(const std::string& from, const std::string& to) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto found = files_.find(normal(from));
  const std::string name = normal(to);
  if (found == files_.end() || exists(name) || !folderThere(parentOf(name))) return false;
  // A new number keeps the copy from passing as a hard link of the original. The content string
  // can be shared, since it is not edited in place.
  File copy = newFile(found->second.content);
  copy.written = found->second.written;  // a copy keeps its original's write time
  files_[name] = copy;
  return true;
}

// Replaces a file at the target, even a read-only one, but not a folder. The moved file keeps its
// number and write time, so its identity follows it.
bool MemoryFileSystem::renameOver(const std::string& from, const std::string& to) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string source = normal(from);
  const std::string target = normal(to);
  const auto found = files_.find(source);
  if (found == files_.end() || isFolder(target) || !folderThere(parentOf(target))) return false;
  if (source == target) return true;
  // Copied first, because erasing the entry invalidates found.
  const File moved = found->second;
  files_.erase(found);
  files_[target] = moved;
  return true;
}

// A folder that already exists counts as success, where makeFolder would give EEXIST. A file of
// that name still fails. Nothing records that the folder is hidden.
bool MemoryFileSystem::makeHiddenFolder(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (isFolder(path)) return true;
  return makeFolder(path).ok();
}

bool MemoryFileSystem::removeEmptyFolder(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  const auto names = folderNames(name);
  // names is empty-handed when the folder is missing, so it is tested before its content is. The
  // root is not removed.
  if (name.empty() || !names || !names->empty()) return false;
  folders_.erase(name);
  return true;
}

// Deletes without looking at readOnly. Only files are searched, so a folder gives false, as a
// missing name does.
bool MemoryFileSystem::removeOwnFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return files_.erase(normal(path)) != 0;
}

// Lists direct children only, files before folders. For "data", the entry "data/a.txt" gives
// "a.txt" (cut at 4 + 1 = 5), while "data/sub/b" has the parent "data/sub" and is left out.
std::optional<std::vector<std::string>> MemoryFileSystem::folderNames(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string folder = normal(path);
  if (!folderThere(folder)) return std::nullopt;
  std::vector<std::string> names;
  const auto addIfInside = [&](const std::string& entry) {
    // The empty path is its own parent, so without the first test the root could list itself.
    if (!entry.empty() && parentOf(entry) == folder) {
      names.push_back(folder.empty() ? entry : entry.substr(folder.size() + 1));
    }
  };
  for (const auto& [name, file] : files_) addIfInside(name);
  for (const std::string& name : folders_) addIfInside(name);
  return names;
}

std::unique_ptr<platform::AppendOnlyFile> MemoryFileSystem::openAppendOnly(
    const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Appending nothing creates a missing file, keeps an existing one as it is, and fails where
  // later appends could not work.
  if (!append(path, "")) return nullptr;
  return std::make_unique<MemoryAppendOnlyFile>(*this, path);
}

bool MemoryFileSystem::append(const std::string& path, std::string_view record) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  if (isFolder(name) || !folderThere(parentOf(name))) return false;
  const auto found = files_.find(name);
  // Builds a new string, because open readers and hard links may share the old one. Each append
  // therefore copies the whole content.
  std::string content = found == files_.end() ? std::string() : *found->second.content;
  content.append(record);
  if (found == files_.end()) {
    files_[name] = newFile(std::make_shared<const std::string>(std::move(content)));
  } else {
    // Only the content is exchanged, so the file keeps its number and write time; a new file gets
    // fresh ones above.
    found->second.content = std::make_shared<const std::string>(std::move(content));
  }
  return true;
}

// Sets outcome on every path: refused for a folder, failed when the file cannot be made, busy when
// the name is already locked, and held with the returned lock.
std::unique_ptr<platform::FileLock> MemoryFileSystem::lockFile(const std::string& path, bool,
                                                               platform::LockOutcome& outcome) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name = normal(path);
  if (isFolder(name)) {
    outcome = platform::LockOutcome::refused;
    return nullptr;
  }
  // Creates the lock file if it is missing and leaves existing content alone. The file stays after
  // the lock is released.
  if (!append(name, "")) {
    outcome = platform::LockOutcome::failed;
    return nullptr;
  }
  // One process holds every lock here: a second is busy, never waited for.
  if (!locked_.insert(name).second) {
    outcome = platform::LockOutcome::busy;
    return nullptr;
  }
  outcome = platform::LockOutcome::held;
  // The normalised name goes into the lock, because unlock erases exactly the text it is given.
  return std::make_unique<MemoryLock>(*this, name);
}

void MemoryFileSystem::unlock(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  locked_.erase(path);
}

}  // namespace vived::testing
