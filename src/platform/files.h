// File tests shared by the driver and the installer.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace vived::platform {

// True when the file at path can be opened for reading; a missing file, a
// folder and an unreadable file all count as absent.
bool fileExists(FileSystem& files, const std::string& path);

}  // namespace vived::platform
