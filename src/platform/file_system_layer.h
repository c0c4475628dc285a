// A file system over another that passes every call on unchanged; a layer
// derives from it and overrides only what it changes. Its staged files are
// committed on the caller's thread only, unless the layer says otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace vived::platform {

// A file system that passes the journal's calls (see FileSystem) on to
// another one unchanged: for layers and for file systems that act on
// another's files.
class PassingJournalCallsOn : public FileSystem {
 public:
  // Each forward asks below() again on every call, so a derived class decides at that moment which
  // file system answers. Results come back unchecked, and nothing is kept between calls.
  EntryKind entryKind(const std::string& path) override { return below().entryKind(path); }
  bool isLink(const std::string& path) override { return below().isLink(path); }
  std::optional<std::string> readLink(const std::string& path) override {
    return below().readLink(path);
  }
  // The text stored in the link comes first and the place of the link second; both are strings, so
  // a swap would compile.
  bool makeLink(const std::string& text, const std::string& path) override {
    return below().makeLink(text, path);
  }
  std::optional<FileIdentity> fileIdentity(const std::string& path) override {
    return below().fileIdentity(path);
  }
  bool hasOtherNames(const std::string& path) override { return below().hasOtherNames(path); }
  // Here too the order matters: the name that exists, then the new one.
  LinkResult hardLink(const std::string& existing, const std::string& link) override {
    return below().hardLink(existing, link);
  }
  bool isProtectedFile(const std::string& path) override { return below().isProtectedFile(path); }
  bool copyFileDurably(const std::string& from, const std::string& to) override {
    return below().copyFileDurably(from, to);
  }
  bool renameOver(const std::string& from, const std::string& to) override {
    return below().renameOver(from, to);
  }
  bool syncFile(const std::string& path) override { return below().syncFile(path); }
  bool syncFolderOf(const std::string& path) override { return below().syncFolderOf(path); }
  bool makeHiddenFolder(const std::string& path) override { return below().makeHiddenFolder(path); }
  bool removeEmptyFolder(const std::string& path) override {
    return below().removeEmptyFolder(path);
  }
  bool removeOwnFile(const std::string& path) override { return below().removeOwnFile(path); }
  std::optional<std::vector<std::string>> folderNames(const std::string& path) override {
    return below().folderNames(path);
  }
  bool folderIsWritable(const std::string& path) override { return below().folderIsWritable(path); }
  bool canHoldName(const std::string& path) override { return below().canHoldName(path); }
  bool namesIgnoreCase() override { return below().namesIgnoreCase(); }
  std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path) override {
    return below().openAppendOnly(path);
  }
  // outcome is handed down by reference, so the file system below reports into the caller's own
  // variable.
  std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait,
                                     LockOutcome& outcome) override {
    return below().lockFile(path, wait, outcome);
  }
  std::string spelledOnDisk(const std::string& path) override {
    return below().spelledOnDisk(path);
  }
  // This override is const but below() is not, so const is cast away to reach it. An override of
  // below() should therefore leave its object unchanged, as it can be called on behalf of a const
  // one.
  bool batchCommitFlushesFileSystem() const override {
    return const_cast<PassingJournalCallsOn*>(this)->below().batchCommitFlushesFileSystem();
  }

 protected:
  // The file system the journal's calls go to.
  virtual FileSystem& below() = 0;
};

// Forwards the remaining calls straight to inner_, while the journal's calls still travel through
// below(). Overriding below() in a derived layer therefore redirects the journal's calls alone;
// opening, staging and committing keep going to inner_.
class FileSystemLayer : public PassingJournalCallsOn {
 public:
  // Takes ownership, so the inner file system lives as long as the layer. inner must not be null:
  // the forwards dereference it without a test.
  explicit FileSystemLayer(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    return inner_->openForReading(path, why);
  }
  // The staged file returned is the inner file system's own object, not a wrapper, which is what
  // lets commitBatch() below hand it back unchanged.
  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    return inner_->stage(target, targetSeenMissing, why);
  }
  // The pointers go down as the caller gave them. A layer whose stage() returns its own wrappers
  // has to override this as well, or the inner file system receives objects it did not make.
  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    return inner_->commitBatch(files);
  }
  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    return inner_->openRegularFile(path, why);
  }
  bool isReadableFile(const std::string& path) override { return inner_->isReadableFile(path); }
  bool isPresentFile(const std::string& path) override { return inner_->isPresentFile(path); }
  bool isEnterableFolder(const std::string& path) override {
    return inner_->isEnterableFolder(path);
  }
  Status makeFolder(const std::string& path) override { return inner_->makeFolder(path); }
  Status removeFile(const std::string& path) override { return inner_->removeFile(path); }
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    inner_->setFileDosTime(path, dosDate);
  }
  std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) override {
    return inner_->removeOnInterruption(path);
  }
  void forgetNamesLearnt() override { inner_->forgetNamesLearnt(); }

 protected:
  // For overrides in derived layers, which do their own part and then call the same method here;
  // calling it on themselves would recurse.
  FileSystem& inner() { return *inner_; }
  // The way in for const overrides such as batchCommitFlushesFileSystem(), where inner() cannot be
  // called.
  const FileSystem& innerFiles() const { return *inner_; }
  FileSystem& below() override { return *inner_; }

 private:
  std::unique_ptr<FileSystem> inner_;
};

}  // namespace vived::platform
