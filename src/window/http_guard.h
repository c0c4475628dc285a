// What stands between a connection and the HTTP library: each request's
// head is read here first, whole, within a deadline and a size, and checked
// for what the library would let pass (a header given twice, a name with a
// space before its colon); only then does the library parse and route it.
// Requests that follow on one connection (pipelined) are answered in order.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace vived::window {

struct HeadLimits {
  std::size_t mostBytes = 8 * 1024;  // the request line, the headers and the blank line
  std::size_t mostLines = 100;
  // The whole head, from when the server waits for it: a client that drips
  // a byte now and then is cut off all the same.
  std::chrono::milliseconds deadline{5000};
  // The longest silence while a head or a body is read, and while an answer
  // is written.
  std::chrono::milliseconds readStall{750};
  std::chrono::milliseconds writeStall{5000};
  // The requests one connection may make before it is closed.
  std::size_t requestsPerConnection = 100;
};

enum class HeadCheck {
  whole,     // what the library may read
  partial,   // more is to come
  tooLarge,  // over mostBytes or mostLines: 431
  malformed  // 400
};

// Checks what came so far of a request's head (and maybe more after it).
HeadCheck checkHead(std::string_view received, const HeadLimits& limits);

// An HTTP server whose connections pass the guard above. Each connection has
// a thread of its own, up to a number well above what a page and a few slow
// clients hold; the ones that read a head wait for it no longer than the
// deadline.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(HeadLimits limits = {});
  // After a bind: room for a burst of connections before they are accepted.
  void widenBacklog();

 private:
  bool process_and_close_socket(socket_t sock) override;
  HeadLimits limits_;
};

}  // namespace vived::window
