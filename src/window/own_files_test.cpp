// The window's own files: the one that finds a serving window, the user's
// list of game folders (as vkt and the Windows setup write it).
#include "window/own_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/game_folder.h"
#include "window/addon_copy.h"

namespace vived::window {
namespace {

// Each refused text breaks one rule: nothing at all, no heading, no token, no port, a port out of
// range, a port with a letter, and a last line without its line end.
TEST(WindowOwnFiles, TheServingFileIsReadBackAndAnyOtherRefused) {
  const ServingWindow window{49152, "00112233445566778899aabbccddeeff"};
  const std::optional<ServingWindow> read = parseServingFile(servingFileText(window));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->port, window.port);
  EXPECT_EQ(read->token, window.token);
  for (const char* text : {"", "port=1\ntoken=t\n", "vived window\nport=1\n",
                           "vived window\ntoken=t\n", "vived window\nport=70000\ntoken=t\n",
                           "vived window\nport=1x\ntoken=t\n", "vived window\nport=1\ntoken=t"}) {
    EXPECT_FALSE(parseServingFile(text)) << text;
  }
}

// A later window's file is not removed by an earlier one that ends.
TEST(WindowOwnFiles, AServingFileIsTheUsersAloneAndRemovedOnlyByItsWindow) {
  const testing::GameFolder game;
  const std::string folder = game.path().string();
  const ServingWindow first{1111, "aaaa"};
  const ServingWindow second{2222, "bbbb"};
  ASSERT_TRUE(writeServingFile(folder, first));
#ifndef _WIN32
  // Exactly read and write for the owner. Windows is left out, as its rights do not map onto these
  // bits.
  EXPECT_EQ(std::filesystem::status(game.path() / kServingFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  ASSERT_TRUE(writeServingFile(folder, second));
  // The file names the second window by now, so this call must leave it alone.
  removeServingFile(folder, first);
  const std::optional<ServingWindow> left = readServingFile(folder);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->port, second.port);
  removeServingFile(folder, second);
  EXPECT_FALSE(game.exists(kServingFile));
  EXPECT_FALSE(readServingFile(folder));
  // Only the file goes: the .vived folder made for it stays behind.
  EXPECT_EQ(game.tree(), (std::vector<std::string>{".vived/", "data/", "data/tarnid.dat",
                                                   "ijl15.dll", "tarnholm.exe"}));
}

TEST(WindowOwnFiles, TheFolderListIsReadInEitherEncodingNewestFirstOnceEach) {
  // "C:\Spiele\Tärnholm" and "D:\g" as UTF-16LE with its mark, CR LF.
  const std::string utf16(
      "\xFF\xFE"
      "C\0:\0\\\0S\0p\0i\0e\0l\0e\0\\\0T\0\xE4\0r\0n\0h\0o\0l\0m\0\r\0\n\0"
      "D\0:\0\\\0g\0\r\0\n\0",
      50);
  // The unit 00E4 becomes the two bytes C3 A4, and CR LF adds no empty folder between the names.
  EXPECT_EQ(parseFolderList(utf16),
            (std::vector<std::string>{"C:\\Spiele\\T\xC3\xA4rnholm", "D:\\g"}));
  // A character beyond the first plane: a surrogate pair.
  EXPECT_EQ(parseFolderList(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)),
            std::vector<std::string>{"\xF0\x9F\x98\x80"});
  // The UTF-8 mark is not part of the first name, the blank line gives nothing, and the second /a
  // does not move the first.
  EXPECT_EQ(parseFolderList("\xEF\xBB\xBF/a\r\n\n/b\n/a\n/c"),
            (std::vector<std::string>{"/a", "/b", "/c"}));

  std::vector<std::string> folders;
  // Twelve folders into ten places leave /g11 down to /g2. Putting /g5 first then only moves it,
  // so nothing more is dropped and /g11 comes second.
  for (int i = 0; i < 12; ++i) folders = withFolderFirst(folders, "/g" + std::to_string(i));
  folders = withFolderFirst(folders, "/g5");
  ASSERT_EQ(folders.size(), kRememberedFolders);
  EXPECT_EQ(folders[0], "/g5");
  EXPECT_EQ(folders[1], "/g11");
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "/g5"), 1);
  EXPECT_EQ(parseFolderList(folderListText(folders)), folders);
}

// The number 1 stands for the plain name. With several dots the last one begins the extension, so
// my.mod.zip is numbered before .zip.
TEST(WindowOwnFiles, ACopyTakenByAnotherFileIsNumberedBeforeItsExtension) {
  EXPECT_EQ(numberedName("mod.vkt", 1), "mod.vkt");
  EXPECT_EQ(numberedName("mod.vkt", 2), "mod (2).vkt");
  EXPECT_EQ(numberedName("my.mod.zip", 12), "my.mod (12).zip");
}

}  // namespace
}  // namespace vived::window
