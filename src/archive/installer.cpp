#include "archive/installer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "archive/format.h"
#include "archive/new_file_pool.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/files.h"
#include "terminal/progress.h"

namespace vived {
namespace {

enum class ReplacePolicy { ask, always, never };

std::atomic<unsigned> workersSet{1};

// Files that replace existing ones wait here, written and finished, so that
// one flush to disk serves many of them before they replace their targets.
// The installer empties the batch before it tells anything else, so that the
// decisions are told in the order of the entries.
class ReplacementBatch {
 public:
  // Past this many, the oldest could outlive the slots that let an interrupt
  // remove their temporary files (one more is being written meanwhile).
  static constexpr std::size_t kLargestBatch = 128;
  static_assert(kLargestBatch + 1 <= platform::kPendingTemporarySlots);

  ReplacementBatch(platform::FileSystem& files, InstallObserver& observer)
      : files_(files), observer_(observer) {}
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // Takes a file whose bytes are all written.
  void add(std::unique_ptr<platform::StagedFile> file, std::string path, std::string stored) {
    if (!file->finish()) {
      commitAll();
      observer_.failed({path, stored}, EntryFailure::fileUnwritable);
      return;
    }
    pending_.push_back({std::move(file), std::move(path), std::move(stored)});
    if (pending_.size() >= kLargestBatch) commitAll();
  }

  void commitAll() {
    if (pending_.empty()) return;
    std::vector<platform::StagedFile*> files;
    for (Pending& item : pending_) files.push_back(item.file.get());
    const std::vector<platform::CommitResult> results = files_.commitBatch(files);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const EntryName entry{pending_[i].path, pending_[i].stored};
      if (results[i] == platform::CommitResult::committed) {
        observer_.written(entry, true);
      } else {
        observer_.failed(entry, EntryFailure::fileUnwritable);
      }
    }
    pending_.clear();
  }

 private:
  struct Pending {
    std::unique_ptr<platform::StagedFile> file;
    std::string path;
    std::string stored;
  };

  platform::FileSystem& files_;
  InstallObserver& observer_;
  std::vector<Pending> pending_;
};

// One call of installArchive: the archive stream, its read position and the
// user's standing answer to the replace question.
class Installation {
 public:
  Installation(platform::FileSystem& files, InstallObserver& observer,
               platform::ReadableFile& archive, std::int64_t dataStart, const AddOnNames& names)
      : files_(files),
        observer_(observer),
        names_(names),
        batch_(files, observer),
        archive_(archive),
        position_(dataStart) {
    const unsigned workers = newFileWorkers();
    if (workers > 1 && files.commitsOnOtherThreads()) pool_.emplace(workers);
  }

  // Acts on one entry; false when the archive can no longer be read and the
  // rest of it must not be acted on.
  bool actOn(const ArchiveEntry& entry) {
    tellFinishedNewFiles();
    if (!entry.isEnabled()) return true;  // owns no block
    const std::int64_t blockEnd = position_ + entry.dataSize;
    const bool readable = actOnEnabled(entry);
    if (readable && position_ != blockEnd) skipTo(blockEnd);
    return readable;
  }

  // Puts every waiting replacement and new file in place.
  void finish() {
    waitForNewFiles();
    batch_.commitAll();
  }

 private:
  // Before anything is told, the new files and the replacements decided
  // earlier are in place and told.
  InstallObserver& tell() {
    waitForNewFiles();
    batch_.commitAll();
    return observer_;
  }

  // What is decided next may depend on every file written so far.
  void waitForNewFiles() {
    if (pool_) pool_->drain([this](const NewFileDone& done) { tellNewFile(done); });
  }

  void tellFinishedNewFiles() {
    if (pool_) pool_->tellFinished([this](const NewFileDone& done) { tellNewFile(done); });
  }

  // As writeEntry() tells the outcome of a new file.
  void tellNewFile(const NewFileDone& done) {
    const EntryName name{done.path, done.stored};
    switch (done.outcome) {
      case NewFileOutcome::committed:
        observer_.written(name, false);
        break;
      case NewFileOutcome::targetRefused:
        observer_.cannotCreate(name);
        observer_.waitForAcknowledgement();
        break;
      case NewFileOutcome::commitFailed:
      case NewFileOutcome::writeFailed:
        observer_.failed(name, EntryFailure::fileUnwritable);
        break;
    }
  }

