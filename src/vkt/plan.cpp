/*
 * Works out what an install would do without doing it: the real installer runs over a
 * LookingFileSystem, and PlanRecorder turns its callbacks into the entries of an ArchivePlan.
 * planFile, planInWorkingFolder and the two command runners meet in planThrough, which tells a
 * container from a single archive by content, plans it and then sums the totals. The members of a
 * container share one looking layer, so their order matters, and a member that proves unreadable
 * has its changes taken back before the next is planned. runPlanWith reports problems on err,
 * prints text or JSON on out, and picks the exit status from the finished plan.
 */
#include "vkt/plan.h"

#include <functional>
#include <optional>

#include "archive/installer.h"
#include "common/game_paths.h"
#include "common/text.h"
#include "game/facts.h"
#include "vkt/commands.h"
#include "vkt/json.h"
#include "vkt/looking_file_system.h"
#include "vkt/members.h"
#include "vkt/messages.h"
#include "vkt/report.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "plan";

// Turns the installer's decisions into planned entries, as the installer
// names them. Every replace question is answered yes: the plan shows what
// would be replaced.
class PlanRecorder final : public InstallObserver {
 public:
  PlanRecorder(LookingFileSystem& files, ArchivePlan& plan) : files_(files), plan_(plan) {}

  // Within this class the state is changed only by these three callbacks and by failed(), so an
  // archive that none of them reports stays planned.
  void cannotOpen(std::string_view) override { plan_.state = PlanState::cannotOpen; }
  void notAnArchive() override { plan_.state = PlanState::notArchive; }
  void archiveDamaged(std::string_view) override { plan_.state = PlanState::damaged; }
  void description(std::string_view) override {}

  // Three kinds of refusal share Outcome::outside, and so one total; the reason text is what tells
  // them apart in the output.
  void outsideGameFolder(const EntryName& entry, bool) override {
    add(entry, Outcome::outside, "outside");
  }
  void reservedName(const EntryName& entry, bool) override {
    add(entry, Outcome::outside, "reserved-name");
  }
  void inOwnFolder(const EntryName& entry, bool) override {
    add(entry, Outcome::outside, "into-vived-folder");
  }
  // Nothing is recorded yet: the result comes with deleted(), and an entry here as well would
  // count the deletion twice.
  void deleting(const EntryName&) override {}
  void deleted(const EntryName& entry, bool removed) override {
    add(entry, removed ? Outcome::deleteFile : Outcome::nothingToDelete, "");
  }
  void skipped(const EntryName& entry, SkipReason reason) override {
    // An entry that fails both of its conditions is told twice, the folder
    // first: it is kept once.
    if (reason == SkipReason::fileMissing && !plan_.entries.empty()) {
      // Only the entry just before is compared, so this relies on both calls for an entry coming
      // one after the other. If dir/b.txt fails both conditions, "folder-missing" is recorded, the
      // following "file-missing" for the same path is dropped, and keep is counted once.
      const PlannedEntry& last = plan_.entries.back();
      if (last.outcome == Outcome::keep && last.reason == "folder-missing" &&
          last.path == entry.path) {
        return;
      }
    }
    add(entry, Outcome::keep,
        reason == SkipReason::folderMissing ? "folder-missing" : "file-missing");
  }
  ReplaceAnswer replaceQuestion(const EntryName&) override { return ReplaceAnswer::yes; }
  void written(const EntryName& entry, bool) override {
    // The installer's own flag is left unnamed; whether a file was replaced is taken from the
    // looking layer's record, which also holds the sizes. Without a record the entry stays a
    // create of 0 bytes.
    const std::optional<RecordedWrite> write = files_.takeCommittedWrite();
    PlannedEntry& planned =
        add(entry, write && write->replaced ? Outcome::replace : Outcome::create, "");
    if (!write) return;
    planned.bytes = write->bytes;
    planned.oldSize = write->oldSize;
    planned.identical = write->identical;
  }
  void failed(const EntryName& entry, EntryFailure failure) override {
    // An unreadable archive is a matter of the whole archive, so it sets the state and adds no
    // entry. Entries recorded earlier stay here; for a container member planContainer clears them
    // afterwards.
    if (failure == EntryFailure::archiveUnreadable) {
      plan_.state = PlanState::unreadable;
      return;
    }
    add(entry, Outcome::cannotCreate, "");
  }
  void cannotCreate(const EntryName& entry) override { add(entry, Outcome::cannotCreate, ""); }
  void waitForAcknowledgement() override {}

