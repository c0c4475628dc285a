// The vkt program: its commands, one function each, and the dispatch.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "vkt/command.h"

namespace vived::vkt {

int runList(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int runCheck(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int runPack(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int runPlan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int runInstall(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
// The journal's commands (history, show, conflicts, undo, verify, forget)
// are in vkt/journal_commands.h.

// The options of plan and install, which name a FILE from the working folder
// even under -C.
const std::vector<OptionRule>& planOptions();
const std::vector<OptionRule>& installOptions();

// What keeps the working folder, opened as files, from being a game folder,
// naming the first marker file missing; none in a game folder.
std::optional<std::string> notAGameFolder(platform::FileSystem& files);

struct Command {
  std::string_view name;
  const char* summary;  // one line for the program's usage
  RunCommand run;
  // Acts on the game folder, and takes -C DIR for it.
  bool actsOnGameFolder = false;
  // The options of a command whose FILE operands are still named from the
  // working folder under -C; none for the others.
  const std::vector<OptionRule>& (*filesFromHere)() = nullptr;
};

// Every command, in the order the usage lists them.
const std::vector<Command>& commands();
// Adds a command after the others, before the program runs: how a command
// from a library that rests on this one (the window) joins the program.
void addCommand(const Command& command);

// Runs the program with the arguments after its own name; gives the exit
// status.
int runVkt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vived::vkt
