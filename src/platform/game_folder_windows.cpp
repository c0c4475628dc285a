// The game folder on Windows: a handle held on the folder, and its full
// name, from which relative paths are made whole in the extended-length
// form.
#include <windows.h>

#include <string>

#include "platform/game_folder.h"
#include "platform/long_path.h"
#include "platform/windows_text.h"

namespace vived::platform {

struct GameFolder::Held {
  bool start = true;  // the folder the process started in, asked of the system
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string name;  // the full name, for a folder not started in
};

namespace {

// A full name as the system gives a working folder: without the
// extended-length prefix, and without a separator at the end but for a
// drive's root.
std::string plainName(std::string name) {
  if (name.rfind("\\\\?\\UNC\\", 0) == 0) {
    name = "\\\\" + name.substr(8);
  } else if (name.rfind("\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  while (name.size() > 3 && name.back() == '\\') name.pop_back();
  return name;
}

// path made whole from folder: in the extended-length form, or for a
// drive's own working folder ("D:name") as the system makes it whole.
std::string wholePath(const std::string& folder, const std::string& path) {
  if (std::optional<std::string> extended = extendedLengthPath(folder, path)) return *extended;
  const std::wstring given = windows::toWide(path);
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return windows::fromWide(full);
}

Status cannotEnter(DWORD error) {
  return Status::failure(static_cast<int>(error),
                         "cannot enter the folder (error " + std::to_string(error) + ")");
}

}  // namespace

GameFolder::GameFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}

GameFolder::~GameFolder() {
  if (held_->handle != INVALID_HANDLE_VALUE) CloseHandle(held_->handle);
}

std::shared_ptr<const GameFolder> GameFolder::startFolder() {
  static const std::shared_ptr<const GameFolder> start =
      std::make_shared<const GameFolder>(std::make_unique<Held>());
  return start;
}

std::shared_ptr<const GameFolder> GameFolder::enter(const std::string& path, Status* why) const {
  const std::string whole = wholePath(fullName(), path);
  // Others may go on changing the folder; it is held, not locked.
  HANDLE folder = CreateFileW(windows::toWide(whole).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information;
  DWORD error = ERROR_SUCCESS;
  if (folder == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else if (!GetFileInformationByHandle(folder, &information)) {
    error = GetLastError();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ERROR_DIRECTORY;
  }
  if (error != ERROR_SUCCESS) {
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (why != nullptr) *why = cannotEnter(error);
    return nullptr;
  }
  auto held = std::make_unique<Held>();
  held->start = false;
  held->handle = folder;
  held->name = plainName(whole);
  return std::make_shared<const GameFolder>(std::move(held));
}

std::shared_ptr<const GameFolder> GameFolder::named(const std::string& path) const {
  if (std::shared_ptr<const GameFolder> entered = enter(path)) return entered;
  auto held = std::make_unique<Held>();
  held->start = false;
  held->name = plainName(wholePath(fullName(), path));
  return std::make_shared<const GameFolder>(std::move(held));
}

std::string GameFolder::fullName() const {
  return held_->start ? windows::workingFolder() : held_->name;
}

std::string GameFolder::pathOf(const std::string& path) const {
  const bool absolute =
      (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
  if (absolute) return path;
  if (held_->start) return path.empty() ? std::string(".") : path;
  if (path.empty() || path == ".") return held_->name;
  return held_->name + (held_->name.back() == '\\' ? "" : "\\") + path;
}

}  // namespace vived::platform
