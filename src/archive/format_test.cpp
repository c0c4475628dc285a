/*
 * Tests the archive reader on bytes spelled out by hand and on archives made by ArchiveBuilder,
 * some of them cut or altered afterwards. The helper readBytes() writes the bytes to a.vkt, then
 * reads the header and, if that succeeds, the plain entry table, and returns what it found. The
 * compact table is tested by reading that same file again and comparing it with the plain result
 * entry by entry. Refusals are checked as results: a header that is damaged or no archive, or a
 * table that is absent.
 */
#include "archive/format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/archive_builder.h"
#include "support/game_folder.h"
#include "support/installs.h"

namespace vived {
namespace {

using testing::ScratchFolder;

// After a failed header, entries is empty and dataStart stays -1. A refused table also leaves
// entries empty, but then dataStart is where reading stopped.
struct ReadResult {
  HeaderResult header = HeaderResult::notArchive;
  ArchiveHeader fields;
  std::optional<std::vector<ArchiveEntry>> entries;
  std::int64_t dataStart = -1;
};

ReadResult readBytes(const ScratchFolder& folder, const std::string& bytes) {
  folder.write("a.vkt", bytes);
  std::unique_ptr<platform::ReadableFile> file = testing::workingFolder().openForReading("a.vkt");
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves.
  EXPECT_TRUE(file);
  if (!file) return {};
  ArchiveReader reader(*file);
  ReadResult result;
  result.header = reader.readArchiveHeader(result.fields);
  // The entry count is meaningful only after a whole header.
  if (result.header != HeaderResult::ok) return result;
  result.entries = reader.readEntryTable(result.fields.entryCount);
  result.dataStart = reader.consumed();
  return result;
}

TEST(ArchiveReader, ReadsTheLayoutByteForByte) {
  ScratchFolder folder;
  // Description "Demo", one entry with the 11-byte stored name "\x07data/x.dat".
  std::string bytes = "VKT\x7F";
  bytes += std::string("\x34\x12", 2);           // unknownWord
  // The explicit lengths keep the zero bytes; without them the string would end at the first one.
  bytes += std::string("\x01\x00\x00\x00", 4);   // unknownValue1
  bytes += std::string("\x02\x00\x00\x00", 4);   // unknownValue2
  bytes += std::string("\x03\x00\x00\x00", 4);   // unknownValue3
  bytes += std::string("\x04\x00", 2) + "Demo";  // description
  bytes += std::string("\x01\x00\x00\x00", 4);   // entryCount, offset 24
  bytes += std::string("\xEE", 1);               // unknownByte, offset 28
  // The literal is split after the escape because d and a are hexadecimal digits and would be
  // taken as part of it.
  bytes += std::string("\x0B\x00", 2) +
           "\x07"
           "data/x.dat";                        // record from offset 29
  bytes += std::string("\x05\x00\x00\x00", 4);  // dataSize, offset 42
  bytes += std::string("\xAA\xBB\xCC\xDD", 4);  // unknownValue
  bytes += std::string("\x11\x22", 2);          // unknownWord
  // Bits 1 and 2 plus the highest bit, which has no name in EntryFlags. It must be kept in flags
  // without disturbing has().
  bytes += std::string("\x03\x00\x00\x80", 4);  // flags, offset 52
  bytes += std::string("\x01", 1);              // enabled, offset 56
  // The record starts at 29; its name length and name take 13 bytes up to 42, and the remaining
  // fields take 15 more.
  ASSERT_EQ(bytes.size(), 57u);
  // The five bytes that dataSize claims, placed after the size check because they belong to the
  // data area.
  bytes += "hello";

  ReadResult read = readBytes(folder, bytes);
  ASSERT_EQ(read.header, HeaderResult::ok);
  EXPECT_EQ(read.fields.unknownWord, 0x1234u);
  EXPECT_EQ(read.fields.unknownValue3, 3u);
  EXPECT_EQ(read.fields.description, "Demo");
  EXPECT_EQ(read.fields.entryCount, 1);
  EXPECT_EQ(read.fields.unknownByte, 0xEE);
  ASSERT_TRUE(read.entries.has_value());
  ASSERT_EQ(read.entries->size(), 1u);
  const ArchiveEntry& entry = read.entries->front();
  EXPECT_EQ(entryPath(entry), "data/x.dat");
  EXPECT_EQ(entry.dataSize, 5);
  // The bytes AA BB CC DD are stored lowest first, so DD ends up on top.
  EXPECT_EQ(entry.unknownValue, 0xDDCCBBAAu);
  EXPECT_EQ(entry.unknownWord, 0x2211u);
  EXPECT_EQ(entry.flags, 0x80000003u);
  EXPECT_TRUE(entry.has(requireFile));
  EXPECT_TRUE(entry.has(requireFolder));
  EXPECT_FALSE(entry.has(deleteFile));
  EXPECT_TRUE(entry.isEnabled());
  // The count excludes the data bytes, even if the read-ahead buffer already holds them.
  EXPECT_EQ(read.dataStart, 57);
}

TEST(ArchiveReader, ChecksOnlyTheThreeMagicLetters) {
  ScratchFolder folder;
  const std::string valid = ArchiveBuilder().bytes();
  struct Case {
    std::string bytes;
    HeaderResult expected;
  };
  // "VK" is too short for the three letters, while "VKT" passes them and fails on the missing
  // fourth byte. The header of an empty archive has 25 bytes, so cutting it to 24 loses just its
  // last field.
  const Case cases[] = {
      {"VKT" + valid.substr(3), HeaderResult::ok},
      {"VKT\xFF" + valid.substr(4), HeaderResult::ok},
      {"vkt" + valid.substr(3), HeaderResult::notArchive},
      {"VKt" + valid.substr(3), HeaderResult::notArchive},
      {"", HeaderResult::notArchive},
      {"VK", HeaderResult::notArchive},
      {"VKT", HeaderResult::damaged},
      {valid.substr(0, 24), HeaderResult::damaged},
  };
  for (const Case& c : cases) EXPECT_EQ(readBytes(folder, c.bytes).header, c.expected) << c.bytes;
}

TEST(ArchiveReader, EntryCountOfZeroOrLessGivesNoEntries) {
  ScratchFolder folder;
  // The smallest value is written as a subtraction because 2147483648 does not fit an int, and the
  // list needs one type throughout.
  for (std::int32_t count : {0, -1, -2147483647 - 1}) {
    ArchiveBuilder builder;
    // The file does hold a record, but the overridden count says there is none.
    builder.add("ignored.dat", "x").entryCount(count);
    ReadResult read = readBytes(folder, builder.bytes());
    ASSERT_TRUE(read.entries.has_value());
    EXPECT_TRUE(read.entries->empty());
    // The record is left unread: 4 + 2 + 12 + 2 + 4 + 1 bytes of header end at 25.
    EXPECT_EQ(read.dataStart, 25) << count;
  }
}

TEST(ArchiveReader, KeepsDisabledEntriesAndCutsNamesAtZeroBytes) {
  ScratchFolder folder;
  ArchiveBuilder builder;
  // Zero, a positive value other than 1 and a negative one: each is kept as read, and none enables
  // the entry.
  for (std::int8_t enabled : {std::int8_t{0}, std::int8_t{2}, std::int8_t{-1}}) {
    builder.addEntry(storedEntry("\\off.dat", "", 0, enabled));
  }
  // Eight stored bytes, of which the name keeps the six before the zero byte.
  builder.addEntry(storedEntry(std::string("\\a.dat\0b", 8), "z"));
  // Two entries of one name are both kept, in order, which makes six in all.
  builder.addEntry(storedEntry("\\same.dat", "1"));
  builder.addEntry(storedEntry("\\same.dat", "2"));
  ReadResult read = readBytes(folder, builder.bytes());
  ASSERT_TRUE(read.entries.has_value());
  ASSERT_EQ(read.entries->size(), 6u);
  EXPECT_EQ((*read.entries)[0].enabled, 0);
  EXPECT_EQ((*read.entries)[1].enabled, 2);
  EXPECT_EQ((*read.entries)[2].enabled, -1);
  EXPECT_FALSE((*read.entries)[2].isEnabled());
  EXPECT_EQ(entryPath((*read.entries)[3]), "a.dat");
  EXPECT_EQ(entryPath((*read.entries)[5]), "same.dat");
  // Cutting a name does not shorten its record: all eight stored bytes are still consumed.
  EXPECT_EQ(read.dataStart, static_cast<std::int64_t>(builder.dataStart()));
}

// The installer's compact table gives back every entry as the plain one
// reads it: names of every length (none, cut at a zero byte, long) side by
// side in one buffer, and every field.
TEST(ArchiveReader, TheCompactTableHoldsWhatThePlainOneReads) {
  ScratchFolder folder;
  ArchiveBuilder builder;
  builder.addEntry(storedEntry("", "", 0, 0));
  builder.addEntry(storedEntry(std::string("\\a.dat\0b", 8), "z", requireFile));
  // A name of 305 bytes between short ones, in an entry that 2 leaves disabled.
  builder.addEntry(storedEntry("\\" + std::string(300, 'n') + ".dat", "long", deleteFile, 2));
  builder.addEntry(storedEntry("\\x", "", requireFolder));
  const std::string bytes = builder.bytes();
  const ReadResult plain = readBytes(folder, bytes);
  ASSERT_TRUE(plain.entries.has_value());

  // A reader only moves forward, so the file that readBytes() wrote is opened again for the second
  // table.
  std::unique_ptr<platform::ReadableFile> file = testing::workingFolder().openForReading("a.vkt");
  ASSERT_TRUE(file);
  ArchiveReader reader(*file);
  ArchiveHeader header;
  ASSERT_EQ(reader.readArchiveHeader(header), HeaderResult::ok);
  const std::optional<EntryTable> compact = reader.readCompactEntryTable(header.entryCount);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(reader.consumed(), plain.dataStart);
  ASSERT_EQ(compact->size(), plain.entries->size());
  // One entry serves the whole loop, so a short name after the long one also shows that nothing of
  // the earlier name remains.
  ArchiveEntry entry;
  for (std::size_t i = 0; i < compact->size(); ++i) {
    compact->get(i, entry);
    const ArchiveEntry& expected = (*plain.entries)[i];
    EXPECT_EQ(entry.name, expected.name) << i;
    EXPECT_EQ(entry.dataSize, expected.dataSize) << i;
    EXPECT_EQ(entry.unknownValue, expected.unknownValue) << i;
    EXPECT_EQ(entry.unknownWord, expected.unknownWord) << i;
    EXPECT_EQ(entry.flags, expected.flags) << i;
    EXPECT_EQ(entry.enabled, expected.enabled) << i;
  }
  EXPECT_EQ(entryPath((*plain.entries)[1]), "a.dat");
  EXPECT_TRUE(dataAreaIsWhole(*compact, plain.dataStart, static_cast<std::int64_t>(bytes.size())));
  // Only the enabled entry of one byte counts.
  EXPECT_FALSE(dataAreaIsWhole(*compact, plain.dataStart, plain.dataStart));
}

TEST(ArchiveReader, RefusesTablesThatTheFileCannotHold) {
  ScratchFolder folder;
  ArchiveBuilder one;
  one.add("a.dat", "x");
  const std::string whole = one.bytes();
  // Every cut inside the table, and a huge count in a small file.
  for (std::size_t cut = one.tableStart(); cut < one.dataStart(); ++cut) {
    // Cuts that leave fewer than 17 bytes of table are refused by the count check; longer ones
    // fail while the record is read. The first cut leaves a whole header and no table at all.
    ReadResult read = readBytes(folder, whole.substr(0, cut));
    ASSERT_EQ(read.header, HeaderResult::ok);
    EXPECT_FALSE(read.entries.has_value()) << cut;
  }
  // The count is refused before room for it is reserved.
  EXPECT_FALSE(
      readBytes(folder, ArchiveBuilder(one).entryCount(2147483647).bytes()).entries.has_value());
  // A negative name length.
  std::string negative = whole;
  // This is the high byte of the name length, so its sign bit makes the length negative: 6 would
  // become 0xFF06, which is -250.
  negative[one.tableStart() + 1] = '\xFF';
  EXPECT_FALSE(readBytes(folder, negative).entries.has_value());
}

TEST(ArchiveReader, NegativeDescriptionLengthIsDamage) {
  ScratchFolder folder;
  std::string bytes = ArchiveBuilder().bytes();
  // The description length lies at offsets 18 and 19, after 4 + 2 + 12 bytes; setting its high
  // byte to FF makes it negative.
  bytes[19] = '\xFF';
  EXPECT_EQ(readBytes(folder, bytes).header, HeaderResult::damaged);
}

}  // namespace
}  // namespace vived
