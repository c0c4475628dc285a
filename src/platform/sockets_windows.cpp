/*
 * Makes the socket calls through Winsock, one WSAPoll() for a wait and one recv() or send() for a
 * transfer, none of them repeated here.
 */
#include <winsock2.h>

#include <algorithm>

#include "platform/sockets.h"

namespace vived::platform {
namespace {

SocketWait waitFor(SocketHandle socket, short events, std::chrono::milliseconds most) {
  WSAPOLLFD watched{static_cast<SOCKET>(socket), events, 0};
  // WSAPoll() takes a negative time as no limit, so it is raised to 0, which looks once and
  // returns.
  const int ready = WSAPoll(&watched, 1, static_cast<INT>(std::max<std::int64_t>(0, most.count())));
  if (ready > 0) return SocketWait::ready;
  return ready == 0 ? SocketWait::timedOut : SocketWait::failed;
}

// Winsock takes lengths as int, so 3 GiB is cut to 1 << 30 bytes; the count returned tells the
// caller how far it got.
int clamped(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, 1 << 30));
}

}  // namespace

SocketWait waitToRead(SocketHandle socket, std::chrono::milliseconds most) {
  return waitFor(socket, POLLRDNORM, most);
}

SocketWait waitToWrite(SocketHandle socket, std::chrono::milliseconds most) {
  return waitFor(socket, POLLWRNORM, most);
}

std::ptrdiff_t receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  return recv(static_cast<SOCKET>(socket), buffer, clamped(size), 0);
}

std::ptrdiff_t sendSome(SocketHandle socket, const char* data, std::size_t size) {
  return send(static_cast<SOCKET>(socket), data, clamped(size), 0);
}

void stopSending(SocketHandle socket) {
  shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

void widenBacklog(SocketHandle, int) {}  // a second listen() changes nothing here

void closeSocket(SocketHandle socket) {
  closesocket(static_cast<SOCKET>(socket));
}

}  // namespace vived::platform
