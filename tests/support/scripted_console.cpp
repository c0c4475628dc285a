/*
 * Plays the script back: a typed line is given once, then empty lines; spent keys give -1, after
 * the hook had its chance to add one.
 */
#include "support/scripted_console.h"

namespace vived::testing {

std::string ScriptedConsole::readLine() {
  std::string line = line_.value_or("");
  line_.reset();
  return line;
}

int ScriptedConsole::readKey() {
  ++keysRead_;
  if (onKeyRead_) onKeyRead_();
  if (keys_.empty()) return -1;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace vived::testing
