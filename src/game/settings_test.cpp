/*
 * Checks readSetting() against small INI texts, odd file kinds and very long lines. Most tests go
 * through lookUp(), which writes the text to an in-memory folder and reads one key back. The tests
 * that need real FIFOs, links or a file too big for memory work in a scratch folder on disk, and
 * are built only outside Windows.
 */
#include "game/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <optional>
#include <string>

#include "support/memory_file_system.h"
#ifndef _WIN32
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/peak_memory.h"
#endif

namespace vived {
namespace {

using testing::MemoryFileSystem;

struct Case {
  const char* what;
  std::string content;
  std::string expected;  // "<default>" when the default comes back
};

// Each call writes the same file anew, so one folder serves many cases. The default is a marker
// text, which tells a missing key from an empty value.
std::string lookUp(MemoryFileSystem& folder, const std::string& content,
                   std::string_view section = "vived", std::string_view key = "Dir") {
  folder.write("inf/app.ini", content);
  return readSetting(section, key, "<default>", "inf/app.ini", folder);
}

TEST(ReadSetting, FindsTheFirstMatchingKeyLine) {
  MemoryFileSystem folder;
  // The texts with a zero byte are given with their length, since a string built from a plain
  // literal would end at that byte. "Di\0r=a" is read as "Di", which has no equals sign, so the
  // scan goes on to "Dir=b".
  const Case cases[] = {
      {"empty file", "", "<default>"},
      {"letter case of section and key", "[VIVED]\r\ndir=addons/\r\n", "addons/"},
      {"empty value is no default", "[vived]\r\nDir=\r\n", ""},
      {"blanks only value", "[vived]\r\nDir= \t \r\n", ""},
      {"blanks around key and value", "[vived]\r\n   Dir \t= \taddons/ \t\r\n", "addons/"},
      {"tab-indented key line", "[vived]\r\n\tDir = addons/\r\n", "addons/"},
      {"blanks inside a value", "[vived]\r\nDir=my addons/\r\n", "my addons/"},
      {"brackets with blanks", "[ vived ]\r\nDir=x\r\n", "x"},
      {"blank inside a section name", "[vk tex]\r\nDir=x\r\n", "<default>"},
      {"semicolon inside a value", "[vived]\r\nDir=addons/ ;old\r\n", "addons/ ;old"},
      {"comment line", "[vived]\r\n;Dir=x\r\nDir=y\r\n", "y"},
      {"indented comment", "[vived]\r\n   ;Dir=x\r\n", "<default>"},
      {"first equals splits", "[vived]\r\nDir==x\r\n", "=x"},
      {"first of two key lines", "[vived]\r\nDir=a\r\nDir=b\r\n", "a"},
      {"first across two headers", "[vived]\r\nDir=a\r\n[vived]\r\nDir=b\r\n", "a"},
      {"second header part", "[vived]\r\nX=1\r\n[other]\r\nDir=o\r\n[Vived]\r\nDir=b\r\n", "b"},
      {"above the first header", "Dir=x\r\n[vived]\r\n", "<default>"},
      {"other section", "[other]\r\nDir=x\r\n", "<default>"},
      {"header without bracket keeps section", "[vived]\r\n[other\r\nDir=x\r\n", "x"},
      {"tab-indented header is a key line", "[other]\r\n\t[vived]\r\nDir=x\r\n", "<default>"},
      {"text after the bracket", "[vived] trailing\r\nDir=x\r\n", "x"},
      {"last line without line end", "[vived]\r\nDir=x", "x"},
      {"key line without equals", "[vived]\r\nDir\r\nDir=y\r\n", "y"},
      {"value keeps quotes and case", "[vived]\r\nDir=\"My Addons\"\\\r\n", "\"My Addons\"\\"},
      {"zero byte ends a line", std::string("[vived]\r\nDir=a\0b\r\n", 19), "a"},
      {"zero byte before the equals", std::string("[vived]\r\nDi\0r=a\r\nDir=b\r\n", 24), "b"},
      {"LF line ends", "[vived]\nX=1\nDir=lf\n", "lf"},
      {"lone CR line ends", "[vived]\rX=1\rDir=cr\r", "cr"},
      {"LF CR is two line ends", "[vived]\n\rDir=x\n\r", "x"},
      {"byte-order mark belongs to the header line", "\xEF\xBB\xBF[vived]\r\nDir=x\r\n",
       "<default>"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookUp(folder, c.content), c.expected) << c.what;
}

TEST(ReadSetting, EmptySectionNameAndEmptyHeader) {
  MemoryFileSystem folder;
  // Lines above the first header belong to the empty section name, which "[]" also selects again
  // further down.
  EXPECT_EQ(lookUp(folder, "Dir=top\r\n[vived]\r\nDir=x\r\n", ""), "top");
  EXPECT_EQ(lookUp(folder, "[vived]\r\n[]\r\nDir=empty\r\n", ""), "empty");
  EXPECT_EQ(lookUp(folder, "[vived]\r\n=blank key\r\n", "vived", ""), "blank key");
}

TEST(ReadSetting, MissingOrUnreadableFileGivesTheDefault) {
  MemoryFileSystem folder;
  EXPECT_EQ(readSetting("vived", "Dir", "fallback", "inf/app.ini", folder), "fallback");
  // A folder now stands under the settings file's name, so there is an entry but no regular file
  // to open.
  folder.makeFolders("inf/app.ini");
  EXPECT_EQ(readSetting("vived", "Dir", "fallback", "inf/app.ini", folder), "fallback");
}

TEST(ReadSetting, LongLinesAreReadWholeAndTheScanGoesOn) {
  MemoryFileSystem folder;
  for (std::size_t length : {998u, 999u, 1000u, 1255u, 1256u, 5000u}) {
    // "Junk=" takes five bytes, so the filler line is exactly length bytes long.
    const std::string filler = "Junk=" + std::string(length - 5, 'j');
    EXPECT_EQ(lookUp(folder, "[vived]\r\n" + filler + "\r\nDir=after\r\n"), "after") << length;
    const std::string longValue(length, 'v');
    EXPECT_EQ(lookUp(folder, "[vived]\r\nDir=" + longValue + "\r\n"), longValue) << length;
  }
}

TEST(ReadSetting, LongSectionNamesAndKeysAreComparedWhole) {
  MemoryFileSystem folder;
  const std::string section(300, 's');
  const std::string key(300, 'k');
  // The near misses come first and differ only in a final x: a comparison that stopped after 300
  // characters would return "wrong".
  const std::string content = "[" + section + "x]\r\n" + key + "=wrong\r\n[" + section + "]\r\n" +
                              key + "x=wrong\r\n" + key + "=right\r\n";
  EXPECT_EQ(lookUp(folder, content, section, key), "right");
}

#ifndef _WIN32
// An add-on may write the settings file: it must never hang or exhaust the
// start of a run.
TEST(ReadSetting, ReadsOnlyARegularFile) {
  // The system calls below use relative paths, so the scratch folder has to be the working folder.
  testing::ScratchFolder folder;
  folder.makeFolder("inf");
  ASSERT_EQ(mkfifo("inf/app.ini", 0666), 0);  // no writer: opening it would wait
  EXPECT_EQ(readSetting("vived", "Dir", "<default>", "inf/app.ini", testing::workingFolder()),
            "<default>");
  // The name must be free again, as symlink() fails on one that exists.
  ASSERT_EQ(unlink("inf/app.ini"), 0);
  ASSERT_EQ(symlink("/dev/zero", "inf/app.ini"), 0);  // endless
  EXPECT_EQ(readSetting("vived", "Dir", "<default>", "inf/app.ini", testing::workingFolder()),
            "<default>");
  ASSERT_EQ(unlink("inf/app.ini"), 0);
  folder.write("real.ini", "[vived]\r\nDir=linked/\r\n");
  // A relative link target is resolved from the link's own folder, inf, hence the "../".
  ASSERT_EQ(symlink("../real.ini", "inf/app.ini"), 0);  // a link to a regular file is read
  EXPECT_EQ(readSetting("vived", "Dir", "<default>", "inf/app.ini", testing::workingFolder()),
            "linked/");
}

TEST(ReadSetting, HugeLinesAreReadWithFlatMemory) {
  testing::ScratchFolder folder;
  constexpr std::size_t kHuge = 200u << 20;
  {
    folder.makeFolder("inf");
    std::FILE* file = std::fopen("inf/app.ini", "wb");
    ASSERT_NE(file, nullptr);
    // The semicolon makes the whole 200 MiB that follow one comment line, which the reader must
    // pass to reach Dir.
    std::fputs("[vived]\r\n;", file);
    const std::string chunk(1 << 20, 'c');
    for (std::size_t written = 0; written < kHuge; written += chunk.size()) {
      std::fwrite(chunk.data(), 1, chunk.size(), file);
    }
    std::fputs("\r\nDir=after/\r\n", file);
    // Closing flushes the buffered tail, so that the child finds the Dir line.
    std::fclose(file);
  }
  std::string value;
  // The lookup runs in a child process, so its peak is measured apart from the test's own memory.
  // The child hands back the comparison as its exit status, 0 for a match.
  const std::optional<testing::ChildRun> run = testing::runInChildMeasuringPeak([] {
    return readSetting("vived", "Dir", "<default>", "inf/app.ini", testing::workingFolder()) ==
                   "after/"
               ? 0
               : 1;
  });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exitStatus, 0);
  // 16 MiB leaves ample room for the reader's 64 KiB buffer and 64 KiB line, yet is far below the
  // 200 MiB that keeping the line would take.
  EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
}
#endif

// Past the length kept of a line, a value could only be a path longer than
// any the system takes: it is dropped. Blanks after it do not count.
TEST(ReadSetting, ValuesLongerThanAnyPathAreDropped) {
  MemoryFileSystem folder;
  // 70000 is past the 65536 bytes kept of a line.
  const std::string longValue(70000, 'v');
  const std::string blanks(70000, ' ');
  // The cut value ends the search with the default; the later Dir line is not tried.
  EXPECT_EQ(lookUp(folder, "[vived]\r\nDir=" + longValue + "\r\nDir=later/\r\n"), "<default>");
  EXPECT_EQ(lookUp(folder, "[vived]\r\nDir=short/" + blanks + "\r\n"), "short/");
  // The zero byte lies past the kept part, yet it still ends the line's text, so the x after it
  // does not mark the line as cut.
  EXPECT_EQ(lookUp(folder, "[vived]\r\nDir=short/" + blanks + std::string(1, '\0') + "x\r\n"),
            "short/");
  // A cut comment is still a comment, known by its first character, and the section stays in
  // force.
  EXPECT_EQ(lookUp(folder, "[vived]\r\n;" + longValue + "\r\nDir=x/\r\n"), "x/");
  // The closing bracket is lost with the cut. Such a header must still end the vived section, or
  // Dir=x/ would wrongly be taken as its key.
  EXPECT_EQ(lookUp(folder, "[vived]\r\n[" + longValue + "]\r\nDir=x/\r\n"), "<default>");
}

}  // namespace
}  // namespace vived
