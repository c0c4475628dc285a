// POSIX implementation of the console and process boundary.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_system_common.h"
#include "platform/platform.h"

namespace vived::platform {
namespace {

// --- State the interrupt handler needs -------------------------------------

// Set while a key read has the terminal in raw mode.
struct termios g_savedMode;
int g_rawFd = -1;
volatile sig_atomic_t g_rawActive = 0;

void restoreTerminalFromSignal() {
  if (g_rawActive) tcsetattr(g_rawFd, TCSANOW, &g_savedMode);
}

extern "C" void onInterrupt(int signalNumber) {
  restoreTerminalFromSignal();
  common::pendingTemporaries().removeAll([](const char* temporary) { unlink(temporary); });
  _exit(128 + signalNumber);
}

// --- Key reading -----------------------------------------------------------

constexpr int kEscapeWaitMs = 75;
constexpr std::size_t kLongestSequence = 16;

int g_keyFd = -2;  // -2: not chosen yet
int g_heldKey = -1;

int keyInputFd() {
  if (g_keyFd != -2) return g_keyFd;
  if (isatty(STDIN_FILENO)) {
    g_keyFd = STDIN_FILENO;
  } else {
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !isatty(fd)) {
      ::close(fd);
      fd = -1;
    }
    g_keyFd = fd;
  }
  return g_keyFd;
}

// Puts the terminal into single-key mode for one read. TCSANOW keeps any
// type-ahead; CR is not turned into LF so that Enter reads as 13.
class RawMode {
 public:
  explicit RawMode(int fd) {
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    g_savedMode = mode;
    g_rawFd = fd;
    g_rawActive = 1;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &mode);
  }
  ~RawMode() {
    if (!g_rawActive) return;
    tcsetattr(g_rawFd, TCSANOW, &g_savedMode);
    g_rawActive = 0;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

int readByte(int fd) {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool byteArrivesWithin(int fd, int milliseconds) {
  struct pollfd waiter = {fd, POLLIN, 0};
  for (;;) {
    int ready = poll(&waiter, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

int readByteWithin(int fd, int milliseconds) {
  return byteArrivesWithin(fd, milliseconds) ? readByte(fd) : -1;
}

struct KeySequence {
  const char* text;  // what follows the ESC
  int first;
  int second;
};

constexpr KeySequence kKeySequences[] = {
    {"[A", 224, 72},    {"OA", 224, 72},  {"[B", 224, 80},  {"OB", 224, 80},  {"[C", 224, 77},
    {"OC", 224, 77},    {"[D", 224, 75},  {"OD", 224, 75},  {"[H", 224, 71},  {"OH", 224, 71},
    {"[1~", 224, 71},   {"[7~", 224, 71}, {"[F", 224, 79},  {"OF", 224, 79},  {"[4~", 224, 79},
    {"[8~", 224, 79},   {"[5~", 224, 73}, {"[6~", 224, 81}, {"[2~", 224, 82}, {"[3~", 224, 83},
    {"OP", 0, 59},      {"[11~", 0, 59},  {"[[A", 0, 59},   {"OQ", 0, 60},    {"[12~", 0, 60},
    {"[[B", 0, 60},     {"OR", 0, 61},    {"[13~", 0, 61},  {"[[C", 0, 61},   {"OS", 0, 62},
    {"[14~", 0, 62},    {"[[D", 0, 62},   {"[15~", 0, 63},  {"[[E", 0, 63},   {"[17~", 0, 64},
    {"[18~", 0, 65},    {"[19~", 0, 66},  {"[20~", 0, 67},  {"[21~", 0, 68},  {"[23~", 224, 133},
    {"[24~", 224, 134},
};

bool isCsiFinal(int byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// Reads what follows an ESC that arrived with a following byte, consuming
// the whole sequence.
std::string readEscapeSequence(int fd) {
  std::string sequence;
  int introducer = readByte(fd);
  if (introducer < 0) return sequence;
  sequence.push_back(static_cast<char>(introducer));
  if (introducer == 'O') {
    int final = readByteWithin(fd, kEscapeWaitMs);
    if (final >= 0) sequence.push_back(static_cast<char>(final));
    return sequence;
  }
  if (introducer != '[') return sequence;  // Alt with a key
  // The Linux console sends F1-F5 as ESC [ [ letter.
  bool consoleFunctionKey = false;
  while (sequence.size() < kLongestSequence) {
    int byte = readByteWithin(fd, kEscapeWaitMs);
    if (byte < 0) break;
    sequence.push_back(static_cast<char>(byte));
    if (byte == '[' && sequence.size() == 2) {
      consoleFunctionKey = true;
      continue;
    }
    if (consoleFunctionKey || isCsiFinal(byte)) break;
  }
  return sequence;
}

int decodeEscape(int fd) {
  if (!byteArrivesWithin(fd, kEscapeWaitMs)) return 27;
  std::string sequence = readEscapeSequence(fd);
  for (const KeySequence& key : kKeySequences) {
    if (sequence == key.text) {
      g_heldKey = key.second;
      return key.first;
    }
  }
  return 27;
}

int readKeyFrom(int fd) {
  RawMode raw(fd);
  int byte = readByte(fd);
  if (byte == 127) return 8;  // terminals send DEL for Backspace
  if (byte == 27) return decodeEscape(fd);
  return byte;
}

}  // namespace

// --- Console ----------------------------------------------------------------

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string readLine() {
  std::fflush(stdout);
  std::string line;
  for (;;) {
    int byte = readByte(STDIN_FILENO);
    if (byte < 0) return line;  // a last line without a line end
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF
  return line;
}

int readKey() {
  std::fflush(stdout);
  if (g_heldKey >= 0) {
    int held = g_heldKey;
    g_heldKey = -1;
    return held;
  }
  int fd = keyInputFd();
  if (fd < 0) return -1;
  return readKeyFrom(fd);
}

bool standardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

void writeError(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

double monotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// --- Process ----------------------------------------------------------------

void installInterruptHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  // A write past a file-size limit must fail as a write, not kill the run.
  signal(SIGXFSZ, SIG_IGN);
}

// --- Text and paths -----------------------------------------------------

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  const iconv_t converter = iconv_open("UTF-8", "WINDOWS-1252");
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    char in[1] = {byte};
    char out[4] = {};
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    if (value >= 0x80 && converter != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)) &&
        iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) !=
            static_cast<std::size_t>(-1)) {
      utf8.append(out, sizeof out - outLeft);
    } else if (value >= 0x80) {
      // Undefined in the code page: the C1 control character of that number.
      utf8.push_back(static_cast<char>(0xC0 | (value >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
      utf8.push_back(byte);
    }
  }
  if (converter != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)))
    iconv_close(converter);
  return utf8;
}

std::string pathBytes(const std::filesystem::path& path) {
  return path.generic_string();
}

// --- Working folder ---------------------------------------------------------

std::optional<std::string> currentFolder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vived::platform
