// Behaviour of the POSIX platform layer alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

using testing::ScratchFolder;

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
