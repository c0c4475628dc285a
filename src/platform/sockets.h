// The calls on a connected socket that the window's server makes itself,
// beside what its HTTP library does: waiting with a deadline, reading and
// writing what is there, and closing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vived::platform {

// A connected socket as the HTTP library hands it over (an int on POSIX, a
// SOCKET on Windows).
using SocketHandle = std::uintptr_t;

enum class SocketWait { ready, timedOut, failed };

SocketWait waitToRead(SocketHandle socket, std::chrono::milliseconds most);
SocketWait waitToWrite(SocketHandle socket, std::chrono::milliseconds most);
// What one read gave: bytes (> 0), 0 when the peer closed, < 0 on an error.
std::ptrdiff_t receiveSome(SocketHandle socket, char* buffer, std::size_t size);
// What one write took, < 0 on an error; never raises SIGPIPE.
std::ptrdiff_t sendSome(SocketHandle socket, const char* data, std::size_t size);
// Tells the peer that nothing more comes; what it sends can still be read.
void stopSending(SocketHandle socket);
void closeSocket(SocketHandle socket);
// Lets a listening socket hold more connections not yet accepted than the
// HTTP library asks for, so that a burst of them is not turned away.
void widenBacklog(SocketHandle listening, int backlog);

}  // namespace vived::platform
