// Makes VKT archives: for the demo, the tests and the benchmarks. The
// installer itself never writes archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vived {

struct BuilderEntry {
  std::string storedName;  // leading byte included
  std::string data;        // the block, placed in the data area when enabled
  std::uint32_t flags = 0;
  std::int8_t enabled = 1;
  std::optional<std::int32_t> dataSize;  // the stored size; data's size by default
  std::uint32_t unknownValue = 0;
  std::uint16_t unknownWord = 0;
};

// The layout's header (with its description) and one entry record, appended
// to out; shared by ArchiveBuilder and the streaming writer of the tools.
void appendArchiveHeader(std::string& out, std::string_view description, std::int32_t entryCount,
                         char magicFourthByte = '1');
void appendEntryRecord(std::string& out, std::string_view storedName, std::int32_t dataSize,
                       std::uint32_t flags, std::int8_t enabled, std::uint32_t unknownValue = 0,
                       std::uint16_t unknownWord = 0);

// An entry whose stored name is given whole, leading byte included.
BuilderEntry storedEntry(std::string storedName, std::string data = {}, std::uint32_t flags = 0,
                         std::int8_t enabled = 1);

class ArchiveBuilder {
 public:
  // The leading byte of every stored name written by add().
  static constexpr char kLeadingByte = '\\';

  ArchiveBuilder& description(std::string text);
  // An enabled entry with the given entry path.
  ArchiveBuilder& add(const std::string& path, std::string data = {}, std::uint32_t flags = 0);
  ArchiveBuilder& addEntry(BuilderEntry entry);
  // Stores this entry count instead of the number of entries added.
  ArchiveBuilder& entryCount(std::int32_t count);
  // Overwrites byte 3 of the magic.
  ArchiveBuilder& magicFourthByte(char byte);

  std::string bytes() const;
  // Offsets of the parts of bytes().
  std::size_t tableStart() const;
  std::size_t dataStart() const;

  bool writeTo(const std::string& path) const;

 private:
  std::string description_;
  std::vector<BuilderEntry> entries_;
  std::optional<std::int32_t> entryCount_;
  char magicFourthByte_ = '1';
};

}  // namespace vived
