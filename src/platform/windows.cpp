// Windows implementation of the console and process boundary.
#include <windows.h>
// After windows.h, which it needs.
#include <conio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/file_system_common.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "platform/windows_interrupt.h"
#include "platform/windows_text.h"

namespace vived::platform {
namespace {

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

using windows::InterruptLock;

[[noreturn]] void endAfterInterruption(UINT status) {
  AcquireSRWLockExclusive(&g_interruptLock);
  if (g_rawInput != INVALID_HANDLE_VALUE) SetConsoleMode(g_rawInput, g_savedInputMode);
  if (g_escapesOutput != INVALID_HANDLE_VALUE) SetConsoleMode(g_escapesOutput, g_savedOutputMode);
  // The temporary files are opened with FILE_SHARE_DELETE, so removing one
  // that is still open works: it goes when the process ends.
  common::pendingTemporaries().removeAll(
      [](const char* temporary) { DeleteFileW(windows::systemPath(temporary).c_str()); });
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

// --- Output ------------------------------------------------------------------

// The code page that redirected output is written in: the add-ons' when
// the settings name one, else the system's, as the names always came out.
UINT g_outputCodePage = CP_ACP;

bool isConsole(HANDLE output) {
  DWORD mode = 0;
  return GetConsoleMode(output, &mode) != 0;
}

// Asked once: each question is a round trip to the system, and the
// standard handles stay what they are for the whole run.
bool isConsoleOutput(DWORD handleNumber) {
  static const bool out = isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  static const bool err = isConsole(GetStdHandle(STD_ERROR_HANDLE));
  return handleNumber == STD_ERROR_HANDLE ? err : out;
}

// Text (UTF-8) to a console as UTF-16, so that every name shows whatever the
// console's code page; to a file or pipe as bytes in the output code page,
// or as it is where that code page lacks a character.
void writeText(FILE* stream, DWORD handleNumber, std::string_view text) {
  if (isConsoleOutput(handleNumber)) {
    HANDLE output = GetStdHandle(handleNumber);
    std::fflush(stream);
    const std::wstring wide = windows::toWide(text);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::optional<std::string> bytes =
      ascii ? std::nullopt : windows::fromWideIn(g_outputCodePage, windows::toWide(text));
  const std::string_view out = bytes ? std::string_view(*bytes) : text;
  std::fwrite(out.data(), 1, out.size(), stream);
}

// --- Typed lines -----------------------------------------------------------

// One line typed at the console, read as UTF-16 so that a name may hold
// characters that the console's code page lacks.
std::string readConsoleLine(HANDLE input) {
  std::wstring line;
  for (;;) {
    wchar_t character = 0;
    DWORD got = 0;
    // A line fed by a terminal may end in LF alone, which the console's line
    // editor would otherwise take as a character of the line.
    CONSOLE_READCONSOLE_CONTROL control{sizeof control, 0, 1u << L'\n', 0};
    if (!ReadConsoleW(input, &character, 1, &got, &control) || got == 0) {
      // Ctrl-C also ends a console read; let the handler end the process
      // rather than go on as if the input had ended.
      Sleep(kInterruptGraceMs);
      break;  // a last line without a line end
    }
    if (character == L'\n') break;
    line.push_back(character);
  }
  if (!line.empty() && line.back() == L'\r') line.pop_back();  // CR LF
  return windows::fromWide(line);
}

// Text for a console, kept until a line ends or a flush and written as
// UTF-16; a character cut by the flush waits for its other bytes.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { sync(); }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (std::string_view(text, static_cast<std::size_t>(count)).find('\n') !=
        std::string_view::npos) {
      sync();
    }
    return count;
  }
  int sync() override {
    const std::size_t whole = wholeCharacters(pending_);
    const std::wstring wide = windows::toWide(std::string_view(pending_).substr(0, whole));
    DWORD written = 0;
    if (!wide.empty()) {
      WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
    pending_.erase(0, whole);
    return 0;
  }

 private:
  // The bytes of text up to a UTF-8 sequence that its end cuts short.
  static std::size_t wholeCharacters(const std::string& text) {
    std::size_t start = text.size();
    for (int back = 0; back < 3 && start > 0; ++back) {
      const auto byte = static_cast<unsigned char>(text[start - 1]);
      if ((byte & 0xC0) != 0x80) {
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return text.size() - (start - 1) < length ? start - 1 : text.size();
      }
      --start;
    }
    return text.size();
  }

  HANDLE console_;
  std::string pending_;
};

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

void windows::lockInterrupts() {
  AcquireSRWLockExclusive(&g_interruptLock);
}

void windows::unlockInterrupts() {
  ReleaseSRWLockExclusive(&g_interruptLock);
}

// --- Console ----------------------------------------------------------------

std::unique_ptr<std::streambuf> consoleStreamBuffer(int stream) {
  HANDLE output = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!isConsole(output)) return nullptr;
  return std::make_unique<ConsoleBuffer>(output);
}

void writeOut(std::string_view text) {
  writeText(stdout, STD_OUTPUT_HANDLE, text);
}

std::string readLine() {
  std::fflush(stdout);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (standardInputIsConsole()) return readConsoleLine(input);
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

// Keys come as the console's bytes; the code page serves redirected output.
void setKeyCodePage(int codePage) {
  g_outputCodePage = static_cast<UINT>(codePage);
}

bool standardErrorIsTerminal() {
  static const bool terminal = errorConsoleTakesEscapes();
  return terminal;
}

bool keysComeFromTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void writeError(std::string_view text) {
  std::fflush(stdout);
  EscapesOn escapes;
  writeText(stderr, STD_ERROR_HANDLE, text);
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

// --- Text and paths -----------------------------------------------------

std::string pathBytes(const std::filesystem::path& path) {
  return windows::fromWide(path.generic_wstring());
}

std::filesystem::path pathFromBytes(const std::string& bytes) {
  return std::filesystem::path(windows::toWide(bytes));
}

// The C runtime's own split of the wide command line, as wmain would get
// it (shell32's CommandLineToArgvW would load far more at start-up).
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                              StartupInfo* info);

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::fromWide(wide[i]));
  return arguments;
}

// --- Folders ----------------------------------------------------------------

std::optional<DiskSpace> diskSpace(const std::string& folder) {
  ULARGE_INTEGER available = {};
  const std::wstring whole = windows::toWide(gameFolderInUse().pathOf(folder));
  if (!GetDiskFreeSpaceExW(whole.c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  DiskSpace space;
  space.available = static_cast<std::int64_t>(available.QuadPart);
  space.blockSize = 4096;  // the cluster of NTFS and of most disks' FAT
  return space;
}

std::optional<std::string> currentFolder() {
  std::string folder = windows::workingFolder();
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace vived::platform
