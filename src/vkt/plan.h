// vkt plan: what an install would do to each entry in a game folder, found by
// running the installer over a file system that only looks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived::vkt {

enum class Outcome {
  create,
  replace,
  keep,  // a condition of the entry fails
  deleteFile,
  nothingToDelete,  // a deletion of a file that is not there
  outside,          // outside the game folder, or a path vived refuses
  cannotCreate,
};

struct PlannedEntry {
  std::string path;  // as the installer names it
  Outcome outcome = Outcome::create;
  std::string reason;        // keep: "folder-missing" or "file-missing"; outside: "outside",
                             // "reserved-name" or "into-vived-folder"
  std::int64_t bytes = 0;    // create and replace: the entry's data size
  std::int64_t oldSize = 0;  // replace: the size of the file replaced
  bool identical = false;    // replace: the bytes are those of the file already there
};

enum class PlanState {
  planned,
  cannotOpen,
  notArchive,
  damaged,     // the installer would install nothing of it
  unreadable,  // a container member that does not inflate, or fails its CRC: nothing of it
               // would be installed
};

struct ArchivePlan {
  std::string label;   // the file, or "<container>/<member name>"
  std::string member;  // decoded to UTF-8 as the installer decodes it; empty for a VKT file
  PlanState state = PlanState::planned;
  std::vector<PlannedEntry> entries;
};

struct PlanTotals {
  std::size_t counts[7] = {};  // by Outcome
  std::size_t identical = 0;   // replaces that change no byte
  // New files' bytes plus the growth of the files replaced; deletions and
  // shrinking replacements are not taken off.
  std::int64_t bytesNeeded = 0;
};

enum class PlanFileState { planned, cannotOpen, notRecognised, containerDamaged };

struct FilePlan {
  PlanFileState state = PlanFileState::planned;
  bool container = false;
  int zipError = 0;
  std::vector<ArchivePlan> archives;
  PlanTotals totals;
};

// Plans the install of path (a VKT archive or a ZIP container, recognised by
// content) into the game folder that files is opened on; nothing is written
// through files. The archives of a container are planned in turn, each seeing
// what the ones before it would have done.
FilePlan planFile(const std::string& path, platform::FileSystem& files,
                  const AddOnNames& names = defaultAddOnNames());

// The same in the working folder, through the file system an install there
// is given (names found in any letter case, decoded from the game folder's
// code page).
FilePlan planInWorkingFolder(const std::string& path);

const char* outcomeName(Outcome outcome);

// The plan as vkt plan --json prints it (without the line end); indexed
// numbers the entries over all archives in order, as the window names them.
std::string planJson(const std::string& path, const FilePlan& plan, const AddOnNames& names,
                     bool indexed);

// Runs "vkt plan" with the arguments after its name over files, the game
// folder; runPlan() opens the working folder.
int runPlanIn(const std::vector<std::string>& arguments, platform::FileSystem& files,
              std::ostream& out, std::ostream& err);

}  // namespace vived::vkt
