// The operating-system boundary for the console and the process; files are
// reached through file_system.h. Everything above this header is portable;
// every system call of the program lives in the implementation files of the
// system built for (posix*.cpp, windows*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace vived::platform {

// --- Console --------------------------------------------------------------

// Writes to standard output (buffered).
void writeOut(std::string_view text);

// Reads one line of standard input without its line end (LF or CR LF). A
// last line without a line end counts; input that ends before any character
// gives the empty text. Standard output is flushed first.
std::string readLine();

// Reads one key press without echo and without Enter, from standard input
// when it is a terminal, else from the controlling terminal. Gives the
// character's code (1..255) in the add-on code page, or for a key without a
// character the first of its two codes (0 or 224; the second is dropped), or
// -1 when no console input can be read. A character that has no byte of its
// own in the code page gives the first byte the terminal sent for it.
// Standard output is flushed first.
int readKey();

// The code page of the character codes that readKey gives (Windows-1252
// until set; 65001 is UTF-8). Where the console itself gives code-page bytes
// (Windows), its own code page applies.
void setKeyCodePage(int codePage);

// A stream buffer that writes UTF-8 text to standard output (1) or
// standard error (2) when it is a Windows console, as UTF-16, so that names
// show whatever the console's code page; none elsewhere, where the bytes go
// out as they are.
std::unique_ptr<std::streambuf> consoleStreamBuffer(int stream);

// Standard error, for progress shown only on a terminal.
bool standardErrorIsTerminal();
// Whether readKey() reads a terminal, where someone can answer a question.
bool keysComeFromTerminal();
void writeError(std::string_view text);

// Seconds on a clock that only moves forward.
double monotonicSeconds();

// --- Text -----------------------------------------------------------------

#ifdef _WIN32
// Bytes in a Windows code page as UTF-8, and back; none where a character
// has no bytes there. (POSIX systems decode with encoding/code_page.h alone.)
std::string codePageToUtf8(unsigned codePage, std::string_view bytes);
std::optional<std::string> utf8ToCodePage(unsigned codePage, std::string_view utf8);
#endif

// The code page of add-on names when the settings name none: the system's
// ANSI code page on Windows, so that names come out as they always did
// there; Windows-1252 elsewhere.
unsigned systemCodePage();

// --- Process --------------------------------------------------------------

// The program's arguments as UTF-8 (on Windows from the wide command line,
// whatever the ANSI code page holds), the program's name first.
std::vector<std::string> programArguments(int argc, char** argv);

// Ctrl-C, Ctrl-\, SIGTERM and a hang-up end the process at once with 128 + the
// signal number, after restoring the terminal and removing any partly
// written file.
void installInterruptHandlers();

// --- Folders ----------------------------------------------------------------

// A path from the standard library as the bytes that this system's file
// calls take, with '/' separators (UTF-8 on Windows).
std::string pathBytes(const std::filesystem::path& path);
// The path for the standard library that such bytes name.
std::filesystem::path pathFromBytes(const std::string& bytes);

// The working folder's full name. The program never changes it: the game
// folder it works in is an object (game_folder.h).
std::optional<std::string> currentFolder();

// The room left on the disk of folder (taken from the game folder in use)
// for this user, and the unit its files take room in.
struct DiskSpace {
  std::int64_t available = 0;
  std::int64_t blockSize = 1;
};
// None where the system cannot tell.
std::optional<DiskSpace> diskSpace(const std::string& folder);

}  // namespace vived::platform
