// A game folder held in memory, for the installer's and the container walk's
// logic: no disk, no working folder. It behaves as the system's file systems
// agree to: folders must exist before files go in them, a folder is neither
// read nor removed as a file, a read-only file is neither replaced nor
// removed, and a staged file is seen only once it is committed. Safe to use
// from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vived::testing {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  MemoryFileSystem() = default;

  // Set up and look at the folder; folders are made as needed.
  void write(const std::string& path, const std::string& content);
  std::optional<std::string> read(const std::string& path) const;
  bool exists(const std::string& path) const;
  bool isFolder(const std::string& path) const;
  void makeFolders(const std::string& path);
  void makeReadOnly(const std::string& path);
  // The DOS stamp that setFileDosTime() gave path, if any.
  std::optional<std::uint32_t> dosTimeOf(const std::string& path) const;
  // Every file and folder, sorted; folders end with '/'.
  std::vector<std::string> tree() const;
  // The files staged and neither committed nor discarded.
  int openStagedFiles() const { return *openStaged_; }

  // platform::FileSystem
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
      const std::string& path) override;
  bool commitsOnOtherThreads() const override { return true; }
  // The journal's calls. No symbolic links are held here; a hard link shares
  // its file (and identity) until either name is replaced. Flushes do
  // nothing, a lock is this file system's alone, names are compared by
  // their bytes.
  platform::EntryKind entryKind(const std::string& path) override;
  bool isLink(const std::string&) override { return false; }
  std::optional<std::string> readLink(const std::string&) override { return std::nullopt; }
  bool makeLink(const std::string&, const std::string&) override { return false; }
  std::optional<platform::FileIdentity> fileIdentity(const std::string& path) override;
  bool hasOtherNames(const std::string& path) override;
  platform::LinkResult hardLink(const std::string& existing, const std::string& link) override;
  bool isProtectedFile(const std::string& path) override;
  bool copyFileDurably(const std::string& from, const std::string& to) override;
  bool renameOver(const std::string& from, const std::string& to) override;
  bool syncFile(const std::string& path) override { return exists(path); }
  bool syncFolderOf(const std::string&) override { return true; }
  bool makeHiddenFolder(const std::string& path) override;
  bool removeEmptyFolder(const std::string& path) override;
  bool removeOwnFile(const std::string& path) override;
  std::optional<std::vector<std::string>> folderNames(const std::string& path) override;
  bool folderIsWritable(const std::string& path) override { return isFolder(path); }
  bool canHoldName(const std::string&) override { return true; }
  bool namesIgnoreCase() override { return false; }
  std::unique_ptr<platform::AppendOnlyFile> openAppendOnly(const std::string& path) override;
  std::unique_ptr<platform::FileLock> lockFile(const std::string& path, bool wait,
                                               platform::LockOutcome& outcome) override;
  std::string spelledOnDisk(const std::string& path) override { return path; }
  bool batchCommitFlushesFileSystem() const override { return false; }

  // Appends record to the file at path, making it; false where a folder is.
  bool append(const std::string& path, std::string_view record);
  void unlock(const std::string& path);

  // For the staged files: puts content in place as a commit does.
  platform::CommitResult put(const std::string& path, const std::string& content, bool checkTarget);

 private:
  struct File {
    std::shared_ptr<const std::string> content;
    bool readOnly = false;
    std::optional<std::uint32_t> dosTime;
    std::uint64_t number = 0;  // shared by the names of one file
    std::int64_t written = 0;  // when its bytes were last set, as a count
  };
  File newFile(std::shared_ptr<const std::string> content);

  // The path with '\\' as '/', and without empty or "." components.
  static std::string normal(const std::string& path);
  static std::string parentOf(const std::string& normalPath);
  bool folderThere(const std::string& normalPath) const;

  std::map<std::string, File> files_;
  std::set<std::string> folders_;
  std::set<std::string> locked_;
  std::uint64_t lastNumber_ = 0;
  std::shared_ptr<std::atomic<int>> openStaged_ = std::make_shared<std::atomic<int>>(0);
  // Staged files are committed from the installer's worker threads.
  mutable std::recursive_mutex mutex_;
};

}  // namespace vived::testing
