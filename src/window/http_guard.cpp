#include "window/http_guard.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace vived::window {
namespace {

using Clock = std::chrono::steady_clock;
using platform::SocketHandle;
using platform::SocketWait;

// Connections served at once, per listening address: far above a page's
// six and a launcher's few, so that slow clients do not keep them waiting.
constexpr std::size_t kMostConnections = 128;
constexpr int kBacklog = 128;
// How often a connection that waits for its next request looks whether the
// server is stopping.
constexpr std::chrono::milliseconds kServingCheck{100};
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Headers that must come once: a second one would be read by one part of the
// server and not by another.
constexpr std::array<std::string_view, 8> kSingleHeaders = {
    "host",   "content-length", "transfer-encoding", "origin",
    "cookie", "authorization",  "referer",           "content-type"};

constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
constexpr char kTimedOut[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

// METHOD SP /TARGET SP HTTP/1.x, the target in the origin form only.
bool isRequestLine(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!isToken(line.substr(0, first)) || target.empty() || target.front() != '/') return false;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// NAME: VALUE, the name a token right up to its colon (no space before it),
// the value free of control characters but the tab.
bool isHeaderLine(std::string_view line, std::string& name) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
  for (char c : line.substr(colon + 1)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < ' ' && c != '\t') || byte == 0x7f) return false;
  }
  name.clear();
  for (char c : line.substr(0, colon)) name.push_back(lowered(c));
  return true;
}

bool isSingleHeader(const std::string& name) {
  for (std::string_view single : kSingleHeaders) {
    if (name == single) return true;
  }
  return false;
}

// --- The threads ------------------------------------------------------------

// A thread for each connection, made when none is free, up to a number;
// the ones made stay for the next connections.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t most) : most_(most) {}

  void enqueue(std::function<void()> task) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < most_) {
      threads_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // ending, with every connection served
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool ending_ = false;
};

// --- A connection -----------------------------------------------------------

enum class HeadRead { whole, closed, timedOut, tooLarge, malformed };

