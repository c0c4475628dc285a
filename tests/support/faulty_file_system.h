// A file system that fails on purpose, wrapped around another one: for the
// faults a test cannot cause through the system itself (a read that fails
// part-way, for one). Bytes that get through go through the wrapped file
// system's own paths, its kernel copy included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vived::testing {

// Faults by count: every call that reaches the disk (a file opened, staged,
// written, finished or committed, a folder made, a file removed, and each of
// the journal's calls, looks too unless looksCount is unset) is counted,
// across every file system that shares this, from 1. The call numbered failAt fails as the system
// would report it; at the one numbered stopAt, stop() runs in its place, which ends the process as
// a kill would. Nothing else changes.
class CallFaults {
 public:
  std::int64_t failAt = -1;
  std::int64_t stopAt = -1;
  std::function<void()> stop;
  // Whether a look that changes nothing (what is at a path, a file's
  // identity, a folder's names) counts, and so may fail or stop.
  bool looksCount = true;

  // Counts one call, named what; true when it is to fail.
  bool fails(const char* what);
  std::int64_t calls() const { return count_.load(); }
  // The call that failed or stopped, for a test's message.
  const std::string& faulted() const { return faulted_; }

 private:
  std::atomic<std::int64_t> count_{0};
  std::string faulted_;
};

struct FaultPlan {
  std::int64_t readsFailAfter = -1;   // bytes read from files before reads fail
  std::int64_t writesFailAfter = -1;  // bytes written to staged files before writes fail
  bool commitFails = false;           // a staged file cannot replace its target
  bool makeFolderFails = false;
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem(platform::FileSystem& inner, const FaultPlan& plan);
  // Counting calls, which fail or stop as calls says.
  FaultyFileSystem(std::unique_ptr<platform::FileSystem> inner, std::shared_ptr<CallFaults> calls);

  std::unique_ptr<platform::ReadableFile> openForReading(const std::string& path,
                                                         platform::Status* why) override;
  std::unique_ptr<platform::StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                              platform::Status* why) override;
  std::vector<platform::CommitResult> commitBatch(
      const std::vector<platform::StagedFile*>& files) override;
  std::unique_ptr<platform::ReadableFile> openRegularFile(const std::string& path,
                                                          platform::Status* why) override;
  bool isReadableFile(const std::string& path) override;
  bool isPresentFile(const std::string& path) override;
  bool isEnterableFolder(const std::string& path) override;
  platform::Status makeFolder(const std::string& path) override;
  platform::Status removeFile(const std::string& path) override;
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override;
  std::unique_ptr<platform::InterruptionGuard> removeOnInterruption(
      const std::string& path) override {
    return inner_.removeOnInterruption(path);
  }
  // Calls counted come in one order only when one thread makes them.
  bool commitsOnOtherThreads() const override { return !calls_ && inner_.commitsOnOtherThreads(); }

  platform::EntryKind entryKind(const std::string& path) override;
  bool isLink(const std::string& path) override;
  std::optional<std::string> readLink(const std::string& path) override;
  bool makeLink(const std::string& text, const std::string& path) override;
  std::optional<platform::FileIdentity> fileIdentity(const std::string& path) override;
  bool hasOtherNames(const std::string& path) override;
  platform::LinkResult hardLink(const std::string& existing, const std::string& link) override;
  bool isProtectedFile(const std::string& path) override;
  bool copyFileDurably(const std::string& from, const std::string& to) override;
  bool renameOver(const std::string& from, const std::string& to) override;
  bool syncFile(const std::string& path) override;
  bool syncFolderOf(const std::string& path) override;
  bool makeHiddenFolder(const std::string& path) override;
  bool removeEmptyFolder(const std::string& path) override;
  bool removeOwnFile(const std::string& path) override;
  std::optional<std::vector<std::string>> folderNames(const std::string& path) override;
  bool folderIsWritable(const std::string& path) override;
  bool canHoldName(const std::string& path) override { return inner_.canHoldName(path); }
  bool namesIgnoreCase() override { return inner_.namesIgnoreCase(); }
  std::unique_ptr<platform::AppendOnlyFile> openAppendOnly(const std::string& path) override;
  std::unique_ptr<platform::FileLock> lockFile(const std::string& path, bool wait,
                                               platform::LockOutcome& outcome) override;
  std::string spelledOnDisk(const std::string& path) override { return inner_.spelledOnDisk(path); }
  bool batchCommitFlushesFileSystem() const override {
    return inner_.batchCommitFlushesFileSystem();
  }

  // Counts a call; true when it is to fail (see CallFaults).
  bool callFails(const char* what);
  bool lookFails(const char* what);

  // How many bytes of want may pass now: -1 when none may and the
  // operation fails, else up to want.
  std::int64_t takeRead(std::int64_t want);
  std::int64_t takeWrite(std::int64_t want);
  // Bytes that may still pass before reads or writes fail; -1: no limit.
  std::int64_t readsLeft() const;
  std::int64_t writesLeft() const;
  bool commitFails() const { return plan_.commitFails; }

 private:
  std::unique_ptr<platform::FileSystem> owned_;
  platform::FileSystem& inner_;
  FaultPlan plan_;
  std::shared_ptr<CallFaults> calls_;  // none: calls are not counted
  // Staged files are written from the installer's worker threads too.
  mutable std::mutex mutex_;
  std::int64_t read_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace vived::testing
