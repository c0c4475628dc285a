// A file's identity from what GetFileInformationByHandle() told, shared by
// the Windows file system and the journal's calls.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/file_identity.h"

namespace vived::platform {

inline std::int64_t nanosecondsOf(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // 100 ns steps since 1601 to nanoseconds since 1970.
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

inline FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                            info.nFileSizeLow);
  identity.modified = nanosecondsOf(info.ftLastWriteTime);
  // Windows keeps no change time apart from the write time.
  identity.changed = identity.modified;
  return identity;
}

}  // namespace vived::platform
