#include "journal/journaling_file_system.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/messages.h"
#include "platform/file_system.h"
#include "platform/file_system_layer.h"

namespace vived::journal {
namespace {

namespace msg = journal_messages;

std::int64_t secondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The problem on one line, whatever the system's text holds.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

class JournalingFileSystem;

// A staged file whose write the journal was told of: it learns how it ends.
class JournaledStagedFile final : public platform::StagedFile {
 public:
  JournaledStagedFile(std::unique_ptr<platform::StagedFile> inner, JournalingFileSystem& owner,
                      std::int64_t change)
      : inner_(std::move(inner)), owner_(owner), change_(change) {}
  ~JournaledStagedFile() override { abandon(); }

  const std::string& target() const override { return inner_->target(); }
  bool replacesExisting() const override { return inner_->replacesExisting(); }
  platform::Status write(const char* data, std::size_t size) override {
    platform::Status status = inner_->write(data, size);
    if (status && crc_) crc_ = addToCrc(*crc_, data, size);
    return status;
  }
  // A file of up to kHashedCopyLimit bytes passes through the program, so
  // that the journal knows its bytes: undo and verify then tell the add-on's
  // file by its content, also where its identity changed (a copied folder,
  // the other system's build). Larger ones stay with the system's copy.
  platform::CopyResult copyFrom(platform::ReadableFile& source, std::int64_t count,
                                const platform::CopyProgress& progress) override {
    if (crc_ && count <= kHashedCopyLimit) {
      return platform::copyThroughBuffer(source, *this, count, progress, kHashedCopyBuffer);
    }
    crc_.reset();
    return inner_->copyFrom(source, count, progress);
  }
  platform::Status finish() override {
    platform::Status status = inner_->finish();
    if (!status) abandon();
    return status;
  }
  platform::CommitResult commit() override;
  void discard() override {
    inner_->discard();
    abandon();
  }
  std::optional<platform::FileIdentity> committedIdentity() const override {
    return inner_->committedIdentity();
  }
  std::optional<platform::FileIdentity> stagedIdentity() const override {
    return inner_->stagedIdentity();
  }

  platform::StagedFile& inner() { return *inner_; }
  // Tells the journal what is about to be put in place; logAhead for a file
  // committed on its own, without a commit of the journal first.
  void aboutToCommit(bool logAhead);
  // The commit's outcome, told to the journal once.
  void settle(platform::CommitResult result);

 private:
  void abandon();

  static constexpr std::int64_t kHashedCopyLimit = 16 << 20;
  static constexpr std::size_t kHashedCopyBuffer = 256 << 10;

  std::unique_ptr<platform::StagedFile> inner_;
  JournalingFileSystem& owner_;
  std::int64_t change_;  // the journal's record of the write
  bool settled_ = false;
  // The CRC-32 of every byte written so far; none once a copy went past it.
  std::optional<std::uint32_t> crc_ = 0;
};

// Sits right over the system's file system, so that the journal records,
// backs up and removes files by the names they have on disk, whatever casing
// an archive spells them in.
class JournalingFileSystem final : public platform::FileSystemLayer {
 public:
  JournalingFileSystem(std::unique_ptr<platform::FileSystem> inner, std::ostream& err,
                       platform::OnDiskLayer below)
      : FileSystemLayer(std::move(inner)), err_(err), below_(std::move(below)) {}

  std::unique_ptr<InstallObserver> observe(InstallObserver& reporter);

