/*
 * Forwards the journal's file operations to the free functions of the same names in
 * vived::platform, with the game folder put in use for as long as the call runs. Each method
 * builds a FolderInUse from the shared journalFolder_ and then returns the free function's result
 * unchanged, so paths go through as given and success or failure is decided there. No method here
 * hands anything on to another, and the folder pointer is the only member they share.
 */
#include "platform/system_journal_calls.h"

#include "platform/file_system_common.h"
#include "platform/journal_fs.h"

namespace vived::platform::common {

EntryKind SystemJournalCalls::entryKind(const std::string& path) {
  // The guard needs its name: an unnamed temporary would be destroyed at the end of its own
  // statement, before the call below ran. As a local it is destroyed only after the return value
  // has been made.
  const FolderInUse here(journalFolder_);
  // The platform:: is required here and in the methods below, since the bare name would find the
  // member first and call itself without end.
  return platform::entryKind(path);
}

bool SystemJournalCalls::isLink(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::isLink(path);
}

std::optional<std::string> SystemJournalCalls::readLink(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::readLink(path);
}

bool SystemJournalCalls::makeLink(const std::string& text, const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::makeLink(text, path);
}

std::optional<FileIdentity> SystemJournalCalls::fileIdentity(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::fileIdentity(path);
}

bool SystemJournalCalls::hasOtherNames(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::hasOtherNames(path);
}

LinkResult SystemJournalCalls::hardLink(const std::string& existing, const std::string& link) {
  const FolderInUse here(journalFolder_);
  return platform::hardLink(existing, link);
}

bool SystemJournalCalls::isProtectedFile(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::isProtectedFile(path);
}

bool SystemJournalCalls::copyFileDurably(const std::string& from, const std::string& to) {
  const FolderInUse here(journalFolder_);
  return platform::copyFileDurably(from, to);
}

bool SystemJournalCalls::renameOver(const std::string& from, const std::string& to) {
  // One guard covers both paths, so from and to are looked up with the same folder in use.
  const FolderInUse here(journalFolder_);
  return platform::renameOver(from, to);
}

bool SystemJournalCalls::syncFile(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::syncFile(path);
}

bool SystemJournalCalls::syncFolderOf(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::syncFolderOf(path);
}

bool SystemJournalCalls::makeHiddenFolder(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::makeHiddenFolder(path);
}

bool SystemJournalCalls::removeEmptyFolder(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::removeEmptyFolder(path);
}

bool SystemJournalCalls::removeOwnFile(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::removeOwnFile(path);
}

std::optional<std::vector<std::string>> SystemJournalCalls::folderNames(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::folderNames(path);
}

bool SystemJournalCalls::folderIsWritable(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::folderIsWritable(path);
}

bool SystemJournalCalls::canHoldName(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::canHoldName(path);
}

bool SystemJournalCalls::namesIgnoreCase() {
  // There is no path to look up, but the question is still asked with the journal's folder in use,
  // as for the other calls.
  const FolderInUse here(journalFolder_);
  return platform::namesIgnoreCase();
}

std::unique_ptr<AppendOnlyFile> SystemJournalCalls::openAppendOnly(const std::string& path) {
  // The guard ends as this returns, before the caller first uses the file, so later calls on the
  // returned object run without it.
  const FolderInUse here(journalFolder_);
  return platform::openAppendOnly(path);
}

std::unique_ptr<FileLock> SystemJournalCalls::lockFile(const std::string& path, bool wait,
                                                       LockOutcome& outcome) {
  const FolderInUse here(journalFolder_);
  return platform::lockFile(path, wait, outcome);
}

std::string SystemJournalCalls::spelledOnDisk(const std::string& path) {
  const FolderInUse here(journalFolder_);
  return platform::spelledOnDisk(path);
}

bool SystemJournalCalls::batchCommitFlushesFileSystem() const {
  const FolderInUse here(journalFolder_);
  return platform::batchCommitFlushesFileSystem();
}

}  // namespace vived::platform::common
