// The journal's file steps and hashes: the game folder of the thread, moves
// into and out of the backups, and the CRC-32 of files and bytes.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "platform/game_folder.h"
#include "platform/journal_fs.h"
#include "platform/platform.h"

namespace vived::journal {
bool removeFileOk(const std::string& path) {
  return gameFolder().removeFile(path).ok();
}

namespace {
// One per thread, while a journal is open there: the window's server reads
// journals on several threads at once, the file system keeps the folder
// listings it looked at, and a long-running program must neither hold the
// listings of every file it verified once nor find names in the listings of
// a game folder it has left.
// A plain pointer: MinGW's thread_local objects with destructors can crash
// as threads end.
thread_local platform::FileSystem* threadGameFolder = nullptr;
// The game folder it was opened in, which it holds; another one in use on
// the thread opens it anew.
thread_local const platform::GameFolder* threadGameFolderIn = nullptr;
}  // namespace

void closeThreadGameFolder() {
  delete threadGameFolder;
  threadGameFolder = nullptr;
  threadGameFolderIn = nullptr;
}

platform::FileSystem& gameFolder() {
  const platform::GameFolder* inUse = &platform::gameFolderInUse();
  if (threadGameFolder && threadGameFolderIn != inUse) closeThreadGameFolder();
  if (!threadGameFolder) {
    threadGameFolder = platform::openFileSystem(platform::sharedGameFolderInUse()).release();
    threadGameFolderIn = inUse;
  }
  return *threadGameFolder;
}

namespace {

// Puts a copy of from in place at to (made by makeCopy beside it under a
// temporary name, then renamed over to) and removes from; false, with both
// as they were, when a step fails.
template <typename MakeCopy>
bool moveAsCopy(const std::string& from, const std::string& to, std::string_view mark,
                MakeCopy&& makeCopy) {
  const std::string copy = to + "." + std::string(platform::kTemporaryMark) + std::string(mark);
  removeFileOk(copy);  // a crash's
  if (!makeCopy(copy) || !platform::renameOver(copy, to)) {
    removeFileOk(copy);
    return false;
  }
  platform::syncFolderOf(to);
  if (removeFileOk(from)) return true;
  removeFileOk(to);
  return false;
}

}  // namespace

bool moveLink(const std::string& from, const std::string& to) {
  if (platform::renameOver(from, to)) return true;
  // Made again from its text, never followed.
  const auto text = platform::readLink(from);
  return text && moveAsCopy(from, to, "link", [&text](const std::string& copy) {
           return platform::makeLink(*text, copy);
         });
}

bool moveFile(const std::string& from, const std::string& to) {
  if (platform::renameOver(from, to)) return true;
  if (platform::entryKind(from) != platform::EntryKind::file) return false;
  return moveAsCopy(from, to, "move", [&from](const std::string& copy) {
    return platform::copyFileDurably(from, copy);
  });
}

std::optional<std::uint32_t> fileCrc(const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file = gameFolder().openForReading(path);
  if (!file) return std::nullopt;
  return crcOf(*file);
}

std::uint32_t addToCrc(std::uint32_t crc, const char* data, std::size_t size) {
  uLong sum = crc;
  while (size > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    sum = crc32(sum, reinterpret_cast<const Bytef*>(data), part);
    data += part;
    size -= part;
  }
  return static_cast<std::uint32_t>(sum);
}

std::optional<std::uint32_t> crcOf(platform::ReadableFile& file) {
  std::vector<char> buffer(256 * 1024);
  std::uint32_t crc = 0;
  for (;;) {
    const std::int64_t got = file.read(buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = addToCrc(crc, buffer.data(), static_cast<std::size_t>(got));
  }
  return crc;
}

std::optional<AddOnFile> hashAddOnFile(const std::string& path) {
  // Called with no journal open too (the window lists add-ons): a file
  // system of its own, rather than the thread's, which only a journal's
  // close lets go.
  std::unique_ptr<platform::FileSystem> folder = platform::openFileSystem(".");
  std::unique_ptr<platform::ReadableFile> file = folder->openForReading(path);
  if (!file) return std::nullopt;
  const auto crc = crcOf(*file);
  if (!crc) return std::nullopt;
  return AddOnFile{path, *crc, file->size()};
}

}  // namespace vived::journal