  std::unique_ptr<platform::StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                              platform::Status* why) override {
    bool journaled = false;
    std::int64_t change = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Journal* journal = live()) {
        journaled = true;
        change = targetSeenMissing ? journal->beforeCreate(target) : journal->beforeReplace(target);
        report();
      }
    }
    std::unique_ptr<platform::StagedFile> file = inner().stage(target, targetSeenMissing, why);
    if (!journaled) return file;
    if (!file) {
      abandoned(target);
      return nullptr;
    }
    return std::make_unique<JournaledStagedFile>(std::move(file), *this, change);
  }

  std::vector<platform::CommitResult> commitBatch(
      const std::vector<platform::StagedFile*>& files) override {
    std::vector<platform::StagedFile*> below;
    std::vector<JournaledStagedFile*> journaled;
    below.reserve(files.size());
    for (platform::StagedFile* file : files) {
      auto* layered = dynamic_cast<JournaledStagedFile*>(file);
      journaled.push_back(layered);
      below.push_back(layered != nullptr ? &layered->inner() : file);
    }
    // The replacements are write-ahead: recorded, with their backups and
    // what each will be once in place, before the flush that comes ahead of
    // the batch's renames.
    for (JournaledStagedFile* file : journaled) {
      if (file != nullptr) file->aboutToCommit(false);
    }
    writeAhead(inner().batchCommitFlushesFileSystem() ? Flush::later : Flush::now);
    std::vector<platform::CommitResult> results = inner().commitBatch(below);
    for (std::size_t i = 0; i < journaled.size(); ++i) {
      if (journaled[i] != nullptr) journaled[i]->settle(results[i]);
    }
    return results;
  }

  platform::Status removeFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Journal* journal = live();
    if (journal == nullptr) return inner().removeFile(path);
    const DeleteResult result = journal->deleteWithBackup(path);
    report();
    switch (result) {
      case DeleteResult::deleted:
        return platform::Status::success();
      case DeleteResult::missing:
        return platform::Status::failure(ENOENT, "no such file");
      case DeleteResult::failed:
        break;
    }
    return platform::Status::failure(-1, "cannot be deleted");
  }

  // A file of the program's own is made in the game folder only while this
  // program is its writer: a writer sweeps up what killed runs left of such
  // files (see Journal::recoverAhead()), and must never take a live one.
  std::unique_ptr<platform::InterruptionGuard> removeOnInterruption(
      const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lockFolderLocked(Waiting::wait);
    }
    return inner().removeOnInterruption(path);
  }

  // The journal is told under its lock.
  bool commitsOnOtherThreads() const override { return innerFiles().commitsOnOtherThreads(); }

  // --- What the observer and the staged files tell --------------------------

  platform::LockOutcome lockFolder(Waiting waiting) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockFolderLocked(waiting);
  }

  void noteAddOn(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    addOn_ = hashAddOnFile(inner(), path);
    runStart_ = 0;  // its archives begin a run of their own
  }

  void closeJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.reset();
    lock_.reset();
    opened_ = false;
    broken_ = false;
    inArchive_ = false;
  }

  void beginArchive(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    inArchive_ = false;
    if (!opened_) {
      opened_ = true;
      // Without a lock (none can be made here) the journal is still kept;
      // a lock that is no plain file could be another program's way round
      // it, and its journal is left alone.
      if (lockFolderLocked(Waiting::wait) == platform::LockOutcome::refused) {
        return warn(formatText(msg::kNotPlainFile, kLockFile));
      }
      std::string problem;
      journal_ = Journal::openForInstalling(platform::openFileSystem(".", below_), problem);
      if (!journal_) return warn(problem);
    }
    if (!journal_ || broken_) return;
    inArchive_ = journal_->beginInstallation(name, secondsSince1970(), addOn_, runStart_);
    if (inArchive_ && runStart_ == 0) runStart_ = journal_->installation();
    report();
  }

  void endArchive() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->endInstallation();
      report();
    }
    inArchive_ = false;
  }

  void passed(std::string_view path, Passed why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->passed(std::string(path), why);
      report();
    }
  }

  void writeAhead(Flush flush) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->commit(flush);
      report();
    }
  }

  void written(std::int64_t change, const std::string& target, std::optional<std::uint32_t> crc,
               std::optional<platform::FileIdentity> identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->afterWrite(change, target, crc, identity);
      report();
    }
  }

  void aboutToLink(std::int64_t change, const std::string& target,
                   const std::optional<platform::FileIdentity>& identity,
                   std::optional<std::uint32_t> crc, bool logAhead) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->aboutToLink(change, target, identity, crc, logAhead);
      report();
    }
  }

  void abandoned(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Journal* journal = live()) {
      journal->writeAbandoned(target);
      report();
    }
  }

 private:
  platform::LockOutcome lockFolderLocked(Waiting waiting) {
    if (lock_) return platform::LockOutcome::held;
    platform::LockOutcome outcome = platform::LockOutcome::failed;
    lock_ = takeWriterLock(inner(), err_, waiting, outcome);
    return outcome;
  }

  // The journal while an archive is being installed and the journal works.
  Journal* live() { return inArchive_ && !broken_ ? journal_.get() : nullptr; }

  // After a failure the journal is told nothing more: the rest installs as
  // without it.
  void report() {
    if (!journal_) return;
    if (std::optional<std::string> problem = journal_->takeProblem()) {
      broken_ = true;
      warn(*problem);
    }
  }

  void warn(const std::string& problem) {
    err_ << formatText(msg::kJournalUnwritable, oneLine(problem).c_str()) << std::flush;
  }

  std::ostream& err_;
  const platform::OnDiskLayer below_;  // over the journal's own file system
  // The journal is told of new files from the workers that write them too.
  std::mutex mutex_;
  // Released after the journal is closed: members go in reverse order.
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<Journal> journal_;
  bool opened_ = false;
  bool broken_ = false;
  bool inArchive_ = false;
  std::optional<AddOnFile> addOn_;  // the file the archives come from, recorded with each
  std::int64_t runStart_ = 0;       // the first installation of that file's archives
};

void JournaledStagedFile::aboutToCommit(bool logAhead) {
  owner_.aboutToLink(change_, inner_->target(), inner_->stagedIdentity(), crc_, logAhead);
}

