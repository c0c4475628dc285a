// A console for in-process tests: output is collected, the typed line and the
// key presses come from a script.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "common/console.h"

namespace vived::testing {

class ScriptedConsole : public Console {
 public:
  ScriptedConsole() = default;
  explicit ScriptedConsole(std::string keys) { pressKeys(keys); }

  void pressKeys(const std::string& keys) {
    for (char key : keys) keys_.push_back(static_cast<unsigned char>(key));
  }
  void pressKey(int key) { keys_.push_back(key); }
  void typeLine(std::string line) { line_ = std::move(line); }
  // Runs before each key is handed out.
  void onKeyRead(std::function<void()> hook) { onKeyRead_ = std::move(hook); }
  // As keys piped in rather than typed at a terminal.
  void notATerminal() { terminal_ = false; }
  bool keysFromTerminal() const override { return terminal_; }

  void write(std::string_view text) override { output_ += text; }
  std::string readLine() override;
  int readKey() override;

  const std::string& output() const { return output_; }
  int keysRead() const { return keysRead_; }
  bool allKeysUsed() const { return keys_.empty(); }

 private:
  std::string output_;
  std::deque<int> keys_;
  std::optional<std::string> line_;
  std::function<void()> onKeyRead_;
  int keysRead_ = 0;
  bool terminal_ = true;
};

}  // namespace vived::testing
