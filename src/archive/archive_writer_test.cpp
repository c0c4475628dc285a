/*
 * Checks the streaming writer against ArchiveBuilder byte for byte, then checks that it refuses
 * unfit tables and blocks that end early.
 */
#include "archive/archive_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "archive/archive_builder.h"
#include "archive/format.h"

namespace vived {
namespace {

TEST(ArchiveWriter, WritesWhatTheBuilderWrites) {
  ArchiveBuilder builder;
  builder.description("Lake pack")
      .add("data/maps/lake.dat", "lake bytes")
      .addEntry(storedEntry("\\off.dat", "12345", 0, 0))
      .add("gone.txt", "", deleteFile);
  // The sizes are given by hand and must match the builder's data: "lake bytes" is 10 bytes. The
  // disabled entry keeps its 5 in the table.
  std::vector<TableEntry> entries = {
      {"\\data/maps/lake.dat", 10, 0, 1}, {"\\off.dat", 5, 0, 0}, {"\\gone.txt", 0, deleteFile, 1}};
  std::ostringstream out;
  ArchiveWriter writer(out);
  ASSERT_TRUE(writer.writeHead("Lake pack", entries));
  // Longer than the block, to show that only 10 bytes are copied.
  std::istringstream lake("lake bytes and more");
  std::istringstream none;
  EXPECT_EQ(writer.nextBlock()->storedName, "\\data/maps/lake.dat");
  ASSERT_TRUE(writer.writeBlock(lake));
  EXPECT_EQ(writer.nextBlock()->storedName, "\\gone.txt");  // the disabled entry has no block
  // The deletion entry is enabled, so it still needs its writeBlock call even with a size of 0.
  EXPECT_FALSE(writer.finish());
  ASSERT_TRUE(writer.writeBlock(none));
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(out.str(), builder.bytes());
}

TEST(ArchiveWriter, RefusesWhatTheFieldsCannotHoldAndShortBlocks) {
  std::ostringstream out;
  ArchiveWriter writer(out);
  // The backslash makes this name one byte too long.
  EXPECT_FALSE(writer.writeHead("", {{"\\" + std::string(kLongestStoredName, 'x'), 0, 0, 1}}));
  EXPECT_FALSE(writer.writeHead("", {{"\\x", -1, 0, 1}}));
  // The same writer still works, because the refusals wrote nothing.
  ASSERT_TRUE(writer.writeHead("", {{"\\x", 4, 0, 1}}));
  std::istringstream shortBlock("abc");
  EXPECT_FALSE(writer.writeBlock(shortBlock));
}

}  // namespace
}  // namespace vived
