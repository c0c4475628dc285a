/*
 * Wraps a file system so that the paths given to the calls below are resolved to the spelling to
 * use before the inner file system acts on them. What changes through this layer is reported back
 * to the resolver: folders and removals at once, staged files only after a successful commit. For
 * that, stage() wraps the inner staged file; its own commit() reports the name, while
 * commitBatch() unwraps the files for the inner batch and reports each result itself. The base
 * class reaches the inner file system through below().
 */
#include "platform/case_resolving_file_system.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/file_system_layer.h"

namespace vived::platform {
namespace {

// The resolver, shared with staged files that workers commit: it learns of
// their names from those threads.
class SharedResolver {
 public:
  SharedResolver(NameLookup lookup, std::string_view base) : resolver_(std::move(lookup), base) {}

  // The lock covers the name lookup alone: the file operation that uses the answer runs after it
  // is released, so slow file work holds up no other thread here.
  std::string resolve(std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return resolver_.resolve(path);
  }
  void noteCreated(std::string_view path, bool isFolder = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    resolver_.noteCreated(path, isFolder);
  }
  void noteRemoved(std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    resolver_.noteRemoved(path);
  }
  void forgetNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    resolver_.forgetNames();
  }

 private:
  std::mutex mutex_;
  NameResolver resolver_;
};

// A staged file under its resolved name; tells the resolver of the name once
// the file is in place.
class NotingStagedFile final : public StagedFile {
 public:
  NotingStagedFile(std::unique_ptr<StagedFile> inner, std::string target, SharedResolver& resolver)
      : inner_(std::move(inner)), target_(std::move(target)), resolver_(resolver) {}

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return inner_->replacesExisting(); }
  Status write(const char* data, std::size_t size) override { return inner_->write(data, size); }
  CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                      const CopyProgress& progress) override {
    return inner_->copyFrom(source, count, progress);
  }
  Status finish() override { return inner_->finish(); }
  CommitResult commit() override { return noted(inner_->commit()); }
  void discard() override { inner_->discard(); }
  std::optional<FileIdentity> committedIdentity() const override {
    return inner_->committedIdentity();
  }
  std::optional<FileIdentity> stagedIdentity() const override { return inner_->stagedIdentity(); }
  std::unique_ptr<ReadableFile> readWhileWritten() override { return inner_->readWhileWritten(); }
  std::unique_ptr<ReadableFile> handOver() override { return inner_->handOver(); }

  StagedFile& inner() { return *inner_; }
  // Reports the inner file's target, which is the resolved name, and not target_, whose casing may
  // differ from the disk's. A failed or refused commit put no new name in place, so nothing is
  // noted for it. The result is passed on as it came.
  CommitResult noted(CommitResult result) {
    if (result == CommitResult::committed) resolver_.noteCreated(inner_->target());
    return result;
  }

 private:
  std::unique_ptr<StagedFile> inner_;
  std::string target_;  // as the caller named it
  // Belongs to the file system that staged this file, which must therefore outlive it.
  SharedResolver& resolver_;
};

class CaseResolvingFileSystem final : public PassingJournalCallsOn {
 public:
  CaseResolvingFileSystem(std::unique_ptr<FileSystem> inner, NameLookup lookup,
                          std::string_view base)
      : inner_(std::move(inner)), resolver_(std::move(lookup), base) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    return inner_->openForReading(resolver_.resolve(path), why);
  }

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    std::unique_ptr<StagedFile> staged =
        inner_->stage(resolver_.resolve(target), targetSeenMissing, why);
    if (!staged) return nullptr;
    // The two layers hold different spellings: where the disk has Data/Maps/Lake.dat, staging
    // data/MAPS/lake.dat replaces the former, yet target() still gives the latter.
    return std::make_unique<NotingStagedFile>(std::move(staged), target, resolver_);
  }

  // files come from stage() above.
  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    std::vector<StagedFile*> inner;
    inner.reserve(files.size());
    // The inner file system must get the staged files it made itself, not the wrappers. The cast
    // is unchecked, so a file of any other type in the batch is undefined behaviour.
    for (StagedFile* file : files) inner.push_back(&static_cast<NotingStagedFile*>(file)->inner());
    std::vector<CommitResult> results = inner_->commitBatch(inner);
    // The inner batch went past NotingStagedFile::commit(), so the names are reported here.
    // Results belong to files by index, and the second bound keeps a longer result list from
    // reading past files.
    for (std::size_t i = 0; i < results.size() && i < files.size(); ++i) {
      static_cast<NotingStagedFile*>(files[i])->noted(results[i]);
    }
    return results;
  }

  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    return inner_->openRegularFile(resolver_.resolve(path), why);
  }

  bool isReadableFile(const std::string& path) override {
    return inner_->isReadableFile(resolver_.resolve(path));
  }

  bool isPresentFile(const std::string& path) override {
    return inner_->isPresentFile(resolver_.resolve(path));
  }

  bool isEnterableFolder(const std::string& path) override {
    return inner_->isEnterableFolder(resolver_.resolve(path));
  }

  Status makeFolder(const std::string& path) override {
    // Resolved once, so that the folder made and the name noted are the same spelling. A failed
    // call notes nothing.
    const std::string resolved = resolver_.resolve(path);
    Status made = inner_->makeFolder(resolved);
    if (made) resolver_.noteCreated(resolved, true);
    return made;
  }

  Status removeFile(const std::string& path) override {
    const std::string resolved = resolver_.resolve(path);
    Status removed = inner_->removeFile(resolved);
    if (removed) resolver_.noteRemoved(resolved);
    return removed;
  }

  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    inner_->setFileDosTime(resolver_.resolve(path), dosDate);
  }

  std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) override {
    return inner_->removeOnInterruption(resolver_.resolve(path));
  }

  // The resolver is what this layer shares with committing threads, and its mutex guards it, so
  // the answer rests with the file system below.
  bool commitsOnOtherThreads() const override { return inner_->commitsOnOtherThreads(); }

  void forgetNamesLearnt() override {
    // The layer below forgets first, so that the resolver does not start again over names still
    // remembered there.
    inner_->forgetNamesLearnt();
    resolver_.forgetNames();
  }

 private:
  FileSystem& below() override { return *inner_; }

  std::unique_ptr<FileSystem> inner_;
  SharedResolver resolver_;
};

}  // namespace

std::unique_ptr<FileSystem> resolvingLetterCase(std::unique_ptr<FileSystem> inner,
                                                NameLookup lookup, std::string_view base) {
  return std::make_unique<CaseResolvingFileSystem>(std::move(inner), std::move(lookup), base);
}

}  // namespace vived::platform
