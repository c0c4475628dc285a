// Windows implementation of the platform boundary. Paths are byte strings in
// the system's ANSI code page and go to the A functions as they are.
#include <windows.h>
// After windows.h, which it needs.
#include <conio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/windows_names.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace vived::platform {
namespace {

// --- Paths ----------------------------------------------------------------

// Win32 takes '/' and '\\' alike; '\\' is its own separator.
std::string nativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

// A name that Windows reserves opens a device (the console, a serial port)
// or another file than the one named; it is refused before any call sees it.
bool reachesDevice(const std::string& path) {
  return hasReservedWindowsComponent(path);
}

HANDLE asHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t fromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// --- State the interrupt handler needs -------------------------------------

// The console's handler runs on a thread of its own, so what it looks at is
// guarded. It takes the lock and never gives it back: the process ends.
SRWLOCK g_interruptLock = SRWLOCK_INIT;

// Set while a key read has the console input out of its usual mode.
HANDLE g_rawInput = INVALID_HANDLE_VALUE;
DWORD g_savedInputMode = 0;

// Set while a progress write has escape sequences switched on.
HANDLE g_escapesOutput = INVALID_HANDLE_VALUE;
DWORD g_savedOutputMode = 0;

// The temporary files not yet renamed; removed on interruption. They are
// opened with FILE_SHARE_DELETE, so removing one that is still open works: it
// goes when the process ends and its handle is closed.
constexpr std::size_t kPendingSlots = 256;
const std::string* g_pendingTemporaries[kPendingSlots] = {};

class InterruptLock {
 public:
  InterruptLock() { AcquireSRWLockExclusive(&g_interruptLock); }
  ~InterruptLock() { ReleaseSRWLockExclusive(&g_interruptLock); }
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;
};

void rememberTemporary(const std::string* temporary) {
  InterruptLock lock;
  for (const std::string*& slot : g_pendingTemporaries) {
    if (slot == nullptr) {
      slot = temporary;
      return;
    }
  }
}

void forgetTemporary(const std::string* temporary) {
  InterruptLock lock;
  for (const std::string*& slot : g_pendingTemporaries) {
    if (slot == temporary) {
      slot = nullptr;
      return;
    }
  }
}

[[noreturn]] void endAfterInterruption(UINT status) {
  AcquireSRWLockExclusive(&g_interruptLock);
  if (g_rawInput != INVALID_HANDLE_VALUE) SetConsoleMode(g_rawInput, g_savedInputMode);
  if (g_escapesOutput != INVALID_HANDLE_VALUE) SetConsoleMode(g_escapesOutput, g_savedOutputMode);
  for (const std::string* temporary : g_pendingTemporaries) {
    if (temporary != nullptr) DeleteFileA(temporary->c_str());
  }
  ExitProcess(status);
}

// Exit statuses as on POSIX: Ctrl-C and Ctrl-Break as SIGINT, a closed
// console window as a hang-up, logoff and shutdown as SIGTERM. (The console
// has no Ctrl-\.)
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      endAfterInterruption(130);
    case CTRL_CLOSE_EVENT:
      endAfterInterruption(129);
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      endAfterInterruption(143);
    default:
      return FALSE;
  }
}

// --- Key reading -----------------------------------------------------------

constexpr int kCtrlC = 3;

// How long a read that Ctrl-C cut short waits for the handler to end the
// process; the console calls the handler on another thread.
constexpr DWORD kInterruptGraceMs = 500;

bool g_keyInputChosen = false;
HANDLE g_keyInput = INVALID_HANDLE_VALUE;

// The console's input, which _getch reads whatever standard input is; none
// when the process has no console.
HANDLE keyInput() {
  if (g_keyInputChosen) return g_keyInput;
  g_keyInputChosen = true;
  HANDLE input =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input != INVALID_HANDLE_VALUE && !GetConsoleMode(input, &mode)) {
    CloseHandle(input);
    input = INVALID_HANDLE_VALUE;
  }
  g_keyInput = input;
  return g_keyInput;
}

