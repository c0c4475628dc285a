// One program at a time changes a game folder and its journal. vived, vkt
// install, undo and forget (and the window's server) take the folder's
// writer lock before their first change and hold it until they are done;
// readers (history, verify, plan...) take none and read the journal as
// SQLite gives it, a consistent snapshot.
#pragma once

#include <memory>
#include <ostream>

#include "platform/file_system.h"

namespace vived::journal {

inline constexpr char kLockFile[] = ".vived/lock";

enum class Waiting { wait, noWait };

// Takes the game folder's writer lock, making .vived when it is missing.
// When another program holds it, says so once on err and waits for it, or
// (noWait) gives none with busy. failed: no lock could be taken at all (a
// read-only folder, .vived not a folder); the caller goes on without.
// refused: .vived/lock is a link or not a plain file, which would keep no
// other program out; the caller changes nothing through the journal.
// files: the game folder's; without it, the system's file system of the
// working folder.
std::unique_ptr<platform::FileLock> takeWriterLock(platform::FileSystem& files, std::ostream& err,
                                                   Waiting waiting, platform::LockOutcome& outcome);
std::unique_ptr<platform::FileLock> takeWriterLock(std::ostream& err, Waiting waiting,
                                                   platform::LockOutcome& outcome);

}  // namespace vived::journal
