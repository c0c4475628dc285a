// A file's identity from what stat() or fstat() told, shared by the POSIX
// file system and the journal's calls.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_identity.h"

namespace vived::platform {

inline std::int64_t nanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::int64_t>(status.st_size);
  identity.modified = nanosecondsOf(status.st_mtim);
  identity.changed = nanosecondsOf(status.st_ctim);
  return identity;
}

}  // namespace vived::platform
