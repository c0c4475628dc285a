// POSIX implementation of the platform boundary.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/windows_names.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace vived::platform {
namespace {

// --- Paths ----------------------------------------------------------------

// Archives come from a system where '\\' separates folders too.
std::string nativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

int asFd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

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

// The temporary files not yet renamed; removed on interruption.
constexpr std::size_t kPendingSlots = 256;
std::atomic<const char*> g_pendingTemporaries[kPendingSlots];

void rememberTemporary(const char* path) {
  for (auto& slot : g_pendingTemporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return;
  }
}

void forgetTemporary(const char* path) {
  for (auto& slot : g_pendingTemporaries) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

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
  for (auto& slot : g_pendingTemporaries) {
    const char* temporary = slot.load();
    if (temporary != nullptr) unlink(temporary);
  }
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

// --- Working folder and file system ---------------------------------------------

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

bool isReadableFile(const std::string& path) {
  int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  bool isFile = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  ::close(fd);
  return isFile;
}

bool isPresentFile(const std::string& path) {
  struct stat status;
  return stat(nativePath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool isEnterableFolder(const std::string& path) {
  std::string native = nativePath(path);
  struct stat status;
  return stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         access(native.c_str(), X_OK) == 0;
}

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

std::string toNativePath(const std::string& path) {
  return nativePath(path);
}

bool makeFolder(const std::string& path) {
  return faults::makeFolderAllowed() && mkdir(nativePath(path).c_str(), 0777) == 0;
}

bool removeFile(const std::string& path) {
  std::string native = nativePath(path);
  struct stat status;
  if (lstat(native.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  return unlink(native.c_str()) == 0;
}

namespace {

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The local date and time of an MS-DOS stamp, or none when it is not valid.
std::optional<struct tm> decodeDosDate(std::uint32_t dosDate) {
  const unsigned date = dosDate >> 16;
  const unsigned time = dosDate & 0xFFFFu;
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = static_cast<int>(date >> 9) + 1980 - 1900;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0Fu) - 1;
  local.tm_mday = static_cast<int>(date & 0x1Fu);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 0x3Fu);
  local.tm_sec = static_cast<int>(time & 0x1Fu) * 2;
  local.tm_isdst = -1;  // the daylight-saving state of that date
  const int year = local.tm_year + 1900;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 ||
      local.tm_mday > daysInMonth(year, local.tm_mon + 1) || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 59) {
    return std::nullopt;
  }
  return local;
}

}  // namespace

void setFileDosTime(const std::string& path, std::uint32_t dosDate) {
  std::optional<struct tm> local = decodeDosDate(dosDate);
  if (!local) return;
  const time_t instant = mktime(&*local);
  if (instant == static_cast<time_t>(-1)) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // last access stays
  times[1].tv_sec = instant;
  times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, nativePath(path).c_str(), times, 0);
}

// --- InputFile ----------------------------------------------------------------

InputFile::~InputFile() {
  close();
}

bool InputFile::open(const std::string& path) {
  close();
  int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

bool InputFile::openRegularFile(const std::string& path) {
  close();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void InputFile::close() {
  if (handle_ < 0) return;
  ::close(asFd(handle_));
  handle_ = -1;
}

std::int64_t InputFile::read(char* buffer, std::size_t size) {
  const std::int64_t allowed = faults::takeRead(size);
  if (allowed < 0) return -1;
  size = static_cast<std::size_t>(allowed);
  for (;;) {
    ssize_t n = ::read(asFd(handle_), buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool InputFile::seekTo(std::int64_t offset) {
  return lseek(asFd(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::int64_t InputFile::position() const {
  return static_cast<std::int64_t>(lseek(asFd(handle_), 0, SEEK_CUR));
}

std::int64_t InputFile::size() const {
  struct stat status;
  if (fstat(asFd(handle_), &status) != 0) return -1;
  return status.st_size;
}

// --- ReplacementFile ------------------------------------------------------------

namespace {

std::string folderOf(const std::string& native) {
  std::size_t slash = native.rfind('/');
  return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
}

pid_t processId() {
  static const pid_t id = getpid();
  return id;
}

std::string temporaryNameFor(const std::string& native, unsigned counter) {
  std::string unique =
      std::string(kTemporaryMark) + std::to_string(processId()) + "-" + std::to_string(counter);
  std::string folder = folderOf(native);
  std::size_t baseLength = native.size() - folder.size();
  const std::string beside = native + "." + unique;
  if (baseLength + 1 + unique.size() <= NAME_MAX &&
      !isReservedWindowsComponent(std::string_view(beside).substr(folder.size()))) {
    return beside;
  }
  return folder + unique;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  discard();
}

namespace {

bool canLinkUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A file without a name in the target's folder: it gets its name only when it
// is linked on commit, so an interruption, even SIGKILL, leaves nothing. -1
// where the system or the file system cannot, with errno set.
int openUnnamed(const std::string& native) {
  if (!canLinkUnnamedFiles()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  std::string folder = folderOf(native);
  if (folder.empty()) folder = ".";
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool linkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

namespace {

// The mode bits of a target that a replacement may take over, or none when
// the target cannot be opened for writing as it stands (a folder, a
// read-only file).
std::optional<std::uint32_t> replaceableMode(const std::string& native, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  int probe = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return std::nullopt;
  ::close(probe);
  return static_cast<std::uint32_t>(status.st_mode & 07777);
}

}  // namespace

namespace {

// Copies the extended attributes of target (POSIX ACLs and user.* among
// them) to fd, each as far as the file system and the user allow.
void copyExtendedAttributes(const std::string& target, int fd) {
  ssize_t size = listxattr(target.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = listxattr(target.c_str(), names.data(), names.size());
  if (size <= 0) return;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);
       at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t length = getxattr(target.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = getxattr(target.c_str(), name, value.data(), value.size());
    if (length >= 0) fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

// What a replacement takes over from the file it replaces, besides its
// mode: its owner and group, as far as this user may set them, and its
// extended attributes. The mode is set after this, since a change of owner
// may clear set-id bits.
void keepOwnerAndAttributes(int fd, const std::string& target) {
  struct stat status;
  if (stat(target.c_str(), &status) == 0 && fchown(fd, status.st_uid, status.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
    // Neither is allowed: the file stays the user's.
  }
  copyExtendedAttributes(target, fd);
}

}  // namespace

namespace {

// A name under which no file can be made: too long for the file system, or
// taken by a link that leads nowhere. An unnamed file would only find out
// when it is linked, after all its bytes were written.
bool nameCannotTakeAFile(const std::string& native) {
  struct stat status;
  if (lstat(native.c_str(), &status) != 0) return errno == ENAMETOOLONG;
  return S_ISLNK(status.st_mode) && stat(native.c_str(), &status) != 0;
}

}  // namespace

bool ReplacementFile::open(const std::string& target, bool targetSeenMissing) {
  discard();
  std::string native = nativePath(target);
  keptMode_.reset();
  targetRefused_ = false;
  struct stat status;
  const bool exists = !targetSeenMissing && stat(native.c_str(), &status) == 0;
  if (exists) {
    keptMode_ = replaceableMode(native, status);
    if (!keptMode_) return false;
  } else {
    if (nameCannotTakeAFile(native)) return false;
    const int fd = openUnnamed(native);
    if (fd >= 0) {
      handle_ = fd;
      unnamed_ = true;
      target_ = std::move(native);
      return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) return false;  // no such folder
    if (targetSeenMissing && stat(native.c_str(), &status) == 0) {
      keptMode_ = replaceableMode(native, status);
      if (!keptMode_) return false;
    }
  }
  return openNamed(std::move(native));
}

bool ReplacementFile::openNamed(std::string native) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = temporaryNameFor(native, counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    temporary_ = std::move(temporary);
    target_ = std::move(native);
    handle_ = fd;
    unnamed_ = false;
    closedForBatch_ = false;
    rememberTemporary(temporary_.c_str());
    if (keptMode_) {
      keepOwnerAndAttributes(fd, target_);
      fchmod(fd, static_cast<mode_t>(*keptMode_));
    }
    return true;
  }
  return false;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    const std::int64_t allowed = faults::takeWrite(size);
    if (allowed < 0) return false;
    ssize_t n = ::write(asFd(handle_), data, static_cast<std::size_t>(allowed));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

enum class CopyMethod { fileRange, sendFile, buffered };

constexpr std::size_t kCopyChunk = 16 * 1024 * 1024;
constexpr std::size_t kCopyBuffer = 1024 * 1024;

bool isWriteError(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EROFS;
}

bool kernelCannotCopy(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

CopyResult ReplacementFile::copyFrom(InputFile& source, std::int64_t count,
                                     const CopyProgress& progress) {
  const int in = asFd(source.handle_);
  const int out = asFd(handle_);
  CopyMethod method = faults::armed() ? CopyMethod::buffered : CopyMethod::fileRange;
  std::vector<char> buffer;
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, static_cast<std::int64_t>(kCopyChunk)));
    ssize_t n = -1;
    if (method == CopyMethod::buffered) {
      // Through user space, where reads and writes fail apart.
      if (buffer.empty()) buffer.resize(kCopyBuffer);
      const std::int64_t got = source.read(buffer.data(), std::min(want, buffer.size()));
      if (got <= 0) return CopyResult::readFailed;
      if (!write(buffer.data(), static_cast<std::size_t>(got))) return CopyResult::writeFailed;
      n = static_cast<ssize_t>(got);
    } else {
      n = method == CopyMethod::fileRange ? copy_file_range(in, nullptr, out, nullptr, want, 0)
                                          : sendfile(out, in, nullptr, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (isWriteError(errno)) return CopyResult::writeFailed;
        // Unsupported here, or an error that a plain read and write tell apart.
        method = method == CopyMethod::fileRange && kernelCannotCopy(errno) ? CopyMethod::sendFile
                                                                            : CopyMethod::buffered;
        continue;
      }
      if (n == 0) return CopyResult::readFailed;  // the source ended early
    }
    done += n;
    if (progress) progress(done);
  }
  return CopyResult::copied;
}

bool ReplacementFile::closeForBatch() {
  if (handle_ < 0) return false;
  if (unnamed_) return true;  // an unnamed file lives only while it is open
  const bool closed = ::close(asFd(handle_)) == 0;
  handle_ = -1;
  if (!closed) {
    discard();
    return false;
  }
  closedForBatch_ = true;
  return true;
}

bool ReplacementFile::commitUnnamed() {
  const int fd = asFd(handle_);
  errno = 0;
  bool linked = faults::commitAllowed() && linkUnnamed(fd, target_);
  if (!linked && errno == EEXIST) return replaceWithUnnamed();
  const bool closed = ::close(fd) == 0;
  handle_ = -1;
  unnamed_ = false;
  if (linked && !closed) unlink(target_.c_str());
  return linked && closed;
}

// The target is there after all: replace it as a file that was opened over
// an existing target would, unless it cannot be opened for writing.
bool ReplacementFile::replaceWithUnnamed() {
  const int fd = asFd(handle_);
  struct stat status;
  const std::optional<std::uint32_t> mode =
      stat(target_.c_str(), &status) == 0 ? replaceableMode(target_, status) : std::nullopt;
  if (!mode) {
    targetRefused_ = true;
    discard();
    return false;
  }
  keepOwnerAndAttributes(fd, target_);
  fchmod(fd, static_cast<mode_t>(*mode));
  static unsigned counter = 0;
  const std::string temporary = temporaryNameFor(target_, counter++) + "-new";
  bool replaced = fdatasync(fd) == 0 && linkUnnamed(fd, temporary);
  replaced = ::close(fd) == 0 && replaced;
  handle_ = -1;
  unnamed_ = false;
  replaced = replaced && rename(temporary.c_str(), target_.c_str()) == 0;
  if (!replaced) unlink(temporary.c_str());
  return replaced;
}

bool ReplacementFile::commit() {
  targetRefused_ = false;
  if (unnamed_ && handle_ >= 0) return commitUnnamed();
  if (handle_ < 0 && !closedForBatch_) return false;
  bool ready = true;
  if (handle_ >= 0) {
    // A file that replaces another reaches the disk before the rename, so
    // that after a crash the target holds either its old or its new bytes.
    ready = !keptMode_ || fdatasync(asFd(handle_)) == 0;
    ready = ::close(asFd(handle_)) == 0 && ready;
    handle_ = -1;
  }
  closedForBatch_ = false;
  if (ready && faults::commitAllowed() && rename(temporary_.c_str(), target_.c_str()) == 0) {
    forgetTemporary(temporary_.c_str());
    temporary_.clear();
    return true;
  }
  discard();
  return false;
}

void ReplacementFile::discard() {
  if (handle_ >= 0) {
    ::close(asFd(handle_));
    handle_ = -1;
  }
  unnamed_ = false;
  closedForBatch_ = false;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    forgetTemporary(temporary_.c_str());
    temporary_.clear();
  }
}

RemovedOnInterruption::RemovedOnInterruption(const std::string& path) : native_(nativePath(path)) {
  rememberTemporary(native_.c_str());
}

RemovedOnInterruption::~RemovedOnInterruption() {
  forgetTemporary(native_.c_str());
}

void flushToDisk(const std::string& path) {
  const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const bool flushed = fd >= 0 && syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!flushed) sync();  // every file system, then
}

}  // namespace vived::platform
