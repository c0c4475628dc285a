/*
 * Compares the streaming writer with ArchiveBuilder byte for byte, and checks packFolder by
 * installing its archive and reading the files back. The writer is driven in a fixed order:
 * writeHead with the whole table, writeBlock for each enabled entry in table order, then finish.
 * The packFolder tests build a real source tree on disk and judge the outcome by the PackResult,
 * the installer's output and the resulting files.
 */
#include "archive_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "archive/installer.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/scripted_console.h"

namespace vived {
namespace {

namespace fs = std::filesystem;
using testing::GameFolder;
using testing::ScratchFolder;
using testing::ScriptedConsole;

TEST(ArchiveWriter, WritesWhatTheBuilderWrites) {
  ArchiveBuilder builder;
  builder.description("Lake pack")
      .add("data/maps/lake.dat", "lake bytes")
      .addEntry(storedEntry("\\off.dat", "12345", 0, 0))
      .add("gone.txt", "", deleteFile);
  // Sizes are given by hand and must match the builder's contents: "lake bytes" is 10 and "12345"
  // is 5. The names carry the leading backslash that add puts on by itself above.
  std::vector<TableEntry> entries = {
      {"\\data/maps/lake.dat", 10, 0, 1}, {"\\off.dat", 5, 0, 0}, {"\\gone.txt", 0, deleteFile, 1}};
  std::ostringstream out;
  ArchiveWriter writer(out);
  ASSERT_TRUE(writer.writeHead("Lake pack", entries));
  // Longer than the entry's 10 bytes, so copying past dataSize would break the comparison with the
  // builder.
  std::istringstream lake("lake bytes and more");
  std::istringstream none;
  EXPECT_EQ(writer.nextBlock()->storedName, "\\data/maps/lake.dat");
  ASSERT_TRUE(writer.writeBlock(lake));
  EXPECT_EQ(writer.nextBlock()->storedName, "\\gone.txt");  // the disabled entry has no block
  EXPECT_FALSE(writer.finish());
  // A block of 0 bytes still has to be written: finish stays false until this call, even though
  // nothing is copied.
  ASSERT_TRUE(writer.writeBlock(none));
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(out.str(), builder.bytes());
}

TEST(ArchiveWriter, RefusesWhatTheFieldsCannotHoldAndShortBlocks) {
  std::ostringstream out;
  ArchiveWriter writer(out);
  // The leading backslash counts towards the length, so this name is one character too long.
  EXPECT_FALSE(writer.writeHead("", {{"\\" + std::string(kLongestStoredName, 'x'), 0, 0, 1}}));
  EXPECT_FALSE(writer.writeHead("", {{"\\x", -1, 0, 1}}));
  ASSERT_TRUE(writer.writeHead("", {{"\\x", 4, 0, 1}}));
  // Three bytes for an entry that declares four.
  std::istringstream shortBlock("abc");
  EXPECT_FALSE(writer.writeBlock(shortBlock));
}

TEST(PackFolder, InstallingThePackGivesBackTheSameFiles) {
  ScratchFolder source;
  std::string binary(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, a prime, so a piece of power-of-two size that was lost,
  // doubled or swapped would shift the bytes and show up.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 251);
  source.write("b.txt", "hello");
  source.write("sub/deeper/big.bin", binary);
  source.write("sub/empty.dat", "");
  source.write("a/c", "see");
  source.makeFolder("no_files/here");
#ifndef _WIN32
  // Not packed. (Windows makes symbolic links for administrators only.)
  fs::create_symlink("b.txt", source.path() / "link.txt");
#endif
  // The archive lies inside the folder it packs and must not pack itself.
  const fs::path archive = source.path() / "sub" / "pack.vkt";
  source.write("sub/pack.vkt", "an older pack");
  const PackResult packed = packFolder(source.path(), archive);
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.entries, 4u);
  // "hello", the binary and "see"; empty.dat counts as an entry but adds no bytes.
  EXPECT_EQ(packed.dataBytes, 5u + binary.size() + 3u);

  GameFolder game;
  ScriptedConsole console;
  testing::installArchive(archive.string(), console);
  EXPECT_EQ(console.output(),
            " :: Extracting a/c\n"
            " :: Extracting b.txt\n"
            " :: Extracting sub/deeper/big.bin\n"
            " :: Extracting sub/empty.dat\n");
  // data/ holds a marker file of the game folder.
  EXPECT_EQ(game.contentTree(),
            (std::vector<std::string>{"a/", "a/c", "b.txt", "data/", "sub/", "sub/deeper/",
                                      "sub/deeper/big.bin", "sub/empty.dat"}));
  EXPECT_EQ(game.read("a/c"), "see");
  EXPECT_EQ(game.read("b.txt"), "hello");
  EXPECT_EQ(game.read("sub/deeper/big.bin"), binary);
  EXPECT_EQ(game.read("sub/empty.dat"), "");
}

TEST(PackFolder, RefusesFilesLargerThanAnEntryHolds) {
  ScratchFolder source;
  source.write("small.dat", "x");
  source.write("huge.dat", "");
  // Sparse: takes no room on disk.
  fs::resize_file(source.path() / "huge.dat", static_cast<std::uintmax_t>(kLargestBlock) + 1);
  const fs::path archive =
      source.path().parent_path() / (source.path().filename().string() + ".vkt");
  const PackResult packed = packFolder(source.path(), archive);
  EXPECT_FALSE(packed.ok);
  EXPECT_NE(packed.error.find("huge.dat is 2147483648 bytes; an archive entry holds at most "
                              "2147483647 bytes"),
            std::string::npos)
      << packed.error;
  EXPECT_FALSE(fs::exists(archive));
  // A regular file given as the folder is refused too.
  EXPECT_FALSE(packFolder(source.path() / "small.dat", archive).ok);
}

}  // namespace
}  // namespace vived