 private:
  // The reference given back points into plan_.entries and holds only until the next entry is
  // added, so written() fills in the sizes at once.
  PlannedEntry& add(const EntryName& entry, Outcome outcome, std::string reason) {
    PlannedEntry planned;
    planned.path = std::string(entry.path);
    planned.outcome = outcome;
    planned.reason = std::move(reason);
    plan_.entries.push_back(std::move(planned));
    return plan_.entries.back();
  }

  // Both are borrowed and have to outlive the recorder; the callers move the plan away only after
  // installArchive has returned.
  LookingFileSystem& files_;
  ArchivePlan& plan_;
};

// Uses the enum value as the index into counts. Creating 100 bytes, replacing 30 bytes by 50 and
// replacing 50 bytes by 30 needs 100 + 20 + 0 = 120 bytes: a shrinking replacement gives nothing
// back.
void addToTotals(const ArchivePlan& archive, PlanTotals& totals) {
  for (const PlannedEntry& entry : archive.entries) {
    ++totals.counts[static_cast<std::size_t>(entry.outcome)];
    if (entry.outcome == Outcome::create) totals.bytesNeeded += entry.bytes;
    if (entry.outcome == Outcome::replace) {
      if (entry.identical) ++totals.identical;
      if (entry.bytes > entry.oldSize) totals.bytesNeeded += entry.bytes - entry.oldSize;
    }
  }
}

// files is what an install is given; looking lies inside it.
void planContainer(const std::string& path, platform::FileSystem& files, LookingFileSystem& looking,
                   const AddOnNames& names, FilePlan& plan) {
  plan.container = true;
  // Whichever branch is taken, exactly one archive is pushed for each call. read depends on this,
  // as it finds the member's plan at the back of the list.
  const auto planMember = [&](ContainerMember& member) {
    ArchivePlan archive;
    archive.label = path + "/" + member.name;
    archive.member = member.name;
    if (member.reservedName) {
      archive.state = PlanState::cannotOpen;  // as vived cannot make its copy
    } else if (!member.bytes) {
      archive.state = PlanState::unreadable;
    } else {
      // The mark has to be set before the installer runs: it is the point dropChangesSinceMark()
      // goes back to if the member's data later fails.
      looking.markChanges();
      PlanRecorder recorder(looking, archive);
      installArchive(*member.bytes, member.baseName, files, recorder, names);
    }
    plan.archives.push_back(std::move(archive));
  };
  // A member that cannot be read to its end, or whose CRC fails there, is
  // installed not at all: what was planned for it is dropped, and the
  // members after it see the folder without it.
  const auto read = [&](ContainerMember& member) {
    // This is the plan planMember pushed for the same member, so read has to be called after it
    // and before the next member is planned. The state can be unreadable even when zipError is
    // UNZ_OK, because the recorder's failed() sets it too; the entries are dropped in that case as
    // well.
    ArchivePlan& archive = plan.archives.back();
    if (member.zipError == UNZ_OK && archive.state != PlanState::unreadable) return;
    archive.state = PlanState::unreadable;
    archive.entries.clear();
    looking.dropChangesSinceMark();
    files.forgetNamesLearnt();
  };
  // Damage to the container does not throw away what was planned before it was met: those archives
  // stay in the plan and are printed, while the state makes the command fail.
  plan.zipError = forEachVktMember(files, path, names, planMember, read);
  if (plan.zipError != 0) plan.state = PlanFileState::containerDamaged;
}

// --- Printing -----------------------------------------------------------------

const char* stateText(PlanState state) {
  // These words appear both as "state" in the JSON and in the messages on err, so changing one
  // changes both outputs.
  switch (state) {
    case PlanState::planned:
      return "planned";
    case PlanState::cannotOpen:
      return "cannot-open";
    case PlanState::notArchive:
      return "not-archive";
    case PlanState::damaged:
      return "damaged";
    case PlanState::unreadable:
      return "unreadable";
  }
  return "";
}

