// The game folder in use on each thread; the same on every system.
#include "platform/game_folder.h"

#include <utility>

namespace vived::platform {
namespace {

// A plain pointer to the FolderInUse's own: MinGW's thread_local objects
// with destructors can crash as threads end.
thread_local const std::shared_ptr<const GameFolder>* t_inUse = nullptr;

}  // namespace

const GameFolder& gameFolderInUse() {
  return t_inUse != nullptr ? **t_inUse : *GameFolder::startFolder();
}

std::shared_ptr<const GameFolder> sharedGameFolderInUse() {
  return t_inUse != nullptr ? *t_inUse : GameFolder::startFolder();
}

std::shared_ptr<const GameFolder> folderFromInUse(const std::string& path) {
  if (path == "." || path.empty()) return sharedGameFolderInUse();
  return gameFolderInUse().named(path);
}

FolderInUse::FolderInUse(std::shared_ptr<const GameFolder> folder)
    : folder_(std::move(folder)), before_(t_inUse) {
  t_inUse = &folder_;
}

FolderInUse::~FolderInUse() {
  t_inUse = before_;
}

std::unique_ptr<FileSystem> openFileSystem(std::shared_ptr<const GameFolder> folder) {
  return openFileSystem(std::move(folder), [](std::unique_ptr<FileSystem> files) { return files; });
}

}  // namespace vived::platform