  bool actOnEnabled(const ArchiveEntry& entry) {
    const std::string path(entryPath(entry));
    const EntryName name{path, entry.name};
    if (refusedPath(path, name, entry.has(deleteFile))) return true;
    // Decided on the raw bytes above, as the Windows build decides; the
    // file system gets the name the game will see.
    const std::string onDisk = names_.onDisk(path);
    if (entry.has(deleteFile)) {
      tell().deleting(name);
      observer_.deleted(name, files_.removeFile(onDisk).ok());
      return true;
    }
    if (!conditionsAllowWriting(entry, name, onDisk)) return true;
    // A file still being written under this name, or one in the way of its
    // folders, is in place before the name is looked at.
    if (pool_ && pool_->sharesAName(onDisk)) waitForNewFiles();
    // Any file there is asked about, also one that cannot be read.
    const bool exists = files_.isPresentFile(onDisk);
    if (exists && !replacementAllowed(name)) return true;
    if (!exists && pool_ && entry.dataSize >= 0 &&
        static_cast<std::size_t>(entry.dataSize) <= NewFilePool::kLargestFile) {
      return writeOnWorker(entry, name, onDisk);
    }
    waitForNewFiles();
    return writeEntry(entry, name, onDisk, exists);
  }

  // Tells why path is refused, if it is. A name Windows reserves is
  // refused on every system, so that an add-on does the same everywhere;
  // one that Windows cannot hold otherwise is left to the file system.
  bool refusedPath(const std::string& path, const EntryName& name, bool deletion) {
    switch (checkRelativePath(path)) {
      case PathCheck::outside:
        tell().outsideGameFolder(name, deletion);
        return true;
      case PathCheck::intoOwnFolder:
        tell().inOwnFolder(name, deletion);
        return true;
      case PathCheck::reservedName:
        tell().reservedName(name, deletion);
        return true;
      case PathCheck::ownFolderItself:  // the install makes that folder first: writing fails
      case PathCheck::forbiddenCharacter:
      case PathCheck::tooLong:
      case PathCheck::ok:
        return false;
    }
    return false;
  }

  bool conditionsAllowWriting(const ArchiveEntry& entry, const EntryName& name,
                              const std::string& path) {
    // Conditions look at what earlier entries wrote.
    if (entry.has(requireFolder) || entry.has(requireFile)) waitForNewFiles();
    bool write = true;
    if (entry.has(requireFolder) && !folderExists(files_, path)) {
      tell().skipped(name, SkipReason::folderMissing);
      write = false;
    }
    if (entry.has(requireFile) && !fileExists(files_, path)) {
      tell().skipped(name, SkipReason::fileMissing);
      write = false;
    }
    return write;
  }

  // For a file that exists: whether it is replaced.
  bool replacementAllowed(const EntryName& name) {
    switch (policy_) {
      case ReplacePolicy::always:
        return true;
      case ReplacePolicy::never:
        tell().skipped(name, SkipReason::neverReplace);
        return false;
      case ReplacePolicy::ask:
        break;
    }
    switch (tell().replaceQuestion(name)) {
      case ReplaceAnswer::yes:
        return true;
      case ReplaceAnswer::always:
        policy_ = ReplacePolicy::always;
        return true;
      case ReplaceAnswer::never:
        policy_ = ReplacePolicy::never;
        break;
      case ReplaceAnswer::no:
        break;
    }
    observer_.skipped(name, SkipReason::declined);
    return false;
  }

  std::unique_ptr<platform::StagedFile> stage(const std::string& path, bool exists) {
    std::unique_ptr<platform::StagedFile> file = files_.stage(path, !exists);
    if (file) return file;
    createFolders(files_, path);
    return files_.stage(path, !exists);
  }

  bool writeEntry(const ArchiveEntry& entry, const EntryName& name, const std::string& path,
                  bool exists) {
    std::unique_ptr<platform::StagedFile> file = stage(path, exists);
    if (!file) return reportCannotCreate(name);
    ProgressLine progress(entry.dataSize);
    const platform::CopyResult copied =
        file->copyFrom(archive_, entry.dataSize, progress.callback());
    progress.erase();
    switch (copied) {
      case platform::CopyResult::readFailed:
        file->discard();
        tell().failed(name, EntryFailure::archiveUnreadable);
        return false;
      case platform::CopyResult::writeFailed:
        file->discard();
        tell().failed(name, EntryFailure::fileUnwritable);
        return true;
      case platform::CopyResult::copied:
        break;
    }
    position_ += entry.dataSize;
    if (file->replacesExisting()) {
      batch_.add(std::move(file), std::string(name.path), std::string(name.stored));
      return true;
    }
    batch_.commitAll();
    switch (file->commit()) {
      case platform::CommitResult::committed:
        observer_.written(name, false);
        break;
      case platform::CommitResult::targetRefused:
        return reportCannotCreate(name);  // a folder, or a file that is not writable
      case platform::CommitResult::failed:
        observer_.failed(name, EntryFailure::fileUnwritable);
        break;
    }
    return true;
  }

