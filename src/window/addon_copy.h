// An add-on file handed to the window from elsewhere (`vkt window --open`,
// a double-click), copied into the game folder's add-ons folder as an
// upload is saved: under a temporary name, then renamed, never over a file.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace vived::window {

inline constexpr char kUploadFolder[] = "addons";

// The name an upload or a copy is saved under passes the rules an archive's
// entry name passes, and is one name in the add-ons folder.
bool isAcceptableUploadName(const std::string& name);

// The name tried after name was taken by another file: "a.vkt", "a (2).vkt",
// "a (3).vkt"... for attempt 1, 2, 3...
std::string numberedName(const std::string& name, int attempt);

struct BroughtAddOn {
  std::string path;             // relative to the game folder, '/' between names
  const char* error = nullptr;  // one of the API's error codes, or none
};

// The add-on at source (an absolute path) as the game folder (the working
// folder, of files) holds it: where it is when it lies in the game folder;
// else copied into addons/ under its own name, or a numbered one when that
// is another file's (a file with the same bytes is taken as the copy).
BroughtAddOn bringIntoGameFolder(platform::FileSystem& files, const std::string& source);

}  // namespace vived::window
