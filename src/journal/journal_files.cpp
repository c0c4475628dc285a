// The journal's file steps and hashes: moves into and out of the backups,
// and the CRC-32 of files and bytes.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "platform/file_system.h"

namespace vived::journal {
bool removeFileOk(platform::FileSystem& files, const std::string& path) {
  return files.removeFile(path).ok();
}

namespace {

// Puts a copy of from in place at to (made by makeCopy beside it under a
// temporary name, then renamed over to) and removes from; false, with both
// as they were, when a step fails.
template <typename MakeCopy>
bool moveAsCopy(platform::FileSystem& files, const std::string& from, const std::string& to,
                std::string_view mark, MakeCopy&& makeCopy) {
  const std::string copy = to + "." + std::string(platform::kTemporaryMark) + std::string(mark);
  removeFileOk(files, copy);  // a crash's
  if (!makeCopy(copy) || !files.renameOver(copy, to)) {
    removeFileOk(files, copy);
    return false;
  }
  files.syncFolderOf(to);
  if (removeFileOk(files, from)) return true;
  removeFileOk(files, to);
  return false;
}

}  // namespace

bool moveLink(platform::FileSystem& files, const std::string& from, const std::string& to) {
  if (files.renameOver(from, to)) return true;
  // Made again from its text, never followed.
  const auto text = files.readLink(from);
  return text && moveAsCopy(files, from, to, "link",
                            [&](const std::string& copy) { return files.makeLink(*text, copy); });
}

bool moveFile(platform::FileSystem& files, const std::string& from, const std::string& to) {
  if (files.renameOver(from, to)) return true;
  if (files.entryKind(from) != platform::EntryKind::file) return false;
  return moveAsCopy(files, from, to, "move",
                    [&](const std::string& copy) { return files.copyFileDurably(from, copy); });
}

std::optional<std::uint32_t> fileCrc(platform::FileSystem& files, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file = files.openForReading(path);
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
  // Called with no journal open too (the window lists add-ons).
  std::unique_ptr<platform::FileSystem> folder = platform::openFileSystem(".");
  return hashAddOnFile(*folder, path);
}

std::optional<AddOnFile> hashAddOnFile(platform::FileSystem& files, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file = files.openForReading(path);
  if (!file) return std::nullopt;
  const auto crc = crcOf(*file);
  if (!crc) return std::nullopt;
  return AddOnFile{path, *crc, file->size()};
}

}  // namespace vived::journal
