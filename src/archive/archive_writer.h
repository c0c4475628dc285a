// Writes VKT archives as a stream, for vkt pack: the header and the whole
// entry table first, then each block copied from a stream in pieces, so that
// no file is ever held whole. The installer itself never writes archives.
#pragma once

#include <cstdint>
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

}  // namespace vived
