// vkt install: vived's installation of one file, with the replace question
// answered by a policy or by key presses.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "journal/journaling_file_system.h"
#include "platform/file_system.h"

namespace vived::vkt {

// The file system an install writes through: the working folder, journaled
// as vived journals it (problems with the journal go to err, once).
std::unique_ptr<journal::InstallFileSystem> openInstallFileSystem(std::ostream& err);

// Runs "vkt install" with the arguments after its name; the texts go to out,
// the key presses that --replace=ask reads come from keys.
int runInstallWith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   Console& keys);

}  // namespace vived::vkt
