// The container walk on fuzzed ZIP bytes, installing whatever it unzips.
#include <cstdint>

#include "fuzz_support.h"
#include "support/installs.h"
#include "support/scripted_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& folder = vived::fuzzing::FuzzGameFolder::instance();
  folder.reset();
  folder.write("bundle.zip", data, size);
  vived::testing::ScriptedConsole console("ay");
  vived::testing::unzipContainer("bundle.zip", console);
  folder.checkAfterRun();
  return 0;
}
