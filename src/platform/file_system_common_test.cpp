// The rules that every system's file system shares.
#include "platform/file_system_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/zip_maker.h"

namespace vived::platform::common {
namespace {

std::uint32_t dos(int year, int month, int day, int hour, int minute, int second) {
  return testing::dosDateOf(year, month, day, hour, minute, second);
}

TEST(DosStamp, RealDatesAndTimesOnly) {
  struct Case {
    const char* label;
    std::uint32_t stamp;
    bool valid;
  };
  // The refused rows from month 13 on still fit their bit fields (month up to 15, hour up to 31,
  // minute up to 63, second up to 62), so only the decoder's range tests can turn them away.
  const Case cases[] = {
      {"first day", dos(1980, 1, 1, 0, 0, 0), true},
      {"leap day", dos(2004, 2, 29, 23, 59, 58), true},
      {"leap day of a century divisible by 400", dos(2000, 2, 29, 12, 0, 0), true},
      {"last year", dos(2107, 12, 31, 0, 0, 0), true},
      {"29 February of a common year", dos(2003, 2, 29, 0, 0, 0), false},
      {"30 February", dos(2004, 2, 30, 0, 0, 0), false},
      {"31 April", dos(2003, 4, 31, 0, 0, 0), false},
      {"month 0", dos(2003, 0, 12, 0, 0, 0), false},
      {"month 13", dos(2003, 13, 12, 0, 0, 0), false},
      {"day 0", dos(2003, 3, 0, 0, 0, 0), false},
      {"hour 24", dos(2003, 3, 12, 24, 0, 0), false},
      {"minute 60", dos(2003, 3, 12, 0, 60, 0), false},
      {"second 60", dos(2003, 3, 12, 0, 0, 60), false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeDosStamp(c.stamp).has_value(), c.valid) << c.label;
  // An even second is used because the stamp counts in steps of two; 10 is held as 5.
  const std::optional<DosStamp> stamp = decodeDosStamp(dos(2003, 3, 12, 14, 30, 10));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->year, 2003);
  EXPECT_EQ(stamp->month, 3);
  EXPECT_EQ(stamp->day, 12);
  EXPECT_EQ(stamp->hour, 14);
  EXPECT_EQ(stamp->minute, 30);
  EXPECT_EQ(stamp->second, 10);
}

TEST(TemporaryNames, BesideTheTargetOrAloneInItsFolderWhenTooLong) {
  auto fits = [](const std::string&, std::size_t base, std::size_t added) {
    return base + added <= 40;
  };
  // 8 characters of name plus 15 for the dot and mark make 23, which fits.
  EXPECT_EQ(temporaryNameFor("data/maps/lake.dat", "/", 42, 7, fits),
            "data/maps/lake.dat.vived-tmp-42-7");
  // 30 plus 15 is 45, over the limit, so the target's own name is dropped.
  const std::string longName(30, 'n');
  EXPECT_EQ(temporaryNameFor("data/" + longName, "/", 42, 7, fits), "data/vived-tmp-42-7");
  EXPECT_EQ(temporaryNameFor(longName, "/", 42, 8, fits), "vived-tmp-42-8");
  // The colon ends the folder part here, so "c:" is kept and the base length is 30, not 32.
  EXPECT_EQ(temporaryNameFor("c:" + longName, "\\:", 1, 2, fits), "c:vived-tmp-1-2");
}

TEST(InFolder, RelativePathsAreTakenFromTheFolder) {
  EXPECT_EQ(inFolder(".", "a/b.dat"), "a/b.dat");
  EXPECT_EQ(inFolder("", "a/b.dat"), "a/b.dat");
  EXPECT_EQ(inFolder("/games/tarnholm", "a/b.dat"), "/games/tarnholm/a/b.dat");
  EXPECT_EQ(inFolder("/games/tarnholm", "/etc/x"), "/etc/x");
  // A leading backslash counts as absolute even under a folder written with slashes.
  EXPECT_EQ(inFolder("/games/tarnholm", "\\x"), "\\x");
  EXPECT_EQ(inFolder("C:\\games", "D:\\x"), "D:\\x");
  // Separators are replaced one for one, so a doubled one stays doubled.
  EXPECT_EQ(withSeparator("a\\b/c\\\\d", '/'), "a/b/c//d");
  EXPECT_EQ(withSeparator(inFolder("C:\\games", "a/b"), '\\'), "C:\\games\\a\\b");
}

TEST(PendingTemporaries, RemembersUntilForgottenAndTellsWhenFull) {
  PendingTemporaries pending;
  std::vector<std::string> names;
  // All names are in place before the first c_str() is taken: a growing vector may move its
  // strings and leave remembered pointers dangling.
  for (std::size_t i = 0; i < kPendingTemporarySlots + 1; ++i) names.push_back(std::to_string(i));
  for (std::size_t i = 0; i < kPendingTemporarySlots; ++i) {
    EXPECT_TRUE(pending.remember(names[i].c_str()));
  }
  EXPECT_FALSE(pending.remember(names.back().c_str()));
  pending.forget(names[3].c_str());
  std::vector<std::string> removed;
  pending.removeAll([&](const char* path) { removed.emplace_back(path); });
  EXPECT_EQ(removed.size(), kPendingTemporarySlots - 1);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "3"), 0);
  // The slot that names[3] gave up is the only free one, and removeAll() has emptied none, so this
  // succeeds through forget() alone.
  EXPECT_TRUE(pending.remember(names.back().c_str()));
}

}  // namespace
}  // namespace vived::platform::common
