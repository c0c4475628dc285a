#include "common/files.h"

#include "platform/platform.h"

namespace vived {

bool fileExists(const std::string& path) {
  return platform::isReadableFile(path);
}

}  // namespace vived
