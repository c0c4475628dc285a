// The journal's part of FileSystem (see file_system.h) for the system's file
// systems: the calls of journal_fs.h, on paths taken from the game folder the
// file system was opened in, whichever thread calls. Used by the implementations only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/game_folder.h"

namespace vived::platform::common {

// A base to derive from: WindowsFileSystem adds opening, staging and removal, and makes its paths
// whole itself from the folder's full name, whereas the methods here pass paths on as given and
// rely on the folder being in use.
class SystemJournalCalls : public FileSystem {
 public:
  // A derived class that keeps the folder too must pass a copy here and move its own pointer only
  // afterwards, as WindowsFileSystem does. The base is initialised before the members, so that
  // order holds.
  explicit SystemJournalCalls(std::shared_ptr<const GameFolder> folder)
      : journalFolder_(std::move(folder)) {}

  EntryKind entryKind(const std::string& path) override;
  bool isLink(const std::string& path) override;
  std::optional<std::string> readLink(const std::string& path) override;
  bool makeLink(const std::string& text, const std::string& path) override;
  std::optional<FileIdentity> fileIdentity(const std::string& path) override;
  bool hasOtherNames(const std::string& path) override;
  LinkResult hardLink(const std::string& existing, const std::string& link) override;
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
  bool canHoldName(const std::string& path) override;
  bool namesIgnoreCase() override;
  std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path) override;
  // Answers twice: the lock comes back as the pointer, which the caller then owns, and outcome is
  // the caller's own variable, handed on by reference.
  std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait,
                                     LockOutcome& outcome) override;
  std::string spelledOnDisk(const std::string& path) override;
  bool batchCommitFlushesFileSystem() const override;

 private:
  // Set at construction and only read by the methods here. Sharing ownership keeps the folder
  // alive as long as this object; being private, it is out of a derived class's reach, which holds
  // its own pointer if it needs one.
  std::shared_ptr<const GameFolder> journalFolder_;
};

}  // namespace vived::platform::common
