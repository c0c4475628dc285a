/*
 * Waits on a socket with poll() and passes single reads and writes to the kernel. A signal that
 * interrupts one of these calls only starts it again, so callers see a result or a real error,
 * never EINTR.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/sockets.h"

namespace vived::platform {
namespace {

SocketWait waitFor(SocketHandle socket, short events, std::chrono::milliseconds most) {
  pollfd watched{static_cast<int>(socket), events, 0};
  // Fixed once, so that signals can't stretch the wait: 500 ms interrupted after 200 polls again
  // for about 300.
  const auto deadline = std::chrono::steady_clock::now() + most;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll() takes a negative timeout as no limit, so a deadline already passed becomes 0: one
    // look, then back at once.
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready > 0) return SocketWait::ready;  // an error or a hang-up is told by the read
    if (ready == 0) return SocketWait::timedOut;
    if (errno != EINTR) return SocketWait::failed;
  }
}

}  // namespace

SocketWait waitToRead(SocketHandle socket, std::chrono::milliseconds most) {
  return waitFor(socket, POLLIN, most);
}

SocketWait waitToWrite(SocketHandle socket, std::chrono::milliseconds most) {
  return waitFor(socket, POLLOUT, most);
}

std::ptrdiff_t receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t sendSome(SocketHandle socket, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    // A count below size is no error; the rest is left to the caller.
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

void stopSending(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_WR);
}

void widenBacklog(SocketHandle listening, int backlog) {
  ::listen(static_cast<int>(listening), backlog);  // again: only the backlog changes
}

void closeSocket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

}  // namespace vived::platform
