// POSIX implementation of the console and process boundary.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system_common.h"
#include "platform/game_folder.h"
#include "platform/platform.h"

namespace vived::platform {
namespace {

// --- State the interrupt handler needs -------------------------------------

// Set while a key read has the terminal in raw mode.
struct termios g_savedMode;
struct termios g_rawMode;
int g_rawFd = -1;
volatile sig_atomic_t g_rawActive = 0;

// Set while a typed line is awaited on a terminal, with the terminal's mode.
struct termios g_lineMode;
int g_lineFd = -1;
volatile sig_atomic_t g_lineActive = 0;

void restoreTerminalFromSignal() {
  if (g_rawActive) tcsetattr(g_rawFd, TCSANOW, &g_savedMode);
}

// Sets the mode of what is awaited again: the key mode while a key is
// awaited, the line mode while a name is.
void resumeTerminalMode() {
  if (g_rawActive) {
    tcsetattr(g_rawFd, TCSANOW, &g_rawMode);
  } else if (g_lineActive) {
    tcsetattr(g_lineFd, TCSANOW, &g_lineMode);
  }
}

extern "C" void onStop(int);

void catchStop() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the terminal goes back to the shell as it was, and the process
// stops as it would have. Once it goes on (or when it could not stop, in a
// process group without a shell), the awaited mode is set again.
extern "C" void onStop(int) {
  const int savedErrno = errno;
  restoreTerminalFromSignal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  catchStop();
  resumeTerminalMode();
  errno = savedErrno;
}

// fg, or any other SIGCONT after a stop the process did not see coming.
extern "C" void onContinue(int) {
  const int savedErrno = errno;
  resumeTerminalMode();
  errno = savedErrno;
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
int g_keyCodePage = 1252;
// Bytes read ahead that belong to the next key.
std::string g_keyBytesAhead;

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
    g_rawMode = mode;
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

int readKeyByte(int fd) {
  if (g_keyBytesAhead.empty()) return readByte(fd);
  const int byte = static_cast<unsigned char>(g_keyBytesAhead.front());
  g_keyBytesAhead.erase(0, 1);
  return byte;
}

int readKeyByteWithin(int fd, int milliseconds) {
  return !g_keyBytesAhead.empty() || byteArrivesWithin(fd, milliseconds) ? readKeyByte(fd) : -1;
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
  int introducer = readKeyByte(fd);
  if (introducer < 0) return sequence;
  sequence.push_back(static_cast<char>(introducer));
  if (introducer == 'O') {
    int final = readKeyByteWithin(fd, kEscapeWaitMs);
    if (final >= 0) sequence.push_back(static_cast<char>(final));
    return sequence;
  }
  if (introducer != '[') return sequence;  // Alt with a key
  // The Linux console sends F1-F5 as ESC [ [ letter.
  bool consoleFunctionKey = false;
  while (sequence.size() < kLongestSequence) {
    int byte = readKeyByteWithin(fd, kEscapeWaitMs);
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

// A key without a character answers with the first of its two codes; the
// second is dropped, so that one key press never answers two prompts.
int decodeEscape(int fd) {
  if (g_keyBytesAhead.empty() && !byteArrivesWithin(fd, kEscapeWaitMs)) return 27;
  std::string sequence = readEscapeSequence(fd);
  for (const KeySequence& key : kKeySequences) {
    if (sequence == key.text) return key.first;
  }
  return 27;
}

// --- Characters of several bytes --------------------------------------------

std::size_t utf8Length(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool isContinuationByte(int byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

std::string iconvName(int codePage) {
  return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
}

// The character's one byte in the add-on code page, if it has one there.
std::optional<int> byteInCodePage(const std::string& utf8) {
  iconv_t converter = iconv_open(iconvName(g_keyCodePage).c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) return std::nullopt;
  char input[4] = {};
  std::memcpy(input, utf8.data(), std::min(utf8.size(), sizeof input));
  char output[8] = {};
  char* in = input;
  char* out = output;
  std::size_t inLeft = utf8.size();
  std::size_t outLeft = sizeof output;
  const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (result != 0 || inLeft != 0 || sizeof output - outLeft != 1) return std::nullopt;
  return static_cast<unsigned char>(output[0]);
}

// A character that a UTF-8 terminal sends as several bytes is one key. When
// the bytes after lead do not continue a UTF-8 character (a terminal in
// another code page), lead alone is the key and the rest are keys of their
// own.
int decodeCharacter(int fd, int lead) {
  std::string character(1, static_cast<char>(lead));
  const std::size_t length = utf8Length(lead);
  while (character.size() < length) {
    const int next = readKeyByteWithin(fd, kEscapeWaitMs);
    if (next < 0) break;
    character.push_back(static_cast<char>(next));
    if (!isContinuationByte(next)) break;
  }
  if (character.size() < length ||
      !isContinuationByte(static_cast<unsigned char>(character.back()))) {
    g_keyBytesAhead.insert(0, character.substr(1));
    return lead;
  }
  return byteInCodePage(character).value_or(lead);
}

int readKeyFrom(int fd) {
  RawMode raw(fd);
  int byte = readKeyByte(fd);
  if (byte == 127) return 8;  // terminals send DEL for Backspace
  if (byte == 27) return decodeEscape(fd);
  if (utf8Length(byte) > 1) return decodeCharacter(fd, byte);
  return byte;
}

}  // namespace

// --- Console ----------------------------------------------------------------

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

namespace {

// Marks a typed line as awaited, with the terminal's mode, for the return
// from a stop.
class LineAwaited {
 public:
  LineAwaited() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_lineMode) != 0) return;
    g_lineFd = STDIN_FILENO;
    g_lineActive = 1;
  }
  ~LineAwaited() { g_lineActive = 0; }
  LineAwaited(const LineAwaited&) = delete;
  LineAwaited& operator=(const LineAwaited&) = delete;
};

}  // namespace

std::string readLine() {
  std::fflush(stdout);
  const LineAwaited awaited;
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
  int fd = keyInputFd();
  if (fd < 0) return -1;
  return readKeyFrom(fd);
}

void setKeyCodePage(int codePage) {
  g_keyCodePage = codePage;
}

bool standardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool keysComeFromTerminal() {
  return isatty(STDIN_FILENO) == 1;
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
  catchStop();
  struct sigaction resume;
  std::memset(&resume, 0, sizeof resume);
  resume.sa_handler = onContinue;
  sigemptyset(&resume.sa_mask);
  sigaction(SIGCONT, &resume, nullptr);
  // A write past a file-size limit must fail as a write, not kill the run.
  signal(SIGXFSZ, SIG_IGN);
}

// --- Text and paths -----------------------------------------------------

std::string pathBytes(const std::filesystem::path& path) {
  return path.generic_string();
}

std::filesystem::path pathFromBytes(const std::string& bytes) {
  return std::filesystem::path(bytes);
}

std::unique_ptr<std::streambuf> consoleStreamBuffer(int) {
  return nullptr;
}

unsigned systemCodePage() {
  return 1252;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// --- Folders ----------------------------------------------------------------

std::optional<DiskSpace> diskSpace(const std::string& folder) {
  struct statvfs disk = {};
  if (statvfs(gameFolderInUse().pathOf(folder).c_str(), &disk) != 0 || disk.f_frsize == 0) {
    return std::nullopt;
  }
  DiskSpace space;
  space.blockSize = static_cast<std::int64_t>(disk.f_frsize);
  space.available = static_cast<std::int64_t>(disk.f_bavail) * space.blockSize;
  return space;
}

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