// Gives the text at the end of a row. An identical replacement shows one size, since old and new
// are equal; deletions and entries that cannot be created have no detail.
std::string detailOf(const PlannedEntry& entry) {
  switch (entry.outcome) {
    case Outcome::create:
      return formatText(msg::kPlanBytes, static_cast<long long>(entry.bytes));
    case Outcome::replace:
      return entry.identical ? formatText(msg::kPlanIdentical, static_cast<long long>(entry.bytes))
                             : formatText(msg::kPlanDiffers, static_cast<long long>(entry.bytes),
                                          static_cast<long long>(entry.oldSize));
    case Outcome::keep:
    case Outcome::outside:
      return formatText(msg::kPlanReason, entry.reason.c_str());
    default:
      return "";
  }
}

void printArchive(const ArchivePlan& archive, const AddOnNames& names, std::ostream& out) {
  // The heading is printed whatever the archive's state, so an archive that could not be planned
  // still shows, with the entries it has, if there are any. The label needs no names to be shown,
  // while entry paths go through names.
  out << formatText(msg::kListArchive, AddOnNames::printableName(archive.label).c_str());
  for (const PlannedEntry& entry : archive.entries) {
    out << formatText(msg::kPlanRow, outcomeName(entry.outcome),
                      names.printable(entry.path).c_str(), detailOf(entry).c_str());
  }
}

void printTotals(const PlanTotals& totals, std::ostream& out) {
  auto count = [&totals](Outcome outcome) {
    return asCount(totals.counts[static_cast<std::size_t>(outcome)]);
  };
  // identical is a part of the replace count, not an outcome of its own: three replacements of
  // which one changes no byte print as 3 and 1.
  out << formatText(msg::kPlanTotals, count(Outcome::create), count(Outcome::replace),
                    asCount(totals.identical), count(Outcome::keep), count(Outcome::deleteFile),
                    count(Outcome::nothingToDelete), count(Outcome::outside),
                    count(Outcome::cannotCreate))
      << formatText(msg::kPlanSpace, static_cast<long long>(totals.bytesNeeded));
}

void writeEntryJson(JsonWriter& json, const PlannedEntry& entry, const AddOnNames& names,
                    std::optional<std::size_t> index) {
  // Keys that would carry no meaning are left out rather than written as empty or zero: a reader
  // must expect "reason", "size", "existingSize" and "identical" to be absent.
  json.beginObject();
  if (index) json.key("index").number(static_cast<std::int64_t>(*index));
  json.key("path").archiveText(entry.path, names);
  json.key("outcome").text(outcomeName(entry.outcome));
  if (!entry.reason.empty()) json.key("reason").text(entry.reason);
  if (entry.outcome == Outcome::create || entry.outcome == Outcome::replace) {
    json.key("size").number(entry.bytes);
  }
  if (entry.outcome == Outcome::replace) {
    json.key("existingSize").number(entry.oldSize);
    json.key("identical").boolean(entry.identical);
  }
  json.endObject();
}

