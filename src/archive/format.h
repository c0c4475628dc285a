// The VKT archive reader; the layout is in layout.h. Fields whose meaning is
// not known are named unknown and kept as they were read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vived {

enum EntryFlags : std::uint32_t {
  requireFile = 1,    // write only where a file is already at the entry path
  requireFolder = 2,  // write only where the entry path's folder exists
  deleteFile = 4,     // delete the file at the entry path; other bits ignored
};

struct ArchiveHeader {
  std::array<std::uint8_t, 4> magic{};
  std::uint16_t unknownWord = 0;
  std::uint32_t unknownValue1 = 0;
  std::uint32_t unknownValue2 = 0;
  std::uint32_t unknownValue3 = 0;
  std::int16_t descriptionLength = 0;
  std::string description;  // the stored bytes; printed up to a zero byte
  std::int32_t entryCount = 0;
  std::uint8_t unknownByte = 0;
};

struct ArchiveEntry {
  std::string name;  // the stored name up to any zero byte, leading byte included
  std::int32_t dataSize = 0;
  std::uint32_t unknownValue = 0;
  std::uint16_t unknownWord = 0;
  std::uint32_t flags = 0;
  std::int16_t enabled = 0;  // only 1 enables the entry

  bool isEnabled() const { return enabled == 1; }
  bool has(EntryFlags flag) const { return (flags & flag) != 0; }
};

// An entry table held compactly: every name in one buffer and the other
// fields in small records, so that a table of many thousands of entries
// costs little more than its names while an archive installs.
class EntryTable {
 public:
  void reserve(std::size_t count) { records_.reserve(count); }
  void add(const ArchiveEntry& entry);
  std::size_t size() const { return records_.size(); }
  // Gives back the room that growing the names' buffer left over.
  void shrinkToFit() { names_.shrink_to_fit(); }
  // Entry index into entry, whose name's storage is reused.
  void get(std::size_t index, ArchiveEntry& entry) const;

 private:
  struct Record {
    std::size_t nameStart = 0;  // in names_; the name ends where the next starts
    std::int32_t dataSize = 0;
    std::uint32_t unknownValue = 0;
    std::uint32_t flags = 0;
    std::uint16_t unknownWord = 0;
    std::int16_t enabled = 0;
  };
  std::string names_;
  std::vector<Record> records_;
};

enum class HeaderResult { ok, notArchive, damaged };

// Gives up to size bytes: 0 at the end, -1 on a read error.
using ReadBytes = std::function<std::int64_t(char* buffer, std::size_t size)>;

// Reads an archive's header and entry table through a read-ahead buffer, and
// knows how far into the file it has consumed.
class ArchiveReader {
 public:
  explicit ArchiveReader(platform::ReadableFile& file);
  // Any stream of the archive's bytes from its start, such as a ZIP member;
  // totalSize is its length in bytes, or -1 when it is not known.
  ArchiveReader(ReadBytes read, std::int64_t totalSize);

  // notArchive when the first three bytes are not exactly "VKT" (or the file
  // is shorter); damaged when the rest of the header is cut short or its
  // description length is negative.
  HeaderResult readArchiveHeader(ArchiveHeader& header);

  // entryCount records (none when it is zero or less); none when the table is
  // cut short or a name length is negative.
  std::optional<std::vector<ArchiveEntry>> readEntryTable(std::int32_t entryCount);
  // The same, held compactly.
  std::optional<EntryTable> readCompactEntryTable(std::int32_t entryCount);

  // Where the bytes consumed so far end: after the table, the data area.
  std::int64_t consumed() const { return consumed_; }

 private:
  bool readBytes(char* out, std::size_t count);
  template <typename T>
  bool readLittleEndian(T& value);
  bool readText(std::int16_t length, std::string& text);
  bool readEntry(ArchiveEntry& entry, std::string& storedName);
  // How many records to make room for; none when the file is too short to
  // hold entryCount of them.
  std::optional<std::size_t> roomForEntries(std::int32_t entryCount) const;

  ReadBytes read_;
  std::int64_t totalSize_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  std::int64_t consumed_ = 0;
};

// The entry path: the stored name from its second byte on.
std::string_view entryPath(const ArchiveEntry& entry);

// Whether an archive of fileSize bytes, whose data area starts at dataStart,
// holds every block that its enabled entries claim. The installer acts on no
// entry of an archive that fails this.
bool dataAreaIsWhole(const std::vector<ArchiveEntry>& entries, std::int64_t dataStart,
                     std::int64_t fileSize);
bool dataAreaIsWhole(const EntryTable& entries, std::int64_t dataStart, std::int64_t fileSize);

}  // namespace vived
