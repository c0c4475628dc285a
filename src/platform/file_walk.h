// Finding files by name below a folder, a few levels deep, for the window's
// list of add-ons.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vived::platform {

struct FoundFile {
  std::string path;  // relative to the folder walked, '/' separators
  std::int64_t size = 0;
  std::int64_t modified = 0;  // the system's time stamp, only compared for equality
};

// The regular files below folder whose names take() accepts, in folders at
// most depth levels down (0: the folder itself). Folders that enter() refuses
// (given their relative path), links and unreadable folders are not entered.
std::vector<FoundFile> findFiles(const std::string& folder, int depth,
                                 const std::function<bool(const std::string& name)>& take,
                                 const std::function<bool(const std::string& path)>& enter);

}  // namespace vived::platform
