// POSIX implementation of the folder listing.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/folder_listing.h"

namespace vived::platform {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

bool isDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

std::optional<std::vector<std::string>> listFolder(const std::string& folder) {
  std::unique_ptr<DIR, FolderCloser> handle(opendir(folder.empty() ? "." : folder.c_str()));
  if (!handle) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(handle.get())) {
    if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return std::nullopt;  // a listing cut short would hide names
  return names;
}

bool nameExists(const std::string& path) {
  struct stat status;
  return lstat(path.empty() ? "." : path.c_str(), &status) == 0;
}

}  // namespace vived::platform
