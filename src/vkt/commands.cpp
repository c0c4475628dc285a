#include "vkt/commands.h"

#include <algorithm>

#include "common/text.h"
#include "journal/commands.h"
#include "vkt/messages.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

void printUsage(std::ostream& out) {
  out << msg::kUsageHead;
  for (const Command& command : commands()) {
    out << formatText(msg::kUsageCommand, std::string(command.name).c_str(), command.summary);
  }
  out << msg::kUsageTail;
}

int badProgramUsage(const std::string& message, std::ostream& err) {
  err << message << msg::kTryProgramHelp;
  return kBadUsage;
}

}  // namespace

const std::vector<Command>& commands() {
  // One line per command.
  static const std::vector<Command> all = {
      {"list", msg::kListSummary, runList},
      {"check", msg::kCheckSummary, runCheck},
      {"plan", msg::kPlanSummary, runPlan},
      {"pack", msg::kPackSummary, runPack},
      {"install", msg::kInstallSummary, runInstall},
      {"history", msg::kHistorySummary, journal::runHistory},
      {"undo", msg::kUndoSummary, journal::runUndo},
      {"verify", msg::kVerifySummary, journal::runVerify},
      {"forget", msg::kForgetSummary, journal::runForget},
  };
  return all;
}

int runVkt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return badProgramUsage(msg::kNoCommand, err);
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h") {
    printUsage(out);
    return kSuccess;
  }
  if (first == "--version") {
    out << formatText(msg::kVersion, std::string(programVersion()).c_str());
    return kSuccess;
  }
  if (first.size() > 1 && first[0] == '-') {
    return badProgramUsage(formatText(msg::kUnknownProgramOption, first.c_str()), err);
  }
  const auto found =
      std::find_if(commands().begin(), commands().end(),
                   [&first](const Command& command) { return command.name == first; });
  if (found == commands().end()) {
    return badProgramUsage(formatText(msg::kUnknownCommand, first.c_str()), err);
  }
  return found->run(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err);
}

}  // namespace vived::vkt
