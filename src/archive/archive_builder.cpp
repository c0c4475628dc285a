/*
 * Builds a whole archive in memory: the header, one record per entry, then the blocks of the
 * enabled entries in the same order. The chained setters only collect values, and bytes lays them
 * out anew on each call. The stored count and sizes can be overridden, so an archive can
 * contradict its own content. ArchiveWriter uses the same two append functions, so a change to a
 * field here changes its output too.
 */
#include "archive/archive_builder.h"

#include <fstream>

#include "archive/layout.h"

namespace vived {
namespace {

// Writes the low byte first whatever the machine's own byte order. Negative values are
// sign-extended and then cut to the size of T, so -2 as a 16-bit value gives FE FF.
template <typename T>
void putLittleEndian(std::string& out, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>(bits & 0xFFu));
    bits >>= 8;
  }
}

}  // namespace

// The description's size is narrowed to 16 bits without a check, so the caller must keep it in
// range, as ArchiveWriter does before calling.
void appendArchiveHeader(std::string& out, std::string_view description, std::int32_t entryCount,
                         char magicFourthByte) {
  out += layout::kMagic;
  out.push_back(magicFourthByte);
  putLittleEndian<std::uint16_t>(out, 1);  // unknownWord
  putLittleEndian<std::uint32_t>(out, 0);  // unknownValue1
  putLittleEndian<std::uint32_t>(out, 0);  // unknownValue2
  putLittleEndian<std::uint32_t>(out, 0);  // unknownValue3
  putLittleEndian(out, static_cast<std::int16_t>(description.size()));
  out += description;
  putLittleEndian(out, entryCount);
  out.push_back('\0');  // unknownByte
}

// The order in the file differs from the order of the parameters: the two unknown fields come
// between the size and the flags.
void appendEntryRecord(std::string& out, std::string_view storedName, std::int32_t dataSize,
                       std::uint32_t flags, std::int8_t enabled, std::uint32_t unknownValue,
                       std::uint16_t unknownWord) {
  putLittleEndian(out, static_cast<std::int16_t>(storedName.size()));
  out += storedName;
  putLittleEndian(out, dataSize);
  putLittleEndian(out, unknownValue);
  putLittleEndian(out, unknownWord);
  putLittleEndian(out, flags);
  out.push_back(static_cast<char>(enabled));
}

BuilderEntry storedEntry(std::string storedName, std::string data, std::uint32_t flags,
                         std::int8_t enabled) {
  BuilderEntry entry;
  entry.storedName = std::move(storedName);
  entry.data = std::move(data);
  entry.flags = flags;
  entry.enabled = enabled;
  return entry;
}

ArchiveBuilder& ArchiveBuilder::description(std::string text) {
  description_ = std::move(text);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::add(const std::string& path, std::string data,
                                    std::uint32_t flags) {
  return addEntry(storedEntry(kLeadingByte + path, std::move(data), flags));
}

ArchiveBuilder& ArchiveBuilder::addEntry(BuilderEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

// While no count is set, bytes uses the number of entries at that moment, including ones added
// later.
ArchiveBuilder& ArchiveBuilder::entryCount(std::int32_t count) {
  entryCount_ = count;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::magicFourthByte(char byte) {
  magicFourthByte_ = byte;
  return *this;
}

// The 25 bytes are the header without its text: 4 for the magic, 2 + 12 for the unknown fields, 2
// for the length, 4 for the count and 1 for the last byte. "Lake pack" has 9 characters, so its
// table starts at 34.
std::size_t ArchiveBuilder::tableStart() const {
  return 25 + description_.size();
}

// Disabled entries count as well, since they have a record even though they have no block.
std::size_t ArchiveBuilder::dataStart() const {
  std::size_t offset = tableStart();
  for (const BuilderEntry& entry : entries_)
    offset += layout::kEntryFixedBytes + entry.storedName.size();
  return offset;
}

std::string ArchiveBuilder::bytes() const {
  std::string out;
  appendArchiveHeader(out, description_,
                      entryCount_.value_or(static_cast<std::int32_t>(entries_.size())),
                      magicFourthByte_);
  for (const BuilderEntry& entry : entries_) {
    appendEntryRecord(out, entry.storedName,
                      entry.dataSize.value_or(static_cast<std::int32_t>(entry.data.size())),
                      entry.flags, entry.enabled, entry.unknownValue, entry.unknownWord);
  }
  for (const BuilderEntry& entry : entries_) {
    // Only the exact value 1 places a block. Any other value leaves the record with its size but
    // adds no data.
    if (entry.enabled == 1) out += entry.data;
  }
  return out;
}

bool ArchiveBuilder::writeTo(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string content = bytes();
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing first brings out a failure of buffered writes. A file that could not be opened also
  // ends up as false here.
  return static_cast<bool>(file.flush());
}

}  // namespace vived
