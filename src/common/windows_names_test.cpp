#include "common/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vived {
namespace {

TEST(WindowsNames, ReservesDeviceNamesAndTrimmedComponents) {
  struct Case {
    std::string component;
    bool reserved;
  };
  const Case cases[] = {
      // device names, in any case, with or without extensions
      {"con", true},
      {"CON", true},
      {"Con.txt", true},
      {"con.tar.gz", true},
      {"prn", true},
      {"aux.dat", true},
      {"NUL", true},
      {"nul.txt", true},
      {"com0", true},
      {"COM1", true},
      {"com9.log", true},
      {"lpt0", true},
      {"LPT9", true},
      {"conin$", true},
      {"CONOUT$.vkt", true},
      {"conin$.", true},
      // trailing dots and spaces before the extension are trimmed by Windows
      {"con .txt", true},
      {"con..txt", true},
      {"aux. .dat", true},
      // superscript digits, as Windows-1252 bytes and as UTF-8
      {"com\xB9", true},
      {"LPT\xB2.txt", true},
      {"com\xB3", true},
      {"com\xC2\xB9", true},
      {"lpt\xC2\xB3.dat", true},
      // trailing dots and spaces, and components of dots and spaces only
      {"file.", true},
      {"file ", true},
      {"...", true},
      {".. ", true},
      {". .", true},
      {"data. ", true},
      // ordinary names
      {".", false},
      {"..", false},
      {"", false},
      {"console", false},
      {"con_x", false},
      {"xcon", false},
      {" con", false},
      {"com10", false},
      {"com", false},
      {"lpt", false},
      {"coma", false},
      {"com\xB4", false},
      {"com\xC2\xB4", false},
      {"conin", false},
      {"conout$x", false},
      {".con", false},
      {"nul_", false},
      {"file.txt", false},
      {".hidden", false},
      {"a b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isReservedWindowsComponent(c.component), c.reserved) << '"' << c.component << '"';
  }
}

TEST(WindowsNames, LooksAtEveryComponentOfAPath) {
  EXPECT_TRUE(hasReservedWindowsComponent("data/con.dat"));
  EXPECT_TRUE(hasReservedWindowsComponent("data\\AUX\\x.dat"));
  EXPECT_TRUE(hasReservedWindowsComponent("maps./lake.dat"));
  EXPECT_TRUE(hasReservedWindowsComponent("mods/Con.Vkt"));
  EXPECT_FALSE(hasReservedWindowsComponent("data/maps/lake.dat"));
  EXPECT_FALSE(hasReservedWindowsComponent("./data//x.dat"));
  EXPECT_FALSE(hasReservedWindowsComponent("console/connect.dat"));
}

}  // namespace
}  // namespace vived
