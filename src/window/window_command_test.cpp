// vkt knows nothing of the window: its command joins vkt's from the
// program's main.
#include "window/window_command.h"

#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/run_vkt.h"
#include "vkt/commands.h"

namespace vived::window {
namespace {

// Checks the command list on both sides of addWindowCommand: the name is unknown before the call,
// and last in the list and the help after it.
TEST(WindowCommand, JoinsVktLastAndReadsItsCommandLineAsVktDoes) {
  const std::size_t before = vkt::commands().size();
  // Has to run before addWindowCommand, since the registration lasts beyond that call and the name
  // would then be known.
  const testing::VktRun unknown = testing::runVkt({"window", "--idle", "5"});
  EXPECT_EQ(unknown.err, "vkt: unknown command 'window'\nTry 'vkt --help' for more information.\n");

  addWindowCommand();
  ASSERT_EQ(vkt::commands().size(), before + 1);
  EXPECT_EQ(vkt::commands().back().name, "window");
  const testing::VktRun help = testing::runVkt({"--help"});
  EXPECT_LT(help.out.find("\n  forget "), help.out.find("\n  window "));

  testing::ScratchFolder notAGame;
  // The misspelt option fails in parseCommandLine, so runWindow returns status 2 before it starts
  // a server that would block the test.
  const testing::VktRun wrong = testing::runVkt({"window", "--jsn", "1"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err,
            "vkt window: unknown option '--jsn'\nTry 'vkt window --help' for more information.\n");
}

}  // namespace
}  // namespace vived::window
