/*
 * Turns a command's arguments into either parsed options to run with or a finished exit status.
 * Parse errors go through reportBadUsage to err, while usage and version text goes to out and
 * leaves the status at its default, kSuccess.
 */
#include "vkt/command.h"

#include "common/text.h"
#include "vkt/messages.h"

namespace vived::vkt {

namespace msg = messages;

std::string_view programVersion() {
  return VIVED_VERSION;
}

CommandLine parseCommandLine(std::string_view command, const char* usage,
                             const std::vector<std::string>& arguments,
                             const std::vector<OptionRule>& rules, std::ostream& out,
                             std::ostream& err) {
  CommandLine line;
  ParseResult result = parseArguments(arguments, rules);
  if (!result.parsed) {
    line.status = reportBadUsage(command, result.error, err);
  } else if (result.parsed->has("help")) {
    // Help is tested before version, so a line with both prints only the usage.
    out << usage;
  } else if (result.parsed->has("version")) {
    out << formatText(msg::kVersion, std::string(programVersion()).c_str());
  } else {
    line.parsed = std::move(result.parsed);
  }
  return line;
}

int reportBadUsage(std::string_view command, std::string_view problem, std::ostream& err) {
  // A string_view need not end in a null, which c_str() guarantees, so the name is copied once for
  // both messages.
  const std::string name(command);
  err << formatText(msg::kCommandError, name.c_str(), std::string(problem).c_str())
      << formatText(msg::kTryCommandHelp, name.c_str());
  return kBadUsage;
}

int reportError(std::string_view command, std::string_view problem, std::ostream& err, int status) {
  err << formatText(msg::kCommandError, std::string(command).c_str(), std::string(problem).c_str());
  return status;
}

}  // namespace vived::vkt
