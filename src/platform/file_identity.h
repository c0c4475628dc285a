// What tells one file from another, for the install journal and for the
// staged files that report what they committed.
#pragma once

#include <cstdint>

namespace vived::platform {

// What tells one file from another and whether it has been written since:
// the file system's device and file number, the size and the last-write
// time. The status-change time is kept for display and diagnosis only, since
// linking a file into a backup folder changes it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970 (100 ns steps on Windows)
  std::int64_t changed = 0;

  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified;
  }
  // The same size and write time, whatever the file number: a copy that kept
  // its original's write time.
  bool sameStamp(const FileIdentity& other) const {
    return size == other.size && modified == other.modified;
  }
};

}  // namespace vived::platform
