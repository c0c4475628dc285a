// Writes VKT archives as a stream, for vived_pack and the benchmarks: the
// header and the whole entry table first, then each block copied from a
// stream in pieces, so that no file is ever held whole. The installer itself
// never writes archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/layout.h"

namespace vived {

using layout::kLargestBlock;
using layout::kLongestStoredName;
using layout::kMostEntries;

struct TableEntry {
  std::string storedName;  // leading byte included
  std::int32_t dataSize = 0;
  std::uint32_t flags = 0;
  std::int8_t enabled = 1;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::ostream& out);

  // Writes the header and the whole entry table. False when a name, a size
  // or the count does not fit its field, or when the output fails.
  bool writeHead(std::string_view description, std::vector<TableEntry> entries);

  // Copies the block of the next enabled entry from in: exactly its
  // dataSize bytes. False when in ends early or the output fails.
  bool writeBlock(std::istream& in);

  // Whether every enabled entry got its block and the output took it all.
  bool finish();

  // The entry whose block writeBlock copies next.
  const TableEntry* nextBlock() const;

 private:
  void skipToEnabled();

  std::ostream& out_;
  std::vector<TableEntry> entries_;
  std::size_t next_ = 0;
  std::vector<char> buffer_;
};

struct PackResult {
  bool ok = false;
  std::string error;  // what went wrong, when not ok
  std::size_t entries = 0;
  std::uint64_t dataBytes = 0;
};

// Writes an archive at archive holding every regular file below folder
// (symbolic links are not followed), sorted by entry path. Entry paths are
// relative to folder with '/' separators; each stored name is
// ArchiveBuilder::kLeadingByte followed by the entry path; flags 0, enabled.
// A file larger than kLargestBlock bytes is refused. On failure no archive
// is left behind.
PackResult packFolder(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace vived
