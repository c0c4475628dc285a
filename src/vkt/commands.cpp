#include "vkt/commands.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"
#include "game/facts.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "vkt/journal_commands.h"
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

// The folders that -C DIR, -CDIR, --directory DIR and --directory=DIR name,
// taken out of arguments (up to a "--").
std::optional<std::vector<std::string>> takeFolders(std::vector<std::string>& arguments) {
  std::vector<std::string> folders;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    if (argument == "-C" || argument == "--directory") {
      if (i + 1 == arguments.size()) return std::nullopt;
      folders.push_back(arguments[++i]);
    } else if (argument.starts_with("--directory=")) {
      folders.push_back(argument.substr(12));
    } else if (argument.starts_with("-C")) {
      folders.push_back(argument.substr(2));
    } else {
      rest.push_back(argument);
    }
  }
  arguments = std::move(rest);
  return folders;
}

// An archive named from the working folder stays that file after -C, as
// tar's archive does. Only the operands are joined, found as the command
// parses its arguments, so that an option's separate value stays a value.
void keepFilesWhereTheyAre(std::vector<std::string>& arguments,
                           const std::vector<OptionRule>& rules, const std::string& from) {
  for (const std::size_t position : operandPositions(arguments, rules)) {
    std::string& operand = arguments[position];
    if (operand.empty() || operand.front() == '/' || operand == "-") continue;
    operand = from + "/" + operand;
  }
}

// The journal's commands refuse a folder that is not a game folder, once
// their command line is read: while the program runs, so that a command run
// on its own (as the tests run it) takes any folder, whatever ran before.
struct GameFolderChecked {
  GameFolderChecked() {
    setGameFolderCheck([] {
      const std::unique_ptr<platform::FileSystem> here = platform::openFileSystem(".");
      return notAGameFolder(*here);
    });
  }
  ~GameFolderChecked() { setGameFolderCheck(nullptr); }
  GameFolderChecked(const GameFolderChecked&) = delete;
  GameFolderChecked& operator=(const GameFolderChecked&) = delete;
};

// Runs command in the folder that the folders named by -C lead to.
int runInFolder(const Command& command, std::vector<std::string> arguments, std::ostream& out,
                std::ostream& err) {
  const std::string name(command.name);
  const std::optional<std::vector<std::string>> folders = takeFolders(arguments);
  if (!folders) {
    err << formatText(msg::kCommandError, name.c_str(), msg::kDirectoryNeedsValue)
        << formatText(msg::kTryCommandHelp, name.c_str());
    return kBadUsage;
  }
  if (folders->empty()) return command.run(arguments, out, err);
  std::shared_ptr<const platform::GameFolder> folder = platform::sharedGameFolderInUse();
  const std::string here = folder->fullName();
  if (here.empty()) return command.run(arguments, out, err);
  if (command.filesFromHere) keepFilesWhereTheyAre(arguments, command.filesFromHere(), here);
  // Each folder is taken from the one before, as a change of working
  // folder would take it.
  for (const std::string& next : *folders) {
    platform::Status why;
    folder = folder->enter(next, &why);
    if (!folder) {
      err << formatText(msg::kCommandError, name.c_str(),
                        formatText(msg::kCannotEnter, next.c_str(), why.reason.c_str()).c_str());
      return kFailure;
    }
  }
  const platform::FolderInUse inFolder(folder);
  return command.run(arguments, out, err);
}

}  // namespace

std::optional<std::string> notAGameFolder(platform::FileSystem& files) {
  const std::vector<std::string> missing = missingMarkerFiles(files);
  if (missing.empty()) return std::nullopt;
  return formatText(msg::kNotGameFolder, escapeControlBytes(missing.front()).c_str());
}

namespace {

std::vector<Command>& registry() {
  // One line per command.
  static std::vector<Command> all = {
      {"list", msg::kListSummary, runList},
      {"check", msg::kCheckSummary, runCheck},
      {"plan", msg::kPlanSummary, runPlan, true, planOptions},
      {"pack", msg::kPackSummary, runPack},
      {"install", msg::kInstallSummary, runInstall, true, installOptions},
      {"history", msg::kHistorySummary, runHistory, true},
      {"show", msg::kShowSummary, runShow, true},
      {"conflicts", msg::kConflictsSummary, runConflicts, true},
      {"undo", msg::kUndoSummary, runUndo, true},
      {"verify", msg::kVerifySummary, runVerify, true},
      {"forget", msg::kForgetSummary, runForget, true},
  };
  return all;
}

}  // namespace

const std::vector<Command>& commands() {
  return registry();
}

void addCommand(const Command& command) {
  registry().push_back(command);
}

int runVkt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const GameFolderChecked checked;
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
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (found->actsOnGameFolder) return runInFolder(*found, std::move(rest), out, err);
  return found->run(rest, out, err);
}

}  // namespace vived::vkt
