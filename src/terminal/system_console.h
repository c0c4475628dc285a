// The console that the programs run against, through the platform's calls.
#pragma once

#include <string>
#include <string_view>

#include "common/console.h"

namespace vived {

// The process's own console: standard output and the terminal.
class SystemConsole : public Console {
 public:
  void write(std::string_view text) override;
  std::string readLine() override;
  int readKey() override;
  bool keysFromTerminal() const override;
};

}  // namespace vived