void writePlanJson(JsonWriter& json, const std::string& path, const FilePlan& plan,
                   const AddOnNames& names, bool indexed) {
  // Runs on over all archives instead of starting again at each: archives of 2 and 3 entries are
  // numbered 0, 1 and then 2, 3, 4.
  std::size_t index = 0;
  json.beginObject();
  json.key("file").text(path);
  json.key("kind").text(plan.container ? "container" : "archive");
  json.key("archives").beginArray();
  for (const ArchivePlan& archive : plan.archives) {
    json.beginObject();
    json.key("name").text(archive.label);
    if (!archive.member.empty()) json.key("member").text(archive.member);
    json.key("state").text(stateText(archive.state));
    json.key("entries").beginArray();
    for (const PlannedEntry& entry : archive.entries) {
      writeEntryJson(json, entry, names,
                     indexed ? std::optional<std::size_t>(index) : std::nullopt);
      ++index;
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("totals").beginObject();
  // The bound has to match both PlanTotals::counts and the enumerators of Outcome, so a new
  // outcome needs this loop, the array and outcomeName changed together. For i = 3 the cast gives
  // deleteFile, and the key is "delete".
  for (std::size_t i = 0; i < 7; ++i) {
    json.key(outcomeName(static_cast<Outcome>(i)))
        .number(static_cast<std::int64_t>(plan.totals.counts[i]));
  }
  json.key("identical").number(static_cast<std::int64_t>(plan.totals.identical));
  // Written last in "totals": the property test looks for this number with the closing brace right
  // after it, so a key added behind it would make that test fail.
  json.key("bytesNeeded").number(plan.totals.bytesNeeded);
  json.endObject();
  json.endObject();
}

// Reports what keeps the file from being planned whole; gives false when
// nothing can be planned.
bool reportFileProblems(const std::string& path, const FilePlan& plan, std::ostream& err) {
  const std::string shown = escapeControlBytes(path);
  switch (plan.state) {
    case PlanFileState::cannotOpen: {
      // Opened only for cannotOpenText, which is given the path as typed and not the escaped form
      // used by the other messages.
      const std::unique_ptr<platform::FileSystem> here = platform::openFileSystem(".");
      reportError(kCommand, cannotOpenText(*here, path), err, kFailure);
      return false;
    }
    case PlanFileState::notRecognised:
      reportError(kCommand, formatText(msg::kNotRecognised, shown.c_str()), err, kFailure);
      return false;
    case PlanFileState::containerDamaged:
      reportError(kCommand,
                  formatText(msg::kContainerDamaged, shown.c_str(), zipProblemText(plan.zipError)),
                  err, kFailure);
      // Goes on instead of giving false, so that the members that were planned are still printed.
      // The command fails all the same, through plannedWhole.
      break;
    case PlanFileState::planned:
      break;
  }
  for (const ArchivePlan& archive : plan.archives) {
    if (archive.state == PlanState::planned) continue;
    reportError(kCommand,
                formatText(msg::kPlanNotPlanned, AddOnNames::printableName(archive.label).c_str(),
                           stateText(archive.state)),
                err, kFailure);
  }
  return true;
}

// True only for a container read to its end without a planned member; a damaged one with none is a
// failure and not merely empty.
bool holdsNoArchive(const FilePlan& plan) {
  return plan.container && plan.archives.empty() && plan.state == PlanFileState::planned;
}

// Looks at states and not at outcomes: an archive with entries that cannot be created still counts
// as planned whole. So does an empty container, which runPlanWith therefore checks for separately.
bool plannedWhole(const FilePlan& plan) {
  if (plan.state != PlanFileState::planned) return false;
  for (const ArchivePlan& archive : plan.archives) {
    if (archive.state != PlanState::planned) return false;
  }
  return true;
}

}  // namespace

std::string planJson(const std::string& path, const FilePlan& plan, const AddOnNames& names,
                     bool indexed) {
  JsonWriter json;
  writePlanJson(json, path, plan, names, indexed);
  return json.str();
}

// The names are used in text rows, as "outcome" values and as the keys of "totals", so they are
// part of the JSON format.
const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::create:
      return "create";
    case Outcome::replace:
      return "replace";
    case Outcome::keep:
      return "keep";
    case Outcome::deleteFile:
      return "delete";
    case Outcome::nothingToDelete:
      return "nothing-to-delete";
    case Outcome::outside:
      return "outside";
    case Outcome::cannotCreate:
      return "cannot-create";
  }
  return "";
}