// Tells the interrupt handler the console input's mode for the length of
// one key read, which changes it.
class RawMode {
 public:
  explicit RawMode(HANDLE input) {
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    InterruptLock lock;
    g_savedInputMode = mode;
    g_rawInput = input;
  }
  ~RawMode() {
    InterruptLock lock;
    g_rawInput = INVALID_HANDLE_VALUE;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

bool standardInputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int readByte(HANDLE input) {
  unsigned char byte = 0;
  DWORD got = 0;
  if (ReadFile(input, &byte, 1, &got, nullptr) && got == 1) return byte;
  return -1;
}

// --- Standard error --------------------------------------------------------

// The progress line redraws itself with escape sequences, which a console
// follows only with ENABLE_VIRTUAL_TERMINAL_PROCESSING; a console that cannot
// do that counts as no terminal.
bool errorConsoleTakesEscapes() {
  HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  if (!SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  SetConsoleMode(output, mode);
  return true;
}

// Switches escape sequences on for one write and back to the console's own
// mode afterwards.
class EscapesOn {
 public:
  EscapesOn() {
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
    InterruptLock lock;
    if (!SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
    g_savedOutputMode = mode;
    g_escapesOutput = output;
  }
  ~EscapesOn() {
    InterruptLock lock;
    if (g_escapesOutput == INVALID_HANDLE_VALUE) return;
    SetConsoleMode(g_escapesOutput, g_savedOutputMode);
    g_escapesOutput = INVALID_HANDLE_VALUE;
  }
  EscapesOn(const EscapesOn&) = delete;
  EscapesOn& operator=(const EscapesOn&) = delete;
};

}  // namespace

// --- Console ----------------------------------------------------------------

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string readLine() {
  std::fflush(stdout);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  for (;;) {
    int byte = readByte(input);
    if (byte < 0) {
      // Ctrl-C also ends a console read; let the handler end the process
      // rather than go on as if the input had ended.
      if (standardInputIsConsole()) Sleep(kInterruptGraceMs);
      return line;  // a last line without a line end
    }
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF
  return line;
}

int readKey() {
  std::fflush(stdout);
  HANDLE input = keyInput();
  if (input == INVALID_HANDLE_VALUE) return -1;
  int key;
  {
    RawMode raw(input);
    // A byte: some C runtimes give the characters above 127 as negative
    // values, which must not pass for "no console input".
    key = static_cast<unsigned char>(_getch());
    // A key without a character answers with its first code alone; its
    // second, which _getch holds ready, is dropped so that it answers
    // nothing. (224 is also a character in many code pages; then nothing
    // is ready.)
    if ((key == 0 || key == 224) && _kbhit()) _getch();
  }
  // _getch takes Ctrl-C as a key; it ends the run as it does everywhere else.
  if (key == kCtrlC) endAfterInterruption(130);
  return key;
}

void setKeyCodePage(int) {}

bool standardErrorIsTerminal() {
  static const bool terminal = errorConsoleTakesEscapes();
  return terminal;
}

void writeError(std::string_view text) {
  std::fflush(stdout);
  EscapesOn escapes;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

double monotonicSeconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// --- Process ----------------------------------------------------------------

void installInterruptHandlers() {
  // A parent may have started the process with Ctrl-C ignored.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// --- Working folder and file system ---------------------------------------------

std::optional<std::string> currentFolder() {
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  for (;;) {
    if (size == 0) return std::nullopt;
    std::string buffer(size, '\0');
    DWORD length = GetCurrentDirectoryA(size, buffer.data());
    if (length == 0) return std::nullopt;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    size = length;  // it changed meanwhile: length is the size it needs now
  }
}

bool isReadableFile(const std::string& path) {
  if (reachesDevice(path)) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  HANDLE file = CreateFileA(nativePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool isPresentFile(const std::string& path) {
  if (reachesDevice(path)) return false;
  const DWORD attributes = GetFileAttributesA(nativePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isEnterableFolder(const std::string& path) {
  if (reachesDevice(path)) return false;
  const DWORD attributes = GetFileAttributesA(nativePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string windows1252ToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  constexpr UINT kWindows1252 = 1252;
  const int inLength = static_cast<int>(bytes.size());
  const int wideLength = MultiByteToWideChar(kWindows1252, 0, bytes.data(), inLength, nullptr, 0);
  if (wideLength <= 0) return std::string(bytes);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(kWindows1252, 0, bytes.data(), inLength, wide.data(), wideLength);
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return std::string(bytes);
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                      nullptr);
  return utf8;
}

std::string pathBytes(const std::filesystem::path& path) {
  const std::wstring wide = path.generic_wstring();
  if (wide.empty()) return {};
  const int wideLength = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength,
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return path.generic_string();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

std::string toNativePath(const std::string& path) {
  return nativePath(path);
}

bool makeFolder(const std::string& path) {
  return !reachesDevice(path) && faults::makeFolderAllowed() &&
         CreateDirectoryA(nativePath(path).c_str(), nullptr) != 0;
}

bool removeFile(const std::string& path) {
  if (reachesDevice(path)) return false;
  std::string native = nativePath(path);
  const DWORD attributes = GetFileAttributesA(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  return DeleteFileA(native.c_str()) != 0;
}

namespace {

bool isLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether DosDateTimeToFileTime takes the stamp on Windows, which checks
// every field. Wine's accepts more (it carries 30 February over into March),
// so the check is made here too.
bool isValidDosStamp(std::uint32_t dosDate) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned date = dosDate >> 16;
  const unsigned time = dosDate & 0xFFFFu;
  const unsigned year = (date >> 9) + 1980;
  const unsigned month = (date >> 5) & 0x0Fu;
  const unsigned day = date & 0x1Fu;
  if (month < 1 || month > 12 || day < 1) return false;
  const unsigned monthDays = month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
  return day <= monthDays && (time >> 11) <= 23 && ((time >> 5) & 0x3Fu) <= 59 &&
         (time & 0x1Fu) * 2 <= 59;
}

}  // namespace

void setFileDosTime(const std::string& path, std::uint32_t dosDate) {
  if (reachesDevice(path)) return;
  HANDLE file = CreateFileA(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  const bool haveTimes = GetFileTime(file, &creation, &lastAccess, &lastWrite) != 0;
  FILETIME local;
  FILETIME universal;
  if (isValidDosStamp(dosDate) &&
      DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate & 0xFFFFu),
                            &local) &&
      LocalFileTimeToFileTime(&local, &universal)) {
    SetFileTime(file, &universal, haveTimes ? &lastAccess : nullptr, &universal);
  }
  CloseHandle(file);
}

// --- InputFile ----------------------------------------------------------------

InputFile::~InputFile() {
  close();
}

bool InputFile::open(const std::string& path) {
  close();
  if (reachesDevice(path)) return false;
  // Others may go on writing, shortening or removing the file meanwhile.
  HANDLE file = CreateFileA(nativePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // also every folder
  handle_ = fromHandle(file);
  return true;
}

bool InputFile::openRegularFile(const std::string& path) {
  if (!open(path)) return false;
  if (GetFileType(asHandle(handle_)) == FILE_TYPE_DISK) return true;
  close();
  return false;
}

void InputFile::close() {
  if (handle_ < 0) return;
  CloseHandle(asHandle(handle_));
  handle_ = -1;
}

namespace {

constexpr std::size_t kLargestTransfer = 1u << 30;

DWORD transferSize(std::size_t size) {
  return static_cast<DWORD>(std::min(size, kLargestTransfer));
}

bool movePosition(HANDLE file, std::int64_t distance, DWORD from) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  return SetFilePointerEx(file, move, nullptr, from) != 0;
}

}  // namespace

std::int64_t InputFile::read(char* buffer, std::size_t size) {
  const std::int64_t allowed = faults::takeRead(size);
  if (allowed < 0) return -1;
  size = static_cast<std::size_t>(allowed);
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buffer, transferSize(size), &got, nullptr)) return -1;
  return got;
}

bool InputFile::seekTo(std::int64_t offset) {
  return movePosition(asHandle(handle_), offset, FILE_BEGIN);
}

std::int64_t InputFile::position() const {
  LARGE_INTEGER none;
  none.QuadPart = 0;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(asHandle(handle_), none, &position, FILE_CURRENT)) return -1;
  return position.QuadPart;
}

std::int64_t InputFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(asHandle(handle_), &size)) return -1;
  return size.QuadPart;
}

// --- ReplacementFile ------------------------------------------------------------

namespace {

// The longest name of one folder entry.
constexpr std::size_t kLongestName = 255;

// What a replaced file keeps of its attributes. Read-only targets are
// refused, and the archive bit marks the new content as not backed up.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string folderOf(const std::string& native) {
  std::size_t end = native.find_last_of("\\:");
  return end == std::string::npos ? std::string() : native.substr(0, end + 1);
}

// The length of the path once made absolute, which the A functions limit to
// MAX_PATH - 1.
std::size_t fullLength(const std::string& native) {
  DWORD size = GetFullPathNameA(native.c_str(), 0, nullptr, nullptr);
  return size == 0 ? native.size() : size - 1;
}

std::string temporaryNameFor(const std::string& native, unsigned counter) {
  std::string unique = std::string(kTemporaryMark) + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter);
  std::string folder = folderOf(native);
  std::size_t baseLength = native.size() - folder.size();
  const std::string beside = native + "." + unique;
  if (baseLength + 1 + unique.size() <= kLongestName &&
      fullLength(native) + 1 + unique.size() < MAX_PATH &&
      !isReservedWindowsComponent(std::string_view(beside).substr(folder.size()))) {
    return beside;
  }
  return folder + unique;
}

bool writeAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const std::int64_t allowed = faults::takeWrite(size);
    if (allowed < 0) return false;
    DWORD written = 0;
    if (!WriteFile(file, data, transferSize(static_cast<std::size_t>(allowed)), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  discard();
}

namespace {

// The attributes that a replacement of an existing target takes over, or
// none when the target cannot be opened for writing as it stands (a folder, a
// read-only file).
std::optional<std::uint32_t> replaceableAttributes(const std::string& native, DWORD attributes) {
  // Asked outright, since an administrator may open a read-only file for
  // writing all the same.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return std::nullopt;
  HANDLE probe = CreateFileA(native.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return std::nullopt;
  CloseHandle(probe);
  return attributes & kKeptAttributes;
}

void keepAttributes(const std::string& temporary, const std::optional<std::uint32_t>& kept) {
  if (kept && *kept != 0) SetFileAttributesA(temporary.c_str(), *kept | FILE_ATTRIBUTE_ARCHIVE);
}

// A new file whose target is there after all (it appeared meanwhile, or the
// caller saw none it could read) replaces it as a file opened over an
// existing target would, unless it cannot be opened for writing.
bool takeOverTarget(const std::string& target, const std::string& temporary,
                    std::optional<std::uint32_t>& kept) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // still a new file
  kept = replaceableAttributes(target, attributes);
  if (!kept) return false;
  keepAttributes(temporary, kept);
  return true;
}

}  // namespace

namespace {

// A name under which no file can be made: a component longer than the file
// system allows, or a path past the A functions' limit. Found out only on
// commit otherwise, after all the bytes were written.
bool nameCannotTakeAFile(const std::string& native) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '\\') continue;
    if (i - start > kLongestName) return true;
    start = i + 1;
  }
  return fullLength(native) >= MAX_PATH;
}

}  // namespace

bool ReplacementFile::open(const std::string& target, bool targetSeenMissing) {
  discard();
  if (reachesDevice(target) || nameCannotTakeAFile(nativePath(target))) return false;
  std::string native = nativePath(target);
  keptMode_.reset();
  targetRefused_ = false;
  if (!targetSeenMissing) {
    const DWORD attributes = GetFileAttributesA(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      keptMode_ = replaceableAttributes(native, attributes);
      if (!keptMode_) return false;
    }
  }
  // Windows has no files without a name: a new file, too, is written under
  // a temporary name, and any target it finds on commit is checked then.
  return openNamed(std::move(native));
}

bool ReplacementFile::openNamed(std::string native) {
  static unsigned counter = 0;
  unnamed_ = false;
  closedForBatch_ = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = temporaryNameFor(native, counter++);
    // Known to the interrupt handler before the file exists.
    rememberTemporary(&temporary_);
    HANDLE file =
        CreateFileA(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      forgetTemporary(&temporary_);
      temporary_.clear();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    target_ = std::move(native);
    handle_ = fromHandle(file);
    keepAttributes(temporary_, keptMode_);
    return true;
  }
  return false;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  return writeAll(asHandle(handle_), data, size);
}

namespace {

constexpr std::size_t kCopyBuffer = 1024 * 1024;

}  // namespace

// Through user space, where reads and writes fail apart.
CopyResult ReplacementFile::copyFrom(InputFile& source, std::int64_t count,
                                     const CopyProgress& progress) {
  std::vector<char> buffer;  // allocated once, used for every chunk
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, static_cast<std::int64_t>(kCopyBuffer)));
    if (buffer.empty()) buffer.resize(want);  // the largest chunk is the first
    const std::int64_t got = source.read(buffer.data(), want);
    if (got <= 0) return CopyResult::readFailed;  // a read error, or the source ended early
    if (!write(buffer.data(), static_cast<std::size_t>(got))) return CopyResult::writeFailed;
    done += got;
    if (progress) progress(done);
  }
  return CopyResult::copied;
}

