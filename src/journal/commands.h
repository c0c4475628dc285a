// The vkt subcommands that read and undo the journal of the game folder (the
// working folder). Each takes the arguments after its own name, prints on out
// and err, and gives the exit status: 0 when everything asked was done, 1
// when something was kept or refused, 2 for usage or journal errors.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vived::journal {

int runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runUndo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runShow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runConflicts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runForget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vived::journal
