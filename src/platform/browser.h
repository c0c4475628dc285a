// Opening the user's browser, and the system's random source: what the
// window's server needs of the system beside its sockets (which the HTTP
// library opens itself).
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

}  // namespace vived::platform
