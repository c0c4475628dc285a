// The operating-system boundary. Everything above this header is portable;
// every system call of the program lives in one implementation file per
// platform (posix.cpp today).
//
// Paths are byte strings in which both '/' and '\\' separate folders; the
// implementation translates them as its system needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Standard error, for progress shown only on a terminal.
bool standardErrorIsTerminal();
void writeError(std::string_view text);

// Seconds on a clock that only moves forward.
double monotonicSeconds();

// --- Text -----------------------------------------------------------------

// Bytes in Windows-1252, the code page of the game's archives, as UTF-8.
// The five bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters of the same number.
std::string windows1252ToUtf8(std::string_view bytes);

// --- Process --------------------------------------------------------------

// Ctrl-C, Ctrl-\, SIGTERM and a hang-up end the process at once with 128 + the
// signal number, after restoring the terminal and removing any partly
// written file.
void installInterruptHandlers();

// --- Working folder and file system ---------------------------------------

// The path as this system's file calls want it.
std::string toNativePath(const std::string& path);

// A path from the standard library as the bytes that this system's file
// calls take, with '/' separators: on Windows in the ANSI code page, where a
// character that the code page lacks becomes '?'.
std::string pathBytes(const std::filesystem::path& path);

// The working folder's full name.
std::optional<std::string> currentFolder();

// True when path opens for reading and is not a folder.
bool isReadableFile(const std::string& path);

// True when something other than a folder is at path, whether or not it can
// be read.
bool isPresentFile(const std::string& path);

// True when path is a folder that can be entered.
bool isEnterableFolder(const std::string& path);

// Makes one folder; true on success.
bool makeFolder(const std::string& path);

// Removes a file; never removes a folder. True on success.
bool removeFile(const std::string& path);

// Sets the file's last-write time (and its creation time where the system
// keeps one) to an MS-DOS date (high 16 bits) and time (low 16 bits) read as
// local time, keeping its last-access time. A date and time that are not
// valid MS-DOS values, or a file that cannot be stamped, leave the file's
// times as they were.
void setFileDosTime(const std::string& path, std::uint32_t dosDate);

enum class CopyResult { copied, readFailed, writeFailed };

// Told the number of bytes copied so far, now and then during a long copy.
using CopyProgress = std::function<void(std::int64_t copied)>;

// A file opened for binary reading, consumed forward.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Fails for a missing file, a folder, or one that cannot be read.
  bool open(const std::string& path);
  // Opens path only when it is a regular file (or a link to one), without
  // waiting on a FIFO or reading a device.
  bool openRegularFile(const std::string& path);
  bool isOpen() const { return handle_ >= 0; }
  void close();

  // Up to size bytes; 0 at the end of the file, -1 on a read error.
  std::int64_t read(char* buffer, std::size_t size);
  // Moves the read position to an absolute offset.
  bool seekTo(std::int64_t offset);
  // The file's size in bytes, or -1.
  std::int64_t size() const;
  // The read position, or -1.
  std::int64_t position() const;

 private:
  friend class ReplacementFile;
  std::intptr_t handle_ = -1;
};

// Writes a file so that its target is never seen half-written: the bytes go
// to a temporary file in the target's folder, which replaces the target only
// on commit(). Destroying an uncommitted file removes the temporary file.
// Where the system can, a new file is written without any name and linked
// under its target's name on commit.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Fails when the target exists but cannot be opened for writing (a folder,
  // a read-only file) or when no file can be created in its folder. With
  // targetSeenMissing, the caller has just found no file it can read there,
  // and the checks of an existing target wait for commit(): a target that
  // then cannot be replaced fails the commit with targetRefused().
  bool open(const std::string& target, bool targetSeenMissing = false);
  bool isOpen() const { return handle_ >= 0; }

  // Writes all of size bytes; false on any failure.
  bool write(const char* data, std::size_t size);
  // Copies count bytes from source's read position, inside the kernel where
  // it can; source is left after what was read. readFailed when source ends
  // early or cannot be read.
  CopyResult copyFrom(InputFile& source, std::int64_t count, const CopyProgress& progress = {});
  // Whether the target existed when the file was opened: its old bytes must
  // not be lost, so the new ones reach the disk before the rename.
  bool replacesExisting() const { return keptMode_.has_value(); }
  // Closes the temporary file without flushing it, the target unchanged: for
  // a batch of files made durable together by flushToDisk() and then
  // committed one by one. On failure the temporary file is gone.
  bool closeForBatch();
  // Renames the temporary file over the target; an open file is closed
  // first, and flushed to disk first when it replaces an existing one. On
  // failure the target is unchanged and the temporary file is gone.
  bool commit();
  // After a failed commit(): the target turned out to be there and could not
  // be opened for writing.
  bool targetRefused() const { return targetRefused_; }
  // Drops the temporary file; the target is unchanged.
  void discard();

 private:
  bool openNamed(std::string native);
  bool commitUnnamed();
  bool replaceWithUnnamed();

  std::intptr_t handle_ = -1;
  bool unnamed_ = false;  // a file without a name until commit, where the system has them
  bool targetRefused_ = false;
  bool closedForBatch_ = false;
  std::string target_;
  std::string temporary_;
  std::optional<std::uint32_t> keptMode_;
};

// A file of the program's own that an interruption removes while this
// lives, as it removes partly written files (the caller removes it itself
// otherwise).
class RemovedOnInterruption {
 public:
  explicit RemovedOnInterruption(const std::string& path);
  ~RemovedOnInterruption();
  RemovedOnInterruption(const RemovedOnInterruption&) = delete;
  RemovedOnInterruption& operator=(const RemovedOnInterruption&) = delete;

 private:
  std::string native_;
};

// Makes every write so far to the file system that holds path durable; one
// call serves a whole batch of files.
void flushToDisk(const std::string& path);

// Marks a temporary file of ReplacementFile. Its name is
// "<target>.vived-tmp-<process id>-<counter>", or, where that would be too
// long for the file system, "vived-tmp-<process id>-<counter>" in the
// target's folder.
inline constexpr std::string_view kTemporaryMark = "vived-tmp-";

}  // namespace vived::platform
