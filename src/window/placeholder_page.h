// Until the page is built into the program, a page that says what the API
// is; the server looks pages up through this one function.
#pragma once

#include <string_view>

namespace vived::window {

struct ServedFile {
  std::string_view contentType;
  std::string_view bytes;
};

// The file served at path ("/" gives the page); none when there is none.
const ServedFile* findServedFile(std::string_view path);

}  // namespace vived::window
