// The vkt subcommands that read and undo the journal of the game folder (the
// working folder). Each takes the arguments after its own name, prints on out
// and err, and gives the exit status: 0 when everything asked was done, 1
// when something was kept or refused, 2 for usage or journal errors.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vived::vkt {

// What keeps the working folder from being a game folder, in a few words;
// none in a game folder. Each command asks it once its command line is read
// (the program sets it; unset, every folder is taken).
using GameFolderCheck = std::optional<std::string> (*)();
void setGameFolderCheck(GameFolderCheck check);

int runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runUndo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runShow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runConflicts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runForget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vived::vkt