  // Stages the file and reads its bytes here, in the archive's order; a
  // worker writes and commits it, and its outcome is told in its turn.
  bool writeOnWorker(const ArchiveEntry& entry, const EntryName& name, const std::string& path) {
    batch_.commitAll();  // told before this file
    std::unique_ptr<platform::StagedFile> file = stage(path, false);
    if (!file) return reportCannotCreate(name);
    std::vector<char> bytes(static_cast<std::size_t>(entry.dataSize));
    if (!readWhole(bytes)) {
      file->discard();
      tell().failed(name, EntryFailure::archiveUnreadable);
      return false;
    }
    position_ += entry.dataSize;
    pool_->add(std::move(file), std::move(bytes),
               {std::string(name.path), std::string(name.stored), NewFileOutcome::committed},
               [this](const NewFileDone& done) { tellNewFile(done); });
    return true;
  }

  bool readWhole(std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::int64_t n = archive_.read(bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool reportCannotCreate(const EntryName& name) {
    tell().cannotCreate(name);
    observer_.waitForAcknowledgement();
    return true;
  }

  void skipTo(std::int64_t offset) {
    archive_.seekTo(offset);
    position_ = offset;
  }

  platform::FileSystem& files_;
  InstallObserver& observer_;
  const AddOnNames& names_;
  ReplacementBatch batch_;
  platform::ReadableFile& archive_;
  std::int64_t position_;  // the archive's read position, when known
  ReplacePolicy policy_ = ReplacePolicy::ask;
  // Last, so that its workers end before what they write through.
  std::optional<NewFilePool> pool_;
};

}  // namespace

void setNewFileWorkers(unsigned count) {
  workersSet = std::max(1U, count);
}

unsigned newFileWorkers() {
  return workersSet;
}

// One: measured on two cores, more threads cost half as much CPU again and
// gain no time, since every file-system call grows dearer as two threads
// make them at once (bench/results/workers.md).
unsigned defaultNewFileWorkers() {
  return 1;
}

std::optional<unsigned> parseNewFileWorkers(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (count < 1 || count > 64) return std::nullopt;
  return count;
}

bool folderExists(platform::FileSystem& files, std::string_view path) {
  std::string folder(path);
  for (std::size_t i = folder.size(); i-- > 1;) {
    if (!isPathSeparator(folder[i])) continue;
    // A doubled separator is dropped whole.
    folder.resize(isPathSeparator(folder[i - 1]) ? i - 1 : i);
    break;
  }
  return files.isEnterableFolder(folder);
}

void createFolders(platform::FileSystem& files, std::string_view path) {
  std::string inside;  // the folder reached so far, relative to the working folder
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isPathSeparator(path[i])) continue;
    if (i + 1 < path.size() && isPathSeparator(path[i + 1])) ++i;  // a doubled separator
    std::string_view name = path.substr(start, i - start);
    start = i + 1;
    if (name.empty()) continue;
    std::string folder = inside + std::string(name);
    if (!files.isEnterableFolder(folder)) {
      files.makeFolder(folder);
      if (!files.isEnterableFolder(folder)) continue;
    }
    inside = folder + "/";
  }
}

void installArchive(const std::string& path, platform::FileSystem& files, InstallObserver& observer,
                    const AddOnNames& names) {
  std::unique_ptr<platform::ReadableFile> archive = files.openForReading(path);
  if (!archive) {
    observer.cannotOpen(path);
    return;
  }
  installArchive(*archive, path, files, observer, names);
}

void installArchive(platform::ReadableFile& archive, const std::string& path,
                    platform::FileSystem& files, InstallObserver& observer,
                    const AddOnNames& names) {
  ArchiveReader reader(archive);
  ArchiveHeader header;
  switch (reader.readArchiveHeader(header)) {
    case HeaderResult::notArchive:
      observer.notAnArchive();
      return;
    case HeaderResult::damaged:
      observer.archiveDamaged(path);
      return;
    case HeaderResult::ok:
      break;
  }
  if (header.descriptionLength > 0) observer.description(untilZeroByte(header.description));
  auto entries = reader.readCompactEntryTable(header.entryCount);
  const std::int64_t dataStart = reader.consumed();
  if (!entries || !dataAreaIsWhole(*entries, dataStart, archive.size()) ||
      !archive.seekTo(dataStart)) {
    observer.archiveDamaged(path);
    return;
  }
  observer.archiveBegins(path);
  Installation installation(files, observer, archive, dataStart, names);
  ArchiveEntry entry;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    entries->get(i, entry);
    if (!installation.actOn(entry)) break;
  }
  installation.finish();
  observer.archiveEnds();
}

}  // namespace vived