namespace {

// A file that replaces another reaches the disk before it is renamed, so
// that after a crash the target holds either its old or its new bytes.
bool closeFile(HANDLE file, bool flush) {
  const bool flushed = !flush || FlushFileBuffers(file) != 0;
  return CloseHandle(file) != 0 && flushed;
}

}  // namespace

// Windows flushes a whole volume only for administrators, so each file of a
// batch is flushed as it is closed and flushToDisk() has nothing left to do.
bool ReplacementFile::closeForBatch() {
  if (handle_ < 0) return false;
  const bool closed = closeFile(asHandle(handle_), replacesExisting());
  handle_ = -1;
  if (!closed) {
    discard();
    return false;
  }
  closedForBatch_ = true;
  return true;
}

namespace {

// Renames temporary over target. An existing target is replaced the way
// the system's own replace call does it, which keeps the target's
// attributes and security descriptor; where that call fails, a plain rename
// replaces it all the same.
bool putInPlace(const std::string& temporary, const std::string& target, bool existing) {
  if (existing && ReplaceFileA(target.c_str(), temporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return true;
  }
  return MoveFileExA(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

bool ReplacementFile::commit() {
  targetRefused_ = false;
  if (handle_ < 0 && !closedForBatch_) return false;
  bool ready = true;
  if (handle_ >= 0 && !replacesExisting() && !takeOverTarget(target_, temporary_, keptMode_)) {
    targetRefused_ = true;
    discard();
    return false;
  }
  if (handle_ >= 0) {
    ready = closeFile(asHandle(handle_), replacesExisting());
    handle_ = -1;
  }
  closedForBatch_ = false;
  if (ready && faults::commitAllowed() && putInPlace(temporary_, target_, replacesExisting())) {
    forgetTemporary(&temporary_);
    temporary_.clear();
    return true;
  }
  discard();
  return false;
}

void ReplacementFile::discard() {
  if (handle_ >= 0) {
    CloseHandle(asHandle(handle_));
    handle_ = -1;
  }
  closedForBatch_ = false;
  if (!temporary_.empty()) {
    DeleteFileA(temporary_.c_str());
    forgetTemporary(&temporary_);
    temporary_.clear();
  }
}

RemovedOnInterruption::RemovedOnInterruption(const std::string& path) : native_(nativePath(path)) {
  rememberTemporary(&native_);
}

RemovedOnInterruption::~RemovedOnInterruption() {
  forgetTemporary(&native_);
}

void flushToDisk(const std::string&) {
  // Done file by file in closeForBatch().
}

}  // namespace vived::platform
