#include "journal/writer_lock.h"

#include "journal/journal.h"
#include "journal/messages.h"

namespace vived::journal {

std::unique_ptr<platform::FileLock> takeWriterLock(std::ostream& err, Waiting waiting,
                                                   platform::LockOutcome& outcome) {
  // The lock lives on past the file system that took it.
  return takeWriterLock(*platform::openFileSystem("."), err, waiting, outcome);
}

std::unique_ptr<platform::FileLock> takeWriterLock(platform::FileSystem& files, std::ostream& err,
                                                   Waiting waiting,
                                                   platform::LockOutcome& outcome) {
  // Never through a link: .vived must be the game folder's own.
  if (files.entryKind(kFolder) == platform::EntryKind::missing) {
    files.makeHiddenFolder(kFolder);
  }
  if (files.entryKind(kFolder) != platform::EntryKind::folder) {
    outcome = platform::LockOutcome::failed;
    return nullptr;
  }
  std::unique_ptr<platform::FileLock> lock = files.lockFile(kLockFile, false, outcome);
  if (outcome != platform::LockOutcome::busy) return lock;
  err << journal_messages::kAnotherWriter << std::flush;
  if (waiting == Waiting::noWait) return nullptr;
  return files.lockFile(kLockFile, true, outcome);
}

}  // namespace vived::journal
