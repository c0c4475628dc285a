// The game folder as an object: the one folder whose files the installer,
// the container walk, the journal, undo and the window work on. Relative
// paths of the program's file calls are taken from it, never from a working
// folder changed on the way, so that the window can move to another game
// folder while requests still at work keep the one they began in.
//
// A folder opened here is held open: on POSIX systems by a descriptor that
// every relative path is opened from (the *at calls), so that the work goes
// on in the same folder should it be renamed meanwhile; on Windows by a
// handle, relative paths made whole from the folder's full name in the
// extended-length form.
//
// Each thread works in one game folder at a time: the one a FolderInUse
// put in use there, else the folder the process started in. The file
// systems of file_system.h keep the folder they were opened in, whichever
// thread goes on using them.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace vived::platform {

class GameFolder {
 public:
  struct Held;  // the system's handle and the folder's name
  explicit GameFolder(std::unique_ptr<Held> held);
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  // The folder the process started in, which it never leaves.
  static std::shared_ptr<const GameFolder> startFolder();

  // The folder at path, a relative one taken from this one: held open once
  // it could be entered, none otherwise with the system's reason in why.
  std::shared_ptr<const GameFolder> enter(const std::string& path, Status* why = nullptr) const;
  // The same, or where it cannot be entered, a folder known by its name
  // alone, whose files are looked for there as they come.
  std::shared_ptr<const GameFolder> named(const std::string& path) const;

  // The folder's full name, as the system spells a working folder ('/'
  // separators on POSIX systems, '\\' on Windows).
  std::string fullName() const;
  // path as a whole path for the calls that take nothing else (the
  // database library, the standard library's folders): an absolute one as
  // it is, a relative one after the folder's full name.
  std::string pathOf(const std::string& path) const;

  const Held& held() const { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

// The game folder of the calling thread.
const GameFolder& gameFolderInUse();
std::shared_ptr<const GameFolder> sharedGameFolderInUse();
// The folder at path from the one in use: that one itself for ".".
std::shared_ptr<const GameFolder> folderFromInUse(const std::string& path);

// Puts a game folder in use on this thread while it lives; the one in use
// before comes back after.
class FolderInUse {
 public:
  explicit FolderInUse(std::shared_ptr<const GameFolder> folder);
  ~FolderInUse();
  FolderInUse(const FolderInUse&) = delete;
  FolderInUse& operator=(const FolderInUse&) = delete;

 private:
  std::shared_ptr<const GameFolder> folder_;
  const std::shared_ptr<const GameFolder>* before_;
};

// The system's file system in a game folder.
std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder);
std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk);
std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder,
                                           const OnDiskLayer& onDisk, const NamesSeen& namesSeen);

}  // namespace vived::platform
