/*
 * Answers the readability test by asking the given file system.
 */
#include "common/files.h"

namespace vived {

bool fileExists(platform::FileSystem& files, const std::string& path) {
  return files.isReadableFile(path);
}

}  // namespace vived