// The connection as the library reads and writes it: what the guard read
// ahead comes first. It notes the status of each answer, so that one that
// ends the exchange (a refusal, an error) closes the connection.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(SocketHandle socket, const HeadLimits& limits) : socket_(socket), limits_(limits) {}

  // Reads until the buffer holds a whole head that passes the checks;
  // between requests, gives up as soon as serving() turns false.
  HeadRead readHead(const std::function<bool()>& serving) {
    const Clock::time_point deadline = Clock::now() + limits_.deadline;
    for (;;) {
      switch (checkHead(pending(), limits_)) {
        case HeadCheck::whole:
          return HeadRead::whole;
        case HeadCheck::tooLarge:
          return HeadRead::tooLarge;
        case HeadCheck::malformed:
          return HeadRead::malformed;
        case HeadCheck::partial:
          break;
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return HeadRead::timedOut;
      // Between requests the client may be quiet until the deadline; within
      // one, each byte comes within the stall limit.
      const auto wait = std::min<Clock::duration>(
          deadline - now, pending().empty() ? kServingCheck : limits_.readStall);
      const SocketWait waited = platform::waitToRead(
          socket_, std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                       std::chrono::milliseconds(1));
      if (waited == SocketWait::failed) return HeadRead::closed;
      if (waited == SocketWait::timedOut) {
        if (!pending().empty()) return HeadRead::timedOut;
        if (!serving()) return HeadRead::closed;
        continue;
      }
      char chunk[2048];
      const std::ptrdiff_t got = platform::receiveSome(socket_, chunk, sizeof chunk);
      if (got <= 0) return HeadRead::closed;
      compact();
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  bool hasPending() const { return read_ < buffer_.size(); }
  void beginAnswer() {
    status_ = 0;
    closes_ = false;
  }
  // Whether the last answer ends the connection.
  bool answerCloses() const {
    return closes_ || status_ == 400 || status_ == 403 || status_ == 408 || status_ == 413 ||
           status_ == 414 || status_ == 431 || status_ >= 500;
  }

  // Sends text whole, as far as the peer takes it.
  void sendAll(std::string_view text) {
    while (!text.empty()) {
      const ssize_t sent = write(text.data(), text.size());
      if (sent <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  bool is_readable() const override {
    return hasPending() || platform::waitToRead(socket_, limits_.readStall) == SocketWait::ready;
  }
  bool is_writable() const override {
    return platform::waitToWrite(socket_, limits_.writeStall) == SocketWait::ready;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (hasPending()) {
      const std::size_t count = std::min(size, buffer_.size() - read_);
      std::copy_n(buffer_.data() + read_, count, ptr);
      read_ += count;
      return static_cast<ssize_t>(count);
    }
    if (!is_readable()) return -1;
    return platform::receiveSome(socket_, ptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override {
    noteAnswer(std::string_view(ptr, size));
    if (!is_writable()) return -1;
    return platform::sendSome(socket_, ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  std::string_view pending() const { return std::string_view(buffer_).substr(read_); }
  void compact() {
    buffer_.erase(0, read_);
    read_ = 0;
  }
  // The library writes an answer's status line and headers at once.
  void noteAnswer(std::string_view bytes) {
    if (status_ != 0 || !bytes.starts_with("HTTP/1.") || bytes.size() < 12) return;
    const int status = (bytes[9] - '0') * 100 + (bytes[10] - '0') * 10 + (bytes[11] - '0');
    if (status < 200) return;  // 100 Continue: the answer follows
    status_ = status;
    const std::size_t end = bytes.find(kHeadEnd);
    closes_ = bytes.substr(0, end).find("\r\nConnection: close\r\n") != std::string_view::npos;
  }

  SocketHandle socket_;
  const HeadLimits& limits_;
  std::string buffer_;
  std::size_t read_ = 0;
  int status_ = 0;
  bool closes_ = false;
};

// The client may still be sending (after a refusal, the body the library
// never read): what it sent is read and dropped for a moment, so that the
// last answer reaches it rather than a reset.
void closeGently(SocketHandle socket) {
  platform::stopSending(socket);
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(200);
  char dropped[4096];
  std::size_t total = 0;
  while (Clock::now() < until && total < 256 * 1024 &&
         platform::waitToRead(socket, std::chrono::milliseconds(50)) == SocketWait::ready) {
    const std::ptrdiff_t got = platform::receiveSome(socket, dropped, sizeof dropped);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  platform::closeSocket(socket);
}

}  // namespace

HeadCheck checkHead(std::string_view received, const HeadLimits& limits) {
  const std::size_t end = received.find(kHeadEnd);
  const std::string_view head =
      received.substr(0, end == std::string_view::npos ? received.size() : end + 2);
  if (head.size() + (end == std::string_view::npos ? 0 : 2) > limits.mostBytes) {
    return HeadCheck::tooLarge;
  }
  std::vector<std::string> seen;
  std::string name;
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t next; (next = head.find("\r\n", start)) != std::string_view::npos;
       start = next + 2) {
    const std::string_view line = head.substr(start, next - start);
    if (++lines > limits.mostLines + 1) return HeadCheck::tooLarge;
    if (start == 0) {
      if (!isRequestLine(line)) return HeadCheck::malformed;
      continue;
    }
    if (!isHeaderLine(line, name)) return HeadCheck::malformed;  // a folded line too
    if (isSingleHeader(name)) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return HeadCheck::malformed;
      seen.push_back(name);
    }
  }
  // A bare line feed is never a line end here: such a head never ends.
  if (end == std::string_view::npos) return HeadCheck::partial;
  const bool length = std::find(seen.begin(), seen.end(), "content-length") != seen.end();
  const bool chunked = std::find(seen.begin(), seen.end(), "transfer-encoding") != seen.end();
  if (length && chunked) return HeadCheck::malformed;
  return HeadCheck::whole;
}

GuardedServer::GuardedServer(HeadLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ConnectionThreads(kMostConnections); };
  // What the answers' Keep-Alive header tells.
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits_.deadline.count() / 1000)));
}

void GuardedServer::widenBacklog() {
  platform::widenBacklog(static_cast<SocketHandle>(svr_sock_.load()), kBacklog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const auto socket = static_cast<SocketHandle>(sock);
  GuardedStream stream(socket, limits_);
  for (std::size_t served = 0; served < limits_.requestsPerConnection; ++served) {
    const HeadRead head = stream.readHead([this] { return svr_sock_ != INVALID_SOCKET; });
    if (head == HeadRead::closed) break;
    if (head != HeadRead::whole) {
      // Nothing of a cut-off request is read or answered by the library.
      stream.sendAll(head == HeadRead::tooLarge   ? kHeadTooLarge
                     : head == HeadRead::timedOut ? (stream.hasPending() ? kTimedOut : "")
                                                  : kBadRequest);
      break;
    }
    const bool last = served + 1 == limits_.requestsPerConnection;
    bool closed = false;
    stream.beginAnswer();
    if (!process_request(stream, last, closed, nullptr) || closed || stream.answerCloses()) break;
  }
  closeGently(socket);
  return true;
}

}  // namespace vived::window
