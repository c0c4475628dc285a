// Behaviour of the POSIX platform layer alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/windows_names.h"
#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

// A temporary file sits beside its target under the target's name and a
// mark, unless that name would be one Windows reserves.
TEST(PosixReplacement, TemporaryNamesAreNeverNamesWindowsReserves) {
  for (const std::string target : {"con.x", "lpt1", "plain.dat"}) {
    ScratchFolder folder;
    folder.write(target, "old");  // a replacement of an existing file is named
    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << target;
    std::vector<std::string> tree = folder.tree();
    std::erase(tree, target);
    ASSERT_EQ(tree.size(), 1u) << target;
    EXPECT_FALSE(isReservedWindowsComponent(tree.front())) << tree.front();
    EXPECT_EQ(tree.front().starts_with(target + "."), target == "plain.dat") << tree.front();
  }
}

TEST(PosixReplacement, NewFileAppearsWholeOnCommitAndNotAtAllOtherwise) {
  ScratchFolder folder;
  folder.makeFolder("sub");
  {
    ReplacementFile file;
    ASSERT_TRUE(file.open("sub/new.dat"));
    ASSERT_TRUE(file.write("fresh", 5));
    EXPECT_EQ(folder.tree(), std::vector<std::string>{"sub/"});
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(folder.read("sub/new.dat"), "fresh");
  {
    ReplacementFile dropped;
    ASSERT_TRUE(dropped.open("sub/other.dat"));
    ASSERT_TRUE(dropped.write("never", 5));
  }
  EXPECT_EQ(folder.tree(), (std::vector<std::string>{"sub/", "sub/new.dat"}));
  // A target that appears while the file is written is replaced.
  {
    ReplacementFile late;
    ASSERT_TRUE(late.open("sub/late.dat"));
    ASSERT_TRUE(late.write("mine", 4));
    folder.write("sub/late.dat", "someone else's");
    ASSERT_TRUE(late.commit());
  }
  EXPECT_EQ(folder.read("sub/late.dat"), "mine");
  EXPECT_FALSE(testing::holdsTemporaryFile(folder.tree()));
}

TEST(PosixReplacement, LongNamesStillGetATemporaryFile) {
  ScratchFolder folder;
  const std::string name(250, 'n');
  folder.write(name, "old");
  ReplacementFile file;
  ASSERT_TRUE(file.open(name));
  ASSERT_TRUE(file.write("new", 3));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(folder.read(name), "new");
  EXPECT_EQ(folder.tree(), std::vector<std::string>{name});
}

}  // namespace
}  // namespace vived::platform
