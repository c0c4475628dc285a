// POSIX implementation of the folder listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/folder_listing.h"
#include "platform/posix_folder.h"

namespace vived::platform {
namespace {

// Lists the entry names of one folder and tells whether a name is there. at() turns a path into a
// descriptor and a path to open from it; listFolder() opens that as a folder and reads it to the
// end through a DIR stream, which owns the descriptor once it is made.
struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

bool isDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

std::optional<std::vector<std::string>> listFolder(const GameFolder& in,
                                                   const std::string& folder) {
  const At place = at(in, folder);
  const int fd = openat(place.folder, place.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, FolderCloser> handle(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!handle) {
    // fdopendir() takes the descriptor over only when it succeeds, so after its failure the
    // descriptor is still ours to close.
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir() gives null both at the end and on an error, and only an error sets errno; it has to
  // be zero beforehand for the check after the loop.
  errno = 0;
  while (const dirent* entry = readdir(handle.get())) {
    if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return std::nullopt;  // a listing cut short would hide names
  return names;
}

bool nameExists(const GameFolder& in, const std::string& path) {
  const At place = at(in, path);
  struct stat status;
  return fstatat(place.folder, place.name(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vived::platform
