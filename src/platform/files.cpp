/*
 * Counts a file as existing only when isReadableFile() accepts it.
 */
#include "platform/files.h"

namespace vived::platform {

bool fileExists(FileSystem& files, const std::string& path) {
  return files.isReadableFile(path);
}

}  // namespace vived::platform
