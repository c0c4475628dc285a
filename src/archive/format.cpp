/*
 * Decodes an archive's header and entry table from a forward-only stream of bytes. The calls must
 * follow the file's order: the header first, then one of the two table readers with the count the
 * header gave, after which consumed() is the offset of the data area. Every number and text passes
 * through readBytes(), which alone moves the buffer position and the consumed count. Both table
 * readers share the size check and the record decoder and differ only in how they store the
 * entries. dataAreaIsWhole() then compares the claimed block sizes with the length of the file.
 */
#include "archive/format.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/layout.h"

namespace vived {
namespace {

// The source is usually read further than consumed() tells, so whoever reads the blocks from the
// same file must seek to consumed() first.
constexpr std::size_t kReadAhead = 64 * 1024;
// The smallest record, so a count that the file cannot hold is known early.
constexpr auto kSmallestEntryRecord = static_cast<std::int64_t>(layout::kEntryFixedBytes);
constexpr std::int32_t kMostReservedUnchecked = 4096;

}  // namespace

// The callback keeps a reference to file, so file must outlive the reader.
ArchiveReader::ArchiveReader(platform::ReadableFile& file)
    : ArchiveReader([&file](char* out, std::size_t size) { return file.read(out, size); },
                    file.size()) {}

ArchiveReader::ArchiveReader(ReadBytes read, std::int64_t totalSize)
    : read_(std::move(read)), totalSize_(totalSize), buffer_(kReadAhead) {}

// A failed call may already have copied and counted some bytes; a count of zero succeeds without
// touching the source.
bool ArchiveReader::readBytes(char* out, std::size_t count) {
  while (count > 0) {
    if (position_ == filled_) {
      std::int64_t n = read_(buffer_.data(), buffer_.size());
      // The end of the source and a read error are treated alike.
      if (n <= 0) return false;
      filled_ = static_cast<std::size_t>(n);
      position_ = 0;
    }
    std::size_t take = std::min(count, filled_ - position_);
    std::memcpy(out, buffer_.data() + position_, take);
    position_ += take;
    consumed_ += static_cast<std::int64_t>(take);
    out += take;
    count -= take;
  }
  return true;
}

template <typename T>
bool ArchiveReader::readLittleEndian(T& value) {
  unsigned char bytes[sizeof(T)];
  if (!readBytes(reinterpret_cast<char*>(bytes), sizeof(T))) return false;
  std::uint64_t assembled = 0;
  // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234.
  for (std::size_t i = sizeof(T); i-- > 0;) assembled = (assembled << 8) | bytes[i];
  // The cast gives signed types their sign back: FF FF read as a 16-bit signed number is -1.
  value = static_cast<T>(assembled);
  return true;
}

bool ArchiveReader::readText(std::int16_t length, std::string& text) {
  // Checked before the cast below, which would turn -1 into an enormous size.
  if (length < 0) return false;
  text.assign(static_cast<std::size_t>(length), '\0');
  return readBytes(text.data(), text.size());
}

HeaderResult ArchiveReader::readArchiveHeader(ArchiveHeader& header) {
  char magic[4] = {};
  bool whole = readBytes(magic, 4);
  std::memcpy(header.magic.data(), magic, 4);
  // Three bytes suffice for the check; the fourth is never examined.
  if (consumed_ < 3 || std::memcmp(magic, layout::kMagic.data(), layout::kMagic.size()) != 0)
    return HeaderResult::notArchive;
  // The order is that of the file, and the first failed read ends the chain, so later fields keep
  // their earlier values.
  if (!whole || !readLittleEndian(header.unknownWord) || !readLittleEndian(header.unknownValue1) ||
      !readLittleEndian(header.unknownValue2) || !readLittleEndian(header.unknownValue3) ||
      !readLittleEndian(header.descriptionLength) ||
      !readText(header.descriptionLength, header.description) ||
      !readLittleEndian(header.entryCount) || !readLittleEndian(header.unknownByte)) {
    return HeaderResult::damaged;
  }
  return HeaderResult::ok;
}

std::optional<std::size_t> ArchiveReader::roomForEntries(std::int32_t entryCount) const {
  // An empty table is valid, so this is 0 and not nullopt, which callers take as a refusal.
  if (entryCount <= 0) return 0;
  // A record takes 17 bytes besides its name, so 100 remaining bytes hold at most 5 and a count of
  // 6 is refused. Passing proves nothing about longer names; readEntry() finds those cut short.
  if (totalSize_ >= 0 && (totalSize_ - consumed_) / kSmallestEntryRecord < entryCount) {
    return std::nullopt;
  }
  // Without a known size the count cannot be trusted for reserving.
  return static_cast<std::size_t>(totalSize_ >= 0 ? entryCount
                                                  : std::min(entryCount, kMostReservedUnchecked));
}

// storedName is the caller's scratch buffer, kept between calls so that its storage is reused. On
// failure entry may be partly filled.
bool ArchiveReader::readEntry(ArchiveEntry& entry, std::string& storedName) {
  std::int16_t nameLength = 0;
  std::int8_t enabled = 0;
  if (!readLittleEndian(nameLength) || !readText(nameLength, storedName) ||
      !readLittleEndian(entry.dataSize) || !readLittleEndian(entry.unknownValue) ||
      !readLittleEndian(entry.unknownWord) || !readLittleEndian(entry.flags) ||
      !readLittleEndian(enabled)) {
    return false;
  }
  entry.name.assign(storedName.c_str());  // a stored zero byte ends the name
  entry.enabled = enabled;
  return true;
}

std::optional<std::vector<ArchiveEntry>> ArchiveReader::readEntryTable(std::int32_t entryCount) {
  const std::optional<std::size_t> room = roomForEntries(entryCount);
  if (!room) return std::nullopt;
  std::vector<ArchiveEntry> entries;
  entries.reserve(*room);
  std::string storedName;
  for (std::int32_t i = 0; i < entryCount; ++i) {
    ArchiveEntry entry;
    if (!readEntry(entry, storedName)) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<EntryTable> ArchiveReader::readCompactEntryTable(std::int32_t entryCount) {
  const std::optional<std::size_t> room = roomForEntries(entryCount);
  if (!room) return std::nullopt;
  EntryTable table;
  table.reserve(*room);
  std::string storedName;
  ArchiveEntry entry;
  for (std::int32_t i = 0; i < entryCount; ++i) {
    if (!readEntry(entry, storedName)) return std::nullopt;
    table.add(entry);
  }
  table.shrinkToFit();
  return table;
}

// The start is taken before the name is appended. After an empty name and one of six bytes the
// starts are 0 and 0, and the next name starts at 6.
void EntryTable::add(const ArchiveEntry& entry) {
  records_.push_back({names_.size(), entry.dataSize, entry.unknownValue, entry.flags,
                      entry.unknownWord, entry.enabled});
  names_.append(entry.name);
}

// index must be below size(); it is not checked.
void EntryTable::get(std::size_t index, ArchiveEntry& entry) const {
  const Record& record = records_[index];
  const std::size_t end =
      index + 1 < records_.size() ? records_[index + 1].nameStart : names_.size();
  entry.name.assign(names_, record.nameStart, end - record.nameStart);
  entry.dataSize = record.dataSize;
  entry.unknownValue = record.unknownValue;
  entry.unknownWord = record.unknownWord;
  entry.flags = record.flags;
  entry.enabled = record.enabled;
}

// The view points into entry.name and is valid only while that string is unchanged. A name of one
// byte gives an empty path.
std::string_view entryPath(const ArchiveEntry& entry) {
  std::string_view name = entry.name;
  return name.empty() ? name : name.substr(1);
}

}  // namespace vived

namespace vived {

bool dataAreaIsWhole(const std::vector<ArchiveEntry>& entries, std::int64_t dataStart,
                     std::int64_t fileSize) {
  std::int64_t needed = 0;
  for (const ArchiveEntry& entry : entries) {
    if (!entry.isEnabled()) continue;
    // A negative size would otherwise cancel out the bytes another entry needs.
    if (entry.dataSize < 0) return false;
    needed += entry.dataSize;
  }
  // With data from offset 57 and 5 bytes needed, a file of 62 bytes passes and one of 61 fails;
  // surplus bytes are accepted.
  return fileSize >= 0 && fileSize - dataStart >= needed;
}

// Must keep the same rule as the overload above; one entry is refilled for each record.
bool dataAreaIsWhole(const EntryTable& entries, std::int64_t dataStart, std::int64_t fileSize) {
  std::int64_t needed = 0;
  ArchiveEntry entry;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries.get(i, entry);
    if (!entry.isEnabled()) continue;
    if (entry.dataSize < 0) return false;
    needed += entry.dataSize;
  }
  return fileSize >= 0 && fileSize - dataStart >= needed;
}

}  // namespace vived
