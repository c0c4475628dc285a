#include "platform/file_walk.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace vived::platform {
namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, const std::string& relative, int depth,
          const std::function<bool(const std::string&)>& take,
          const std::function<bool(const std::string&)>& enter, std::vector<FoundFile>& found) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = pathBytes(entry.path().filename());
    const std::string path = relative.empty() ? name : relative + "/" + name;
    std::error_code statError;
    const fs::file_status status = entry.symlink_status(statError);
    if (statError || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (depth > 0 && enter(path)) walk(entry.path(), path, depth - 1, take, enter, found);
      continue;
    }
    if (!fs::is_regular_file(status) || !take(name)) continue;
    std::error_code sizeError;
    const std::uintmax_t size = entry.file_size(sizeError);
    const auto time = entry.last_write_time(sizeError);
    if (sizeError) continue;
    found.push_back({path, static_cast<std::int64_t>(size),
                     static_cast<std::int64_t>(time.time_since_epoch().count())});
  }
}

}  // namespace

std::vector<FoundFile> findFiles(const std::string& folder, int depth,
                                 const std::function<bool(const std::string& name)>& take,
                                 const std::function<bool(const std::string& path)>& enter) {
  std::vector<FoundFile> found;
  walk(fs::path(folder), "", depth, take, enter, found);
  return found;
}

}  // namespace vived::platform
