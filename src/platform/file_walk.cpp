/*
 * Walks a folder tree depth first and collects path, size and time stamp of the regular files that
 * take() accepts. findFiles() resolves the folder through the game folder in use, then walk()
 * calls itself for subfolders, lengthening the relative path and lowering depth by one each time.
 * Errors are not reported: an entry that cannot be examined is left out.
 */
#include "platform/file_walk.h"

#include <filesystem>
#include <system_error>

#include "platform/game_folder.h"
#include "platform/platform.h"

namespace vived::platform {
namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, const std::string& relative, int depth,
          const std::function<bool(const std::string&)>& take,
          const std::function<bool(const std::string&)>& enter, std::vector<FoundFile>& found) {
  std::error_code error;
  // A failure to open or advance ends this folder only; files already found stay.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    // The kinds come with the folder's names where the system gives them:
    // only the files taken are looked at one by one.
    std::error_code kindError;
    // Tested first because is_directory() follows links, and a link to a parent folder would be
    // walked again.
    if (entry.is_symlink(kindError) || kindError) continue;
    const bool isFolder = entry.is_directory(kindError);
    if (kindError || (isFolder && depth == 0)) continue;
    const std::string name = pathBytes(entry.path().filename());
    // take() judges file names only, so a folder it would refuse is still entered.
    if (!isFolder && !take(name)) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (isFolder) {
      if (enter(path)) walk(entry.path(), path, depth - 1, take, enter, found);
      continue;
    }
    std::error_code statError;
    if (!entry.is_regular_file(statError) || statError) continue;
    const std::uintmax_t size = entry.file_size(statError);
    const auto time = entry.last_write_time(statError);
    if (statError) continue;
    found.push_back({path, static_cast<std::int64_t>(size),
                     static_cast<std::int64_t>(time.time_since_epoch().count())});
  }
}

}  // namespace

std::vector<FoundFile> findFiles(const std::string& folder, int depth,
                                 const std::function<bool(const std::string& name)>& take,
                                 const std::function<bool(const std::string& path)>& enter) {
  std::vector<FoundFile> found;
  walk(pathFromBytes(gameFolderInUse().pathOf(folder)), "", depth, take, enter, found);
  return found;
}

}  // namespace vived::platform
