// The game folder on POSIX systems: a descriptor that relative paths are
// opened from. Used by the POSIX implementation files only.
#pragma once

#include <fcntl.h>

#include <string>

#include "platform/game_folder.h"

namespace vived::platform {

struct GameFolder::Held {
  // AT_FDCWD for the folder the process started in; -1 for a folder that
  // could not be opened, whose paths are then made whole from its name.
  int fd = AT_FDCWD;
  std::string name;  // the full name, for a folder not started in
};

// A path as the *at calls take it: the folder it is taken from and the
// path from there.
struct At {
  int folder = AT_FDCWD;
  std::string path;
  const char* name() const { return path.c_str(); }
};

// native, with '/' separators, in folder ("" for the folder itself).
At at(const GameFolder& folder, const std::string& native);
// path, with either separator, in the game folder in use on this thread.
At atInUse(const std::string& path);

}  // namespace vived::platform