namespace {

// files is what an install is given; looking lies inside it.
FilePlan planThrough(const std::string& path, platform::FileSystem& files,
                     LookingFileSystem& looking, const AddOnNames& names) {
  FilePlan plan;
  // The install makes the journal's folder before it installs anything.
  looking.assumeFolder(kJournalFolderName);
  // Comes after the folder is assumed, so that nothing learnt about names before that is relied on
  // while planning.
  files.forgetNamesLearnt();
  switch (recogniseFile(files, path)) {
    // Both early returns leave the archives empty and the totals at zero; only the state tells
    // why.
    case FileKindFound::missing:
      plan.state = PlanFileState::cannotOpen;
      return plan;
    case FileKindFound::notRecognised:
      plan.state = PlanFileState::notRecognised;
      return plan;
    case FileKindFound::container:
      planContainer(path, files, looking, names, plan);
      break;
    case FileKindFound::archive: {
      ArchivePlan archive;
      archive.label = path;
      PlanRecorder recorder(looking, archive);
      installArchive(path, files, recorder, names);
      plan.archives.push_back(std::move(archive));
      break;
    }
  }
  // Summed only once all archives are finished, because planContainer may clear the entries of a
  // member after it was planned; counting earlier would keep them in the totals.
  for (const ArchivePlan& archive : plan.archives) addToTotals(archive, plan.totals);
  return plan;
}

using Planner = std::function<FilePlan(const std::string& path)>;

// Holds what both command runners share; planOf hides how the file system was opened. It is called
// at most once, after the command line has been accepted.
int runPlanWith(const std::vector<std::string>& arguments, const Planner& planOf,
                const AddOnNames& names, std::ostream& out, std::ostream& err) {
  CommandLine line =
      parseCommandLine(kCommand, msg::kPlanUsage, arguments, planOptions(), out, err);
  // Without parsed options the status is already settled, and nothing is planned.
  if (!line.parsed) return line.status;
  if (line.parsed->operands.size() != 1) return reportBadUsage(kCommand, msg::kOneFile, err);
  const std::string& path = line.parsed->operands.front();
  const FilePlan plan = planOf(path);
  if (!reportFileProblems(path, plan, err)) return kFailure;
  if (line.parsed->has("json")) {
    out << planJson(path, plan, names, false) << '\n';
  } else {
    if (holdsNoArchive(plan)) out << formatText(msg::kNoArchives, escapeControlBytes(path).c_str());
    for (const ArchivePlan& archive : plan.archives) printArchive(archive, names, out);
    printTotals(plan.totals, out);
  }
  // The status is chosen after printing, so a failing command may still have given a partial plan.
  // An empty container gives kWarnings, also with --json, where no message is printed and the
  // archives array is just empty.
  if (!plannedWhole(plan)) return kFailure;
  return holdsNoArchive(plan) ? kWarnings : kSuccess;
}

}  // namespace

const std::vector<OptionRule>& planOptions() {
  static const std::vector<OptionRule> rules = {{"json", 0, false, false}};
  return rules;
}

FilePlan planFile(const std::string& path, platform::FileSystem& files, const AddOnNames& names) {
  // A new layer for each call, so one plan never sees the imagined changes of another. It serves
  // both as what the installer is given and as the layer asked about writes.
  LookingFileSystem looking(files);
  return planThrough(path, looking, looking, names);
}

int runPlanIn(const std::vector<std::string>& arguments, platform::FileSystem& files,
              std::ostream& out, std::ostream& err) {
  const AddOnNames names = addOnNamesIn(files);
  return runPlanWith(
      arguments, [&](const std::string& path) { return planFile(path, files, names); }, names, out,
      err);
}

FilePlan planInWorkingFolder(const std::string& path) {
  LookingStack stack = openLookingFileSystem();
  // The stack is a local that outlives the call, and the temporary names last until the whole
  // expression is done; the plan is returned by value.
  return planThrough(path, *stack.files, *stack.looking, addOnNamesIn(*stack.files));
}

int runPlan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Names are found and decoded as an install finds and decodes them, and
  // the looking layer sees them as the disk would be given them.
  LookingStack stack = openLookingFileSystem();
  const AddOnNames names = addOnNamesIn(*stack.files);
  const bool inGameFolder = isInGameFolder(*stack.files);
  // The lambda borrows the stack and the names, which live until the command ends. Its warning
  // therefore comes only after the arguments were accepted, and does not change the exit status.
  return runPlanWith(
      arguments,
      [&](const std::string& path) {
        // Planned all the same: the plan tells what would happen in a game folder.
        if (!inGameFolder) err << msg::kPlanNotInGameFolder;
        return planThrough(path, *stack.files, *stack.looking, names);
      },
      names, out, err);
}

}  // namespace vived::vkt
