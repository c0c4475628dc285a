// The game folder on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_folder.h"

namespace vived::platform {
namespace {

// Holds a game folder as a descriptor and a name, and turns paths into the pair that the *at calls
// take. The descriptor has three cases: AT_FDCWD for the process's working folder, -1 for a folder
// known by name alone, and otherwise an open folder. enter() makes the open kind, named() falls
// back to the name alone, and at() chooses by the case.
std::string joined(const std::string& folder, const std::string& path) {
  if (path.empty() || path == ".") return folder;
  if (folder.empty() || folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

// The name the system has for an open folder, as it gives the working
// folder's: links resolved, no "." or "..".
std::string nameOfOpenFolder(int fd, const std::string& fallback) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::string name(4096, '\0');
  const ssize_t length = readlink(self.c_str(), name.data(), name.size());
  // readlink() cuts a long name without saying so, so a result that fills all 4096 bytes may be
  // incomplete and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size() || name.front() != '/') {
    return fallback;
  }
  name.resize(static_cast<std::size_t>(length));
  return name;
}

}  // namespace

GameFolder::GameFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}

GameFolder::~GameFolder() {
  // AT_FDCWD and -1 are both negative, so only a descriptor that enter() opened is closed.
  if (held_->fd >= 0) ::close(held_->fd);
}

std::shared_ptr<const GameFolder> GameFolder::startFolder() {
  static const std::shared_ptr<const GameFolder> start =
      std::make_shared<const GameFolder>(std::make_unique<Held>());
  return start;
}

// Entered as a working folder would be: the folder itself needs no right to
// be read, only to be searched.
std::shared_ptr<const GameFolder> GameFolder::enter(const std::string& path, Status* why) const {
  const At place = at(*this, path);
  const int fd = ::openat(place.folder, place.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Opening with O_PATH does not check the rights to the folder itself, so the right to search it
  // is asked for here.
  if (fd >= 0 && faccessat(fd, ".", X_OK, 0) == 0) {
    auto held = std::make_unique<Held>();
    held->fd = fd;
    held->name = nameOfOpenFolder(fd, pathOf(path));
    return std::make_shared<const GameFolder>(std::move(held));
  }
  // Kept before close(), which may change errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (why != nullptr) *why = Status::failure(error, std::strerror(error));
  return nullptr;
}

std::shared_ptr<const GameFolder> GameFolder::named(const std::string& path) const {
  if (std::shared_ptr<const GameFolder> entered = enter(path)) return entered;
  auto held = std::make_unique<Held>();
  held->fd = -1;
  held->name = pathOf(path);
  return std::make_shared<const GameFolder>(std::move(held));
}

std::string GameFolder::fullName() const {
  if (held_->fd == AT_FDCWD) return currentFolder().value_or("");
  return held_->name;
}

std::string GameFolder::pathOf(const std::string& path) const {
  if (!path.empty() && path.front() == '/') return path;
  if (held_->fd == AT_FDCWD) return path.empty() ? std::string(".") : path;
  return joined(held_->name, path);
}

// The descriptor in the result is borrowed, so the folder must outlive its use. For "b/c", a
// folder open as 7 gives 7 and "b/c"; one known only as "/games/a" gives AT_FDCWD and
// "/games/a/b/c". An empty path becomes ".", because the *at calls refuse an empty one.
At at(const GameFolder& folder, const std::string& native) {
  const GameFolder::Held& held = folder.held();
  if (!native.empty() && native.front() == '/') return {AT_FDCWD, native};
  if (held.fd == -1) return {AT_FDCWD, joined(held.name, native)};
  return {held.fd, native.empty() ? std::string(".") : native};
}

At atInUse(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return at(gameFolderInUse(), native);
}

}  // namespace vived::platform
