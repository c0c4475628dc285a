// The console as the program's routines see it: printing, one typed line and
// single key presses. The program runs against the system console
// (terminal/system_console.h); tests run the same routines against a scripted
// one.
#pragma once

#include <string>
#include <string_view>

#include "common/printf_format.h"

namespace vived {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // One line without its line end; the empty text when input has ended.
  virtual std::string readLine() = 0;
  // One key press: 1..255, 0/224 then a second code, or -1 without input.
  virtual int readKey() = 0;
  // Whether the keys come from someone who can answer a question.
  virtual bool keysFromTerminal() const { return true; }

  // printf-style output. "%s" arguments are C strings, so a text holding a
  // zero byte is printed up to it.
  void print(const char* format, ...) VIVED_PRINTF_FORMAT(2, 3);
};

}  // namespace vived
