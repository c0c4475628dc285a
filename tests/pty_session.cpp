/*
 * Starts a program on a new pseudo-terminal and drives it from the master descriptor. The
 * constructor forks, the waiting methods read output and test it against a deadline, and
 * waitForExit or else the destructor reaps the child. Output is read only in pump, which every
 * waiting loop calls, so the program is not left blocked on a full terminal meanwhile. status_ is
 * set once the child is reaped; from then on its pid is no longer used. A failed start leaves
 * child_ and master_ at -1, which the methods check for.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vived::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kTerminalType[] = "TERM=xterm";

// The caller's environment with TERM set to a plain, common terminal type.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The '=' is part of the match, so TERMINFO stays. The inherited TERM must go, as with two
    // entries a lookup may find the old one first.
    if (std::strncmp(*entry, "TERM=", 5) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back(kTerminalType);
  return environment;
}

// The pointers lead into the strings' own buffers, so texts must outlive them unchanged. The
// closing null is how execve finds the end.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A pipe whose read end holds text and then ends; its read end, or -1. The
// text must fit the pipe, as nobody reads it before the program starts.
int pipeHolding(std::string_view text) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // A longer text would block the write for good. A failed query gives -1, which counts as not
  // fitting, even for an empty text.
  const bool fits = fcntl(ends[1], F_GETPIPE_SZ) >= static_cast<int>(text.size());
  const bool written = fits && writeAll(ends[1], text);
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

// Never negative, since poll takes a negative timeout as no limit. With most at 100, 5000 ms left
// gives 100, and a deadline passed by 30 ms gives 0.
int millisecondsUntil(Clock::time_point deadline, milliseconds most) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, milliseconds(0), most).count());
}

}  // namespace

PtySession::PtySession(const std::string& program, Options options) {
  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environmentTexts = childEnvironment();
  // Everything the child needs is made before the fork.
  std::vector<char*> arguments = pointersTo(argumentTexts);
  std::vector<char*> environment = pointersTo(environmentTexts);

  int input = -1;
  if (options.pipedInput) {
    input = pipeHolding(*options.pipedInput);
    if (input < 0) return;
  }
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    // The terminal is now the controlling terminal and fds 0, 1 and 2.
    if (input >= 0 && dup2(input, STDIN_FILENO) < 0) _exit(126);
    // Returns only on failure. As the fork itself worked, the test sees that as exit status 127
    // from waitForExit.
    execve(arguments[0], arguments.data(), environment.data());
    _exit(127);
  }
  if (input >= 0) ::close(input);
  if (child < 0) return;
  child_ = child;
  master_ = master;
  // Keeps programs started later from inheriting this master and holding the terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// A child already reaped is not signalled, as its pid may belong to another process by then.
PtySession::~PtySession() {
  if (child_ > 0 && !status_) {
    kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
}

bool PtySession::pump(milliseconds timeout) {
  if (outputEnded_ || master_ < 0) return false;
  struct pollfd waiter = {master_, POLLIN, 0};
  const int ready = poll(&waiter, 1, static_cast<int>(timeout.count()));
  // A timeout and an interrupted poll both mean nothing yet; the caller's deadline ends the
  // waiting.
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // EIO: the program's side of the terminal is closed; its output is all read.
  outputEnded_ = true;
  return false;
}

std::string PtySession::output() const {
  std::string text;
  text.reserve(output_.size());
  for (std::size_t i = 0; i < output_.size(); ++i) {
    // Only a CR directly before LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n') continue;
    text.push_back(output_[i]);
  }
  return text;
}

// The offset counts in output(), not rawOutput(). Passing output().size() taken before a key press
// keeps earlier text from matching.
bool PtySession::waitForText(std::string_view text, std::size_t from) {
  return waitForOutput([&](const std::string& sofar) {
    return sofar.size() >= from && sofar.find(text, from) != std::string::npos;
  });
}

bool PtySession::waitForOutput(const std::function<bool(const std::string&)>& seen) {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    // Asked before the deadline is checked, so text read by the last pump still counts.
    if (seen(output())) return true;
    if (Clock::now() >= deadline) return false;
    if (!pump(milliseconds(millisecondsUntil(deadline, milliseconds(100))))) return seen(output());
  }
}

// A mode change does not wake poll, so the mode is looked at again at least every 10 ms.
bool PtySession::waitForKeyMode() {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    const std::optional<TerminalMode> mode = terminalMode();
    if (!mode) return false;
    if (!mode->canonical) return true;
    if (Clock::now() >= deadline) return false;
    // Output may arrive meanwhile; pump keeps it flowing.
    if (!pump(milliseconds(millisecondsUntil(deadline, milliseconds(10))))) {
      const std::optional<TerminalMode> last = terminalMode();
      return last && !last->canonical;
    }
  }
}

bool PtySession::type(std::string_view bytes) {
  return started() && !status_ && writeAll(master_, bytes);
}

// Also true for a child that has ended but is not yet reaped, as its pid still exists.
bool PtySession::sendSignal(int signalNumber) {
  return started() && !status_ && kill(child_, signalNumber) == 0;
}

// The output is drained first, because a program blocked on a full terminal could not end. One
// deadline covers both loops, and a later call returns the stored status.
std::optional<int> PtySession::waitForExit() {
  if (status_ || !started()) return status_;
  const auto deadline = Clock::now() + kPatience;
  // The output ends when the program's last hold on the terminal closes.
  while (!outputEnded_) {
    if (Clock::now() >= deadline) return std::nullopt;
    pump(milliseconds(millisecondsUntil(deadline, milliseconds(100))));
  }
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(child_, &status, WNOHANG);
    if (reaped == child_) {
      status_ = status;
      return status_;
    }
    if (reaped < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    // Just a 10 ms sleep: the program may close the terminal shortly before it ends.
    poll(nullptr, 0, 10);
  }
}

std::optional<TerminalMode> PtySession::terminalMode() const {
  if (master_ < 0) return std::nullopt;
  struct termios mode;
  // On the master side this reads the mode of the program's side.
  if (tcgetattr(master_, &mode) != 0) return std::nullopt;
  TerminalMode result;
  result.canonical = (mode.c_lflag & ICANON) != 0;
  result.echo = (mode.c_lflag & ECHO) != 0;
  return result;
}

std::string describeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
  return "wait status " + std::to_string(waitStatus);
}

}  // namespace vived::testing
