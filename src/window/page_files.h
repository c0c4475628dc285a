#pragma once

#include <string_view>

namespace vived::window {

// A file of the window's page, embedded in the program when it is built.
struct PageFile {
  std::string_view path;
  std::string_view contentType;
  std::string_view bytes;
};

// The embedded file served at path ("/" gives index.html); none when there is none.
const PageFile* findPageFile(std::string_view path);

}  // namespace vived::window