platform::CommitResult JournaledStagedFile::commit() {
  // A replacement is write-ahead, flushed with its backup; a creation has no
  // old bytes at stake and goes into the ahead log, which costs one write
  // where a commit of the journal would cost many.
  const bool replaces = inner_->replacesExisting();
  aboutToCommit(!replaces);
  if (replaces) owner_.writeAhead(Flush::now);
  const platform::CommitResult result = inner_->commit();
  settle(result);
  return result;
}

void JournaledStagedFile::settle(platform::CommitResult result) {
  if (settled_) return;
  settled_ = true;
  if (result == platform::CommitResult::committed) {
    owner_.written(change_, inner_->target(), crc_, inner_->committedIdentity());
  } else {
    owner_.abandoned(inner_->target());
  }
}

void JournaledStagedFile::abandon() {
  if (settled_) return;
  settled_ = true;
  owner_.abandoned(inner_->target());
}

// Tells the journal what only the installer's decisions show, then passes
// everything on.
class JournalingObserver final : public InstallObserver {
 public:
  JournalingObserver(InstallObserver& inner, JournalingFileSystem& files)
      : inner_(inner), files_(files) {}

  void cannotOpen(std::string_view archivePath) override { inner_.cannotOpen(archivePath); }
  void notAnArchive() override { inner_.notAnArchive(); }
  void archiveDamaged(std::string_view archivePath) override { inner_.archiveDamaged(archivePath); }
  void description(std::string_view text) override { inner_.description(text); }
  void archiveBegins(std::string_view archivePath) override {
    files_.beginArchive(archivePath);
    inner_.archiveBegins(archivePath);
  }
  void archiveEnds() override {
    inner_.archiveEnds();
    files_.endArchive();
  }
  void outsideGameFolder(const EntryName& entry, bool deletion) override {
    inner_.outsideGameFolder(entry, deletion);
  }
  void inOwnFolder(const EntryName& entry, bool deletion) override {
    inner_.inOwnFolder(entry, deletion);
  }
  void reservedName(const EntryName& entry, bool deletion) override {
    inner_.reservedName(entry, deletion);
  }
  void deleting(const EntryName& entry) override { inner_.deleting(entry); }
  void deleted(const EntryName& entry, bool removed) override { inner_.deleted(entry, removed); }
  void skipped(const EntryName& entry, SkipReason reason) override {
    const bool kept = reason == SkipReason::neverReplace || reason == SkipReason::declined;
    files_.passed(entry.path, kept ? Passed::kept : Passed::skipped);
    inner_.skipped(entry, reason);
  }
  ReplaceAnswer replaceQuestion(const EntryName& entry) override {
    return inner_.replaceQuestion(entry);
  }
  void written(const EntryName& entry, bool replaced) override { inner_.written(entry, replaced); }
  void failed(const EntryName& entry, EntryFailure failure) override {
    inner_.failed(entry, failure);
  }
  void cannotCreate(const EntryName& entry) override {
    files_.passed(entry.path, Passed::refused);
    inner_.cannotCreate(entry);
  }
  void waitForAcknowledgement() override { inner_.waitForAcknowledgement(); }

 private:
  InstallObserver& inner_;
  JournalingFileSystem& files_;
};

std::unique_ptr<InstallObserver> JournalingFileSystem::observe(InstallObserver& reporter) {
  return std::make_unique<JournalingObserver>(reporter, *this);
}

// The game folder's file system as the installer sees it, with the journal
// below any finding of names in another casing.
class JournaledInstallFileSystem final : public InstallFileSystem {
 public:
  JournaledInstallFileSystem(std::unique_ptr<platform::FileSystem> files,
                             JournalingFileSystem& journaling)
      : InstallFileSystem(std::move(files)), journaling_(journaling) {}

  std::unique_ptr<InstallObserver> observe(InstallObserver& reporter) override {
    return journaling_.observe(reporter);
  }
  platform::LockOutcome lockFolder(Waiting waiting) override {
    return journaling_.lockFolder(waiting);
  }
  void closeJournal() override { journaling_.closeJournal(); }
  void noteAddOn(const std::string& path) override { journaling_.noteAddOn(path); }
  bool commitsOnOtherThreads() const override { return innerFiles().commitsOnOtherThreads(); }

 private:
  JournalingFileSystem& journaling_;  // owned, through the layers, by the base
};

}  // namespace

std::unique_ptr<InstallFileSystem> openInstallFileSystem(std::ostream& err,
                                                         const platform::OnDiskLayer& below) {
  const platform::OnDiskLayer over =
      below ? below : [](std::unique_ptr<platform::FileSystem> system) { return system; };
  JournalingFileSystem* journaling = nullptr;
  std::unique_ptr<platform::FileSystem> files =
      platform::openFileSystem(".", [&](std::unique_ptr<platform::FileSystem> system) {
        auto layer = std::make_unique<JournalingFileSystem>(over(std::move(system)), err, over);
        journaling = layer.get();
        return std::unique_ptr<platform::FileSystem>(std::move(layer));
      });
  return std::make_unique<JournaledInstallFileSystem>(std::move(files), *journaling);
}

}  // namespace vived::journal
