// What every vkt command shares: its signature, the handling of --help and
// --version, and the report of a wrong command line.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vkt/options.h"

namespace vived::vkt {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kWarnings = 1;
inline constexpr int kFailure = 2;
inline constexpr int kBadUsage = 2;

// A command is run with the arguments after its name.
using RunCommand = int (*)(const std::vector<std::string>& arguments, std::ostream& out,
                           std::ostream& err);

// The version of the project, as "vkt --version" prints it.
std::string_view programVersion();

struct CommandLine {
  std::optional<ParsedArguments> parsed;  // none when the command is done
  int status = kSuccess;                  // the exit status when it is done
};

// Parses a command's arguments. --help prints usage, --version the version,
// and a wrong command line an error with a hint: each of them ends the
// command with the status returned.
CommandLine parseCommandLine(std::string_view command, const char* usage,
                             const std::vector<std::string>& arguments,
                             const std::vector<OptionRule>& rules, std::ostream& out,
                             std::ostream& err);

// Reports a wrong command line of command; gives kBadUsage.
int reportBadUsage(std::string_view command, std::string_view problem, std::ostream& err);

// Reports an error of command on err; gives status.
int reportError(std::string_view command, std::string_view problem, std::ostream& err, int status);

}  // namespace vived::vkt
