// Opening the user's browser, the system's random source and handing freed
// memory back: what the window's server needs of the system beside its
// sockets (which the HTTP library opens itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vived::platform {

// Asks the desktop to open address in the default browser, without a shell
// in between; false when that could not even be started.
bool openBrowser(const std::string& address);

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
