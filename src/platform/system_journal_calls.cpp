#include "platform/system_journal_calls.h"

#include "platform/file_system_common.h"
#include "platform/journal_fs.h"

namespace vived::platform::common {

std::string SystemJournalCalls::in(const std::string& path) const {
  return inFolder(folder_, path);
}

EntryKind SystemJournalCalls::entryKind(const std::string& path) {
  return platform::entryKind(in(path));
}

bool SystemJournalCalls::isLink(const std::string& path) {
  return platform::isLink(in(path));
}

std::optional<std::string> SystemJournalCalls::readLink(const std::string& path) {
  return platform::readLink(in(path));
}

bool SystemJournalCalls::makeLink(const std::string& text, const std::string& path) {
  return platform::makeLink(text, in(path));
}

std::optional<FileIdentity> SystemJournalCalls::fileIdentity(const std::string& path) {
  return platform::fileIdentity(in(path));
}

bool SystemJournalCalls::hasOtherNames(const std::string& path) {
  return platform::hasOtherNames(in(path));
}

LinkResult SystemJournalCalls::hardLink(const std::string& existing, const std::string& link) {
  return platform::hardLink(in(existing), in(link));
}

bool SystemJournalCalls::isProtectedFile(const std::string& path) {
  return platform::isProtectedFile(in(path));
}

bool SystemJournalCalls::copyFileDurably(const std::string& from, const std::string& to) {
  return platform::copyFileDurably(in(from), in(to));
}

bool SystemJournalCalls::renameOver(const std::string& from, const std::string& to) {
  return platform::renameOver(in(from), in(to));
}

bool SystemJournalCalls::syncFile(const std::string& path) {
  return platform::syncFile(in(path));
}

bool SystemJournalCalls::syncFolderOf(const std::string& path) {
  return platform::syncFolderOf(in(path));
}

bool SystemJournalCalls::makeHiddenFolder(const std::string& path) {
  return platform::makeHiddenFolder(in(path));
}

bool SystemJournalCalls::removeEmptyFolder(const std::string& path) {
  return platform::removeEmptyFolder(in(path));
}

bool SystemJournalCalls::removeOwnFile(const std::string& path) {
  return platform::removeOwnFile(in(path));
}

std::optional<std::vector<std::string>> SystemJournalCalls::folderNames(const std::string& path) {
  return platform::folderNames(in(path));
}

bool SystemJournalCalls::folderIsWritable(const std::string& path) {
  return platform::folderIsWritable(in(path));
}

bool SystemJournalCalls::canHoldName(const std::string& path) {
  return platform::canHoldName(in(path));
}

bool SystemJournalCalls::namesIgnoreCase() {
  return platform::namesIgnoreCase();
}

std::unique_ptr<AppendOnlyFile> SystemJournalCalls::openAppendOnly(const std::string& path) {
  return platform::openAppendOnly(in(path));
}

std::unique_ptr<FileLock> SystemJournalCalls::lockFile(const std::string& path, bool wait,
                                                       LockOutcome& outcome) {
  return platform::lockFile(in(path), wait, outcome);
}

std::string SystemJournalCalls::spelledOnDisk(const std::string& path) {
  if (folder_.empty() || folder_ == ".") return platform::spelledOnDisk(path);
  // The folder itself is as it is named; only the path inside it is looked up.
  const std::string spelled = platform::spelledOnDisk(in(path));
  const std::string prefix = in("");
  return spelled.compare(0, prefix.size(), prefix) == 0 ? spelled.substr(prefix.size()) : path;
}

bool SystemJournalCalls::batchCommitFlushesFileSystem() const {
  return platform::batchCommitFlushesFileSystem();
}

}  // namespace vived::platform::common
