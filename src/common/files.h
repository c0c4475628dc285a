// File tests shared by the driver and the installer.
#pragma once

#include <string>

namespace vived {

// True when the file at path can be opened for reading; a missing file, a
// folder and an unreadable file all count as absent.
bool fileExists(const std::string& path);

// True when a file is at path, also one that cannot be read: a file that
// would be replaced. A folder does not count.
bool filePresent(const std::string& path);

}  // namespace vived
