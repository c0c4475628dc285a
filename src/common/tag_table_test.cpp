/*
 * Drives the two tag containers through their public calls and compares what they hold with known
 * answers. The pair table runs in step with a standard map of sets through 3000 insertions mixed
 * with erasures. Smaller tests pin down where a look-up stops and what becomes of the tag value
 * reserved for empty slots.
 */
#include "common/tag_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>

namespace vived {
namespace {

// The callback returns false, so find walks on to the empty slot that ends the run instead of
// stopping at the first match.
std::set<std::uint32_t> valuesOf(const TagTable& table, std::uint32_t tag) {
  std::set<std::uint32_t> values;
  table.find(tag, [&](std::uint32_t value) {
    values.insert(value);
    return false;
  });
  return values;
}

// Against a plain map, with few tags so that runs of shared and neighbouring
// slots are long, and erasing from their middle is what is tried.
TEST(TagTable, FindsWhatIsStoredAcrossGrowthAndErasure) {
  std::mt19937 random(7);
  auto below = [&](std::uint32_t limit) { return static_cast<std::uint32_t>(random() % limit); };
  std::map<std::uint32_t, std::set<std::uint32_t>> model;
  TagTable table;
  for (std::uint32_t value = 0; value < 3000; ++value) {
    const std::uint32_t tag = below(400);
    table.insert(tag, value);
    model[tag].insert(value);
    if (value % 3 == 0) {
      // The value picked may already be gone; then no set in the model holds it and the table is
      // left alone too.
      const std::uint32_t gone = below(value + 1);
      for (auto& [someTag, values] : model) {
        if (values.erase(gone) != 0) {
          EXPECT_TRUE(table.erase(someTag, gone));
          // Values are unique across tags, so no other set can hold this one.
          break;
        }
      }
    }
  }
  std::size_t stored = 0;
  for (std::uint32_t tag = 0; tag < 400; ++tag) {
    // Indexing the model creates an empty set for a tag never drawn, so model.begin() below is tag
    // 0.
    EXPECT_EQ(valuesOf(table, tag), model[tag]) << tag;
    EXPECT_EQ(table.contains(tag), !model[tag].empty()) << tag;
    stored += model[tag].size();
  }
  EXPECT_EQ(table.size(), stored);
  EXPECT_FALSE(table.contains(401));
  EXPECT_FALSE(table.erase(401, 0));
  table.clear();
  EXPECT_FALSE(table.contains(model.begin()->first));
}

TEST(TagTable, FindStopsAtTheValueTheCallerConfirms) {
  TagTable table;
  for (std::uint32_t value : {10u, 11u, 12u}) table.insert(5, value);
  std::uint32_t confirmed = 0;
  EXPECT_TRUE(table.find(5, [&](std::uint32_t value) {
    confirmed = value;
    return value == 11;
  }));
  // A look-up that ran on past 11 would have left 12 here.
  EXPECT_EQ(confirmed, 11u);
  EXPECT_FALSE(table.find(5, [](std::uint32_t value) { return value == 13; }));
}

TEST(TagSet, HoldsEveryTagStoredIncludingTheEmptyMark) {
  TagSet set;
  for (std::uint32_t tag = 0; tag < 5000; tag += 7) set.insert(tag * 2654435761u);
  set.insert(0xFFFFFFFFu);
  set.insert(0xFFFFFFFFu);
  for (std::uint32_t tag = 0; tag < 5000; ++tag) {
    EXPECT_EQ(set.contains(tag * 2654435761u), tag % 7 == 0) << tag;
  }
  EXPECT_TRUE(set.contains(0xFFFFFFFFu));
  EXPECT_EQ(set.size(), 716u);  // 715 multiples of 7 below 5000, and the mark once
  set.clear();
  EXPECT_FALSE(set.contains(0));
}

}  // namespace
}  // namespace vived
