// Opening the user's browser, the system's random source and handing freed
// memory back: what the window's server needs of the system beside its
// sockets (which the HTTP library opens itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vived::platform {

// A page handed to the browser as a file, removed when this goes.
class BrowserPage {
 public:
  virtual ~BrowserPage() = default;
};

// Asks the desktop to open a page of html in the default browser, without a
// shell in between. The page is a file that only this user may read (in the
// user's runtime or temporary folder), so that what it holds (an address
// with a token) is never an argument of a program, which every local user
// may read. None when the file could not be written or the desktop not even
// asked.
std::unique_ptr<BrowserPage> openBrowserPage(const std::string& html);

// The folder of this user's own settings for vived: %APPDATA%\vived on
// Windows, $XDG_CONFIG_HOME/vived (by default ~/.config/vived) elsewhere.
// None when the system names no such place. It may not exist yet.
std::optional<std::string> userSettingsFolder();

// Writes bytes as path's whole new content, readable and writable by this
// user alone where the system has such modes: written beside it under
// another name, then renamed over it, so that a reader sees the old file or
// the new one. False when that failed (nothing is left of the new one).
bool writePrivateFile(const std::string& path, const std::string& bytes);

// count bytes from the system's random source (never a seeded generator);
// none when the source failed.
std::vector<std::uint8_t> randomBytes(std::size_t count);

// Gives the memory freed since back to the system, so that a server that
// answered a large request idles small again.
void releaseFreeMemory();
// Lets every thread allocate from one heap, before any thread starts: the
// free memory of heaps per thread would otherwise stay with the process.
void useOneHeap();

}  // namespace vived::platform
