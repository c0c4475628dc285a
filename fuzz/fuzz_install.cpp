// A whole installation of a fuzzed archive into a scratch game folder. The
// first bytes of the input are the keys that answer the prompts.
#include <cstdint>

#include "fuzz_support.h"
#include "support/installs.h"
#include "support/scripted_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& folder = vived::fuzzing::FuzzGameFolder::instance();
  folder.reset();
  constexpr std::size_t kKeys = 4;
  vived::testing::ScriptedConsole console;
  for (std::size_t i = 0; i < kKeys && i < size; ++i) console.pressKey(data[i]);
  const std::size_t skip = size < kKeys ? size : kKeys;
  folder.write("addon.vkt", data + skip, size - skip);
  // Existing files for the archive to replace, delete or be refused by.
  folder.write("a", data, 0);
  std::filesystem::create_directories("d/e");
  vived::testing::installArchive("addon.vkt", console);
  folder.checkAfterRun();
  return 0;
}
