// Lets minizip read containers through a file system, so that paths are
// taken from the game folder like every other path.
#pragma once

#include <minizip/ioapi.h>

#include "platform/file_system.h"

namespace vived {

// The functions keep a reference to files.
zlib_filefunc64_def fileFunctionsOver(platform::FileSystem& files);

}  // namespace vived
