// Runs a program on a fresh pseudo-terminal, as a user at a terminal would:
// the test reads what it prints, presses keys and waits for it to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vived::testing {

struct TerminalMode {
  bool canonical = false;  // ICANON: input comes a line at a time
  bool echo = false;       // ECHO: typed characters are shown
};

class PtySession {
 public:
  struct Options {
    std::vector<std::string> arguments = {};  // after the program's own name
    // When set, standard input is a pipe holding this text instead of the
    // terminal; the terminal stays the controlling terminal.
    std::optional<std::string> pipedInput = std::nullopt;
  };

  static constexpr std::chrono::milliseconds kPatience{5000};

  // Starts program in the working folder; started() tells whether it ran.
  PtySession(const std::string& program, Options options);
  // Kills the program if it is still running, and always reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return child_ > 0 && master_ >= 0; }
  pid_t pid() const { return child_; }

  // Reads until the output holds text at or past `from`, or until the
  // patience runs out; true when the text arrived.
  bool waitForText(std::string_view text, std::size_t from = 0);
  // Reads until seen holds for the output (CR LF as LF), or until the
  // patience runs out; true when it came to hold.
  bool waitForOutput(const std::function<bool(const std::string&)>& seen);
  // Reads until the terminal leaves canonical mode, which the program does
  // just before it reads a key. Whether it also stops the echo is left to
  // the output to show.
  bool waitForKeyMode();
  // Writes bytes to the terminal as if typed; one write, so that a key's
  // escape sequence arrives whole.
  bool type(std::string_view bytes);
  bool sendSignal(int signalNumber);

  // Reads the rest of the output and reaps the program; its wait status, or
  // none when it did not end within the patience.
  std::optional<int> waitForExit();

  // Everything printed so far, as the terminal delivered it (CR LF line ends).
  const std::string& rawOutput() const { return output_; }
  // The output with CR LF turned back into LF.
  std::string output() const;

  // The terminal's current mode; it outlives the program, so after the exit
  // it is the mode the program left behind.
  std::optional<TerminalMode> terminalMode() const;

 private:
  // Waits up to timeout for output and reads what is there; false at the
  // end of the output.
  bool pump(std::chrono::milliseconds timeout);
  void reap(bool kill);

  pid_t child_ = -1;
  int master_ = -1;
  bool outputEnded_ = false;
  std::optional<int> status_;
  std::string output_;
};

// "exit status N" or "killed by signal N", for failure messages.
std::string describeWaitStatus(int waitStatus);

}  // namespace vived::testing
