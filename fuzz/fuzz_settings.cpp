// The settings reader on any file content.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "game/settings.h"
#include "support/installs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& folder = vived::fuzzing::FuzzGameFolder::instance();
  folder.reset();
  std::filesystem::create_directories("inf");
  folder.write("inf/app.ini", data, size);
  for (const char* section : {"vived", ""}) {
    const std::string value =
        vived::readSetting(section, "Dir", "\x01", "inf/app.ini", vived::testing::workingFolder());
    // A value found is a part of one line: it holds no line end and is no
    // longer than the file.
    if (value != "\x01" &&
        (value.find_first_of("\r\n") != std::string::npos || value.size() > size)) {
      std::abort();
    }
  }
  folder.checkAfterRun();
  return 0;
}
