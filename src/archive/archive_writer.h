// Writes VKT archives as a stream, for vkt pack: the header and the whole
// entry table first, then each block copied from a stream in pieces, so that
// no file is ever held whole. The installer itself never writes archives.
#pragma once

#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vived {

// The fixed parts of the layout in format.h: a header without its
// description, and an entry record without its name.
inline constexpr std::size_t kHeaderFixedBytes = 25;
inline constexpr std::size_t kEntryFixedBytes = 17;
// What the signed length and size fields can hold.
inline constexpr std::size_t kLongestStoredName = std::numeric_limits<std::int16_t>::max();
inline constexpr std::int64_t kLargestBlock = std::numeric_limits<std::int32_t>::max();
inline constexpr std::size_t kMostEntries = std::numeric_limits<std::int32_t>::max();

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
