#include "common/files.h"

#include "platform/platform.h"

namespace vived {

bool fileExists(const std::string& path) {
  return platform::isReadableFile(path);
}

bool filePresent(const std::string& path) {
  return platform::isPresentFile(path);
}

}  // namespace vived
