/*
 * Runs the journal commands: each run function reads its arguments into a Request, asks the
 * journal or a view for the answer, and turns that into text or JSON and an exit status.
 * readRequest comes first in each and may end the command; once it lets a command go on, an ID the
 * command takes is known to parse. History, conflicts, verify, show and a dry run of undo take no
 * lock here, while a real undo and a forget open the journal, then take the writer lock, then make
 * their changes. Results go to out and errors to err. The game folder check is the one piece of
 * state that lasts between calls.
 */
#include "vkt/journal_commands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "common/text.h"
#include "journal/journal.h"
#include "journal/messages.h"
#include "journal/views.h"
#include "journal/writer_lock.h"
#include "vkt/command.h"
#include "vkt/journal_messages.h"

namespace vived::vkt {
namespace {

using namespace journal;
namespace msg = journal_command_messages;

// The commands' exit statuses.
constexpr int kExitDone = 0;
// The command ran, but undo or forget left something behind, or verify found a file that is not as
// installed.
constexpr int kExitKept = 1;
// Covers more than a mistyped command line: an unreadable journal, an unknown ID, a failed game
// folder check and a lock that is held end with it too, so a script can tell them apart only by
// the text on err.
constexpr int kExitUsage = 2;

// What a command line asked for.
struct Request {
  // Set by a --force that names no path. It can be set together with forcePaths, and both are
  // handed to the undo.
  bool force = false;
  bool noWait = false;
  bool json = false;
  bool dryRun = false;
  bool deleteChanged = false;
  bool all = false;
  std::set<std::string> forcePaths;  // --force=PATH
  // The ID as it was typed, kept for the messages. It is set only for a command that takes one,
  // and readRequest has checked by then that parseId accepts it.
  std::optional<std::string> id;
};

// The options, each repeatable as it always was. A command's list keeps
// this order, which is the order a misspelt option is matched in.
const OptionRule kForce{"force", 0, false, true, true};
const OptionRule kJson{"json", 0, false, true};
const OptionRule kDryRun{"dry-run", 0, false, true};
const OptionRule kNoWait{"no-wait", 0, false, true};
const OptionRule kAll{"all", 0, false, true};
const OptionRule kDeleteChanged{"delete-changed", 0, false, true};

// What a command takes: its options, and whether an installation ID.
struct Takes {
  std::vector<OptionRule> options;
  // True asks for exactly one operand, false allows none; usageProblem enforces both.
  bool id = false;
};

// One function serves all the commands: an option that a command does not list cannot have been
// parsed for it, so its field stays false. Call it only with a command line that usageProblem has
// passed.
Request requestOf(const ParsedArguments& parsed, const Takes& takes) {
  Request request;
  for (const std::string& value : parsed.values(kForce.name)) {
    // Each --force is judged by its own value, so "--force --force=a.txt" sets force and also puts
    // a.txt in forcePaths. A path given twice is held once, as forcePaths is a set. The casts to
    // void give both arms of the conditional the same type.
    value.empty() ? void(request.force = true) : void(request.forcePaths.insert(value));
  }
  request.noWait = parsed.has(kNoWait.name);
  request.json = parsed.has(kJson.name);
  request.dryRun = parsed.has(kDryRun.name);
  request.deleteChanged = parsed.has(kDeleteChanged.name);
  request.all = parsed.has(kAll.name);
  if (takes.id && !parsed.operands.empty()) request.id = parsed.operands.front();
  return request;
}

// "--help" or "-h" among the options.
bool asksForHelp(const std::vector<std::string>& arguments) {
  // Looks at the raw arguments before they are parsed, so help is given even when another option
  // is wrong. A "--" ends the search: in "show -- --help" the last word is an operand.
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

// Reads a positive decimal number, digits only: a sign, a space or any other character gives none.
// Leading zeros are accepted, so "007" is 7.
std::optional<std::int64_t> parseId(const std::string& text) {
  // Eighteen digits reach at most 999999999999999999, which fits in 64 signed bits, so the
  // multiplication below cannot overflow and needs no check of its own.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Zero is turned down in any spelling, "000" included.
  if (value <= 0) return std::nullopt;
  return value;
}

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC", by the civil calendar.
std::string utcTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 second, days
  // is 0 and rest is -1; this makes them -1 and 86399, which prints as 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves the start of the count from 1 January 1970 to 1 March of year 0. With years that begin
  // in March the leap day comes last, so it shifts no other month. 2000-02-29 is day 11016 and
  // becomes 730484 here.
  days += 719468;
  // The calendar repeats every 400 years, which are 146097 days. Subtracting 146096 first makes
  // the division round down for negative days, so dayOfEra is always from 0 to 146096. Day 730484
  // is in era 4, as its last day, 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. For day 146096 that is 146096 - 100 + 4 - 1 =
  // 145999, which gives year 399; without the last term it would come to 146000 and give year 400,
  // one past the end of the era.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  // Days since 1 March, from 0 to 365. In the example 146096 - (145635 + 99 - 3) is 365, a value
  // that only a leap year reaches.
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months are counted from March as 0. Five months from March on have 153 days together, and this
  // division follows their pattern of 31 and 30 days: day 365 gives 1827 / 153 = 11, which is
  // February.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  // Subtracts the days before the month. For month index 11 these are 1685 / 5 = 337, so day 365
  // becomes 365 - 337 + 1 = 29.
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 399 + 4 * 400 + 1 = 2000.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return formatText("%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                    static_cast<long long>(month), static_cast<long long>(day),
                    static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                    static_cast<long long>(rest % 60));
}

// The switch has no default, which lets a compiler warn when a state is added to the enum without
// a text here. The return after it is reached only by a value that is none of the listed states.
const char* stateText(InstallationState state) {
  switch (state) {
    case InstallationState::interrupted:
      return msg::kStateInterrupted;
    case InstallationState::inPlace:
      return msg::kStateInPlace;
    case InstallationState::undoing:
      return msg::kStateUndoing;
    case InstallationState::undone:
      return msg::kStateUndone;
    case InstallationState::partlyUndone:
      return msg::kStatePartlyUndone;
    case InstallationState::journalFailed:
      return msg::kStateJournalFailed;
  }
  return msg::kStateInPlace;
}

// Used for verify, show and conflicts alike, so a changed wording shows in all three. A value
// outside the listed states reads as unknown.
const char* fileStateText(FileState state) {
  switch (state) {
    case FileState::unchanged:
      return msg::kAsInstalled;
    case FileState::changed:
      return msg::kChanged;
    case FileState::missing:
      return msg::kMissing;
    case FileState::unknown:
      return msg::kUnknown;
    case FileState::backupMissing:
      return msg::kBackupMissing;
    case FileState::refused:
      return msg::kRefusedState;
  }
  return msg::kUnknown;
}

// Paths and archive names pass through here on their way into text messages. The JSON is printed
// as it was built and does not.
std::string shown(const std::string& path) {
  return escapeControlBytes(path);
}

// Opens the journal for a command; none with the status to end with when
// there is no journal or it cannot be read. A missing journal is an empty
// one for history and verify.
std::unique_ptr<Journal> openJournal(const char* command, std::ostream& err, bool& unreadable) {
  std::string problem;
  std::unique_ptr<Journal> journal = Journal::openExisting(problem);
  // A null journal has two meanings: with a problem text it could not be read, without one there
  // is none. Callers therefore test unreadable first and the pointer second; the error has been
  // printed by then only in the first case.
  unreadable = !journal && !problem.empty();
  if (unreadable) err << formatText(msg::kJournalUnreadable, command, problem.c_str());
  return journal;
}

// Null until setGameFolderCheck is called, and readRequest then does without the check.
GameFolderCheck gameFolderCheck = nullptr;

// The operand after the ID (or any, for a command without one), as the
// line that tells it; none when there is none.
std::optional<std::string> operandTooMany(const char* command, const ParseResult& parsed,
                                          const Takes& takes) {
  // Both the number of operands allowed and the index of the first one too many. For "show 3 4" it
  // is 1, so "4" is told; for "history x" it is 0, so "x" is told.
  const std::size_t taken = takes.id ? 1 : 0;
  // A command line that did not parse has no operands to count and gives none, which leaves the
  // parser's own error to be told.
  if (!parsed.parsed || parsed.parsed->operands.size() <= taken) return std::nullopt;
  return formatText(msg::kUnexpectedArgument, command,
                    shown(parsed.parsed->operands[taken]).c_str());
}

// What is wrong with a command line that vkt's rules read, as the line that
// tells it; none when nothing is. The first wrong argument is told: an
// operand too many before a wrong option, else the option.
std::optional<std::string> usageProblem(const char* command, const Takes& takes,
                                        const std::vector<std::string>& args,
                                        const ParseResult& parsed) {
  if (!parsed.parsed) {
    // Parses again just the arguments ahead of the wrong one, to see whether an operand too many
    // came first. For "history x --bogus" that is "x", which is told instead of the option; for
    // "history --bogus x" nothing comes before, so the option is told.
    const std::vector<std::string> before(
        args.begin(), args.begin() + static_cast<std::ptrdiff_t>(parsed.wrongAt));
    const std::optional<std::string> extra =
        operandTooMany(command, parseArguments(before, takes.options, false), takes);
    return extra ? *extra : formatText(msg::kCommandError, command, parsed.error.c_str());
  }
  if (std::optional<std::string> extra = operandTooMany(command, parsed, takes)) return extra;
  const std::vector<std::string>& operands = parsed.parsed->operands;
  if (takes.id && operands.empty()) return formatText(msg::kIdNeeded, command);
  // This check is what lets the commands take the value of parseId later without testing it again.
  // It comes after the empty check because front needs an operand.
  if (takes.id && !parseId(operands.front())) {
    return formatText(msg::kNotAnId, command, shown(operands.front()).c_str());
  }
  return std::nullopt;
}

// Reads a command line by vkt's rules, with the usage checks every journal
// command shares, and the game folder; the status when the command ends
// here. Unlike the other commands, these answer --help before anything else
// is checked and take no --version.
std::optional<int> readRequest(const char* command, const char* usage, const Takes& takes,
                               const std::vector<std::string>& args, Request& request,
                               std::ostream& out, std::ostream& err) {
  // Help goes to out with status 0, and works outside a game folder because the folder is checked
  // further down.
  if (asksForHelp(args)) {
    out << usage;
    return kExitDone;
  }
  const ParseResult parsed = parseArguments(args, takes.options, false);
  // Any failed parse is reported as a problem here, so parsed.parsed holds a value on the lines
  // that follow.
  if (const std::optional<std::string> problem = usageProblem(command, takes, args, parsed)) {
    err << *problem << formatText(msg::kTryHelp, command);
    return kExitUsage;
  }
  // Comes after the usage checks, so a wrong command line is told as such in any folder. A text
  // from the check is the reason to stop; none means go on.
  if (const std::optional<std::string> notGameFolder =
          gameFolderCheck ? gameFolderCheck() : std::nullopt) {
    err << formatText(msg::kCommandError, command, notGameFolder->c_str());
    return kExitUsage;
  }
  // The request is filled only on this path. When a status is returned it still has its defaults
  // and must not be used.
  request = requestOf(*parsed.parsed, takes);
  return std::nullopt;
}

// The writer lock for a command that changes the folder; false when the
// command ends here (another program holds it and the request does not wait,
// or the lock is a link or no plain file and would keep nobody out).
bool lockFolder(const char* command, const Request& request,
                std::unique_ptr<platform::FileLock>& lock, std::ostream& err) {
  platform::LockOutcome outcome = platform::LockOutcome::failed;
  // The lock is handed to the caller's variable, which has to keep it until the last change to the
  // folder is made.
  lock = takeWriterLock(err, request.noWait ? Waiting::noWait : Waiting::wait, outcome);
  if (outcome == platform::LockOutcome::refused) {
    err << formatText(msg::kJournalUnreadable, command,
                      formatText(vived::journal_messages::kNotPlainFile, kLockFile).c_str());
  }
  // Only busy and refused end the command. With any other outcome, failed among them, it goes on.
  return outcome != platform::LockOutcome::busy && outcome != platform::LockOutcome::refused;
}

// Each step as done, or with would, as a dry run would do it.
void printUndoEvent(const UndoEvent& event, std::ostream& out, bool would = false) {
  const std::string path = shown(event.path);
  // Points into the event, so it is valid only while the event lives, which is enough for the
  // messages below.
  const char* backup = event.backup.c_str();
  switch (event.step) {
    case UndoStep::removed:
      out << formatText(would ? msg::kWouldRemove : msg::kRemoved, path.c_str());
      break;
    case UndoStep::restored:
      out << formatText(would ? msg::kWouldRestore : msg::kRestored, path.c_str());
      break;
    case UndoStep::handedOver:
      out << formatText(would ? msg::kWouldHandOver : msg::kHandedOver, path.c_str(),
                        static_cast<long long>(event.installation));
      break;
    // With no backup named, the message tells the path alone.
    case UndoStep::keptChanged:
      out << (event.backup.empty()
                  ? formatText(would ? msg::kWouldKeepChanged : msg::kKeptChanged, path.c_str())
                  : formatText(
                        would ? msg::kWouldKeepChangedWithBackup : msg::kKeptChangedWithBackup,
                        path.c_str(), backup));
      break;
    case UndoStep::forced:
      out << formatText(would ? msg::kWouldForceRestore : msg::kForcedRestore, path.c_str(),
                        backup);
      break;
    case UndoStep::forcedRemoval:
      out << formatText(would ? msg::kWouldForceRemoval : msg::kForcedRemoval, path.c_str(),
                        backup);
      break;
    case UndoStep::removedFolder:
      out << formatText(would ? msg::kWouldRemoveFolder : msg::kRemovedFolder, path.c_str());
      break;
    case UndoStep::failed:
      out << formatText(would ? msg::kWouldFailRestore : msg::kRestoreFailed, path.c_str(), backup);
      break;
    case UndoStep::backupGone:
      out << formatText(would ? msg::kWouldMissBackup : msg::kBackupGone, path.c_str(), backup);
      break;
    case UndoStep::removeFailed:
      out << formatText(would ? msg::kWouldFailRemove : msg::kRemoveFailed, path.c_str(), backup);
      break;
    case UndoStep::refused:
      // A backup text selects the message about a link, which is worded the same for a dry run and
      // a real one.
      out << (event.backup.empty()
                  ? formatText(would ? msg::kWouldPassOver : msg::kRefusedPath, path.c_str())
                  : formatText(msg::kRefusedLink, path.c_str(), event.backup.c_str()));
      break;
    case UndoStep::unrecorded:
      // An event without a backup is told by its installation number, one with a backup by the
      // path of that backup.
      out << (event.backup.empty()
                  ? formatText(msg::kUnrecordedWrites, static_cast<long long>(event.installation))
                  : formatText(would ? msg::kWouldMissUnrecorded : msg::kUnrecordedBackup,
                               shown(event.backup).c_str()));
      break;
    case UndoStep::unnameable:
      out << formatText(msg::kUnnameablePath, path.c_str());
      break;
  }
}

// Reads a list from the journal for a command; a missing journal gives an
// empty one. None, told on err, when the journal cannot be read.
template <typename Item>
std::optional<std::vector<Item>> readList(const char* command, std::ostream& err,
                                          std::optional<std::vector<Item>> (Journal::*read)()) {
  // The journal lives only inside this call, and the list is returned by value, so the commands
  // that use it hold no open journal while they print.
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal(command, err, unreadable);
  if (unreadable) return std::nullopt;
  // The caller cannot tell a missing journal from one with no entries, and prints the same text
  // for both.
  if (!journal) return std::vector<Item>{};
  // The inner parentheses are needed because a call binds tighter than the member pointer
  // operator, and unique_ptr has no such operator of its own, hence the dereference.
  auto list = ((*journal).*read)();
  if (!list) err << formatText(msg::kJournalUnreadable, command, journal->databaseError().c_str());
  return list;
}

// Prints a view's JSON; the status to end with.
int printView(const char* command, const View& view, std::ostream& out, std::ostream& err,
              const std::string& id = std::string()) {
  // The ID is used only in the notFound message, so commands that take none leave it empty. JSON
  // is printed only for ok; otherwise out gets nothing.
  switch (view.status) {
    case ViewStatus::ok:
      out << view.json << '\n';
      return kExitDone;
    case ViewStatus::notFound:
      err << formatText(msg::kNoSuchInstallation, command, id.c_str());
      return kExitUsage;
    case ViewStatus::unreadable:
      break;
  }
  err << formatText(msg::kJournalUnreadable, command, shown(view.problem).c_str());
  return kExitUsage;
}

// The status an undo's report ends with, --json or not.
int undoStatus(const UndoReport& report) {
  // A journal failure gives 2 even if some files were already put back. An undo that finished
  // gives 1 when it kept anything and 0 otherwise.
  switch (report.result) {
    case UndoResult::notFound:
    case UndoResult::journalFailed:
    case UndoResult::journalUnreadable:
      return kExitUsage;
    case UndoResult::alreadyUndone:
      return kExitDone;
    case UndoResult::done:
      break;
  }
  return report.keptSomething() ? kExitKept : kExitDone;
}

// When the ID is unknown or the journal is unreadable, only err is written. After a journal
// failure both are: the JSON tells which steps were taken, and err the reason. The journal passed
// in must be the one the undo ran on, since the error text is read from it.
int printUndoJson(std::int64_t id, const UndoReport& report, Journal& journal, std::ostream& out,
                  std::ostream& err) {
  if (report.result == UndoResult::notFound) {
    err << formatText(msg::kNoSuchInstallation, "undo", std::to_string(id).c_str());
    return kExitUsage;
  }
  if (report.result == UndoResult::journalUnreadable) {
    err << formatText(msg::kJournalUnreadable, "undo", shown(report.problem).c_str());
    return kExitUsage;
  }
  out << undoJson(id, report) << '\n';
  if (report.result == UndoResult::journalFailed) {
    err << formatText(msg::kJournalFailed, "undo", journal.databaseError().c_str());
  }
  return undoStatus(report);
}

// Leaves dryRun at its default; previewUndo sets it on the result. Sharing this keeps the force
// options the same for a preview and a real undo.
UndoOptions undoOptions(const Request& request) {
  UndoOptions options;
  options.forceAll = request.force;
  options.forcePaths = request.forcePaths;
  return options;
}

// vkt undo --dry-run: the undo's own decisions, nothing changed, no lock.
int previewUndo(const Request& request, std::int64_t id, std::ostream& out, std::ostream& err) {
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("undo", err, unreadable);
  if (unreadable) return kExitUsage;
  if (!journal) {
    err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
    return kExitUsage;
  }
  UndoOptions options = undoOptions(request);
  options.dryRun = true;
  const UndoReport report = journal->undo(id, options);
  if (request.json) return printUndoJson(id, report, *journal, out, err);
  switch (report.result) {
    case UndoResult::notFound:
      err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
      return kExitUsage;
    case UndoResult::journalUnreadable:
      err << formatText(msg::kJournalUnreadable, "undo", shown(report.problem).c_str());
      return kExitUsage;
    case UndoResult::alreadyUndone:
      out << formatText(msg::kAlreadyUndone, static_cast<long long>(id));
      return kExitDone;
    default:
      break;
  }
  // With no steps to list, this one line replaces the heading and the status is 0.
  if (report.events.empty()) {
    out << formatText(msg::kDryRunNothing, static_cast<long long>(id));
    return kExitDone;
  }
  out << formatText(msg::kDryRunHead, static_cast<long long>(id));
  for (const UndoEvent& event : report.events) printUndoEvent(event, out, true);
  // The same rule as for a real undo, so a script can learn from the preview: one file that would
  // be kept gives status 1.
  return undoStatus(report);
}

const char* outcomeText(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::created:
      return msg::kOutcomeCreated;
    case FileOutcome::replaced:
      return msg::kOutcomeReplaced;
    case FileOutcome::deleted:
      return msg::kOutcomeDeleted;
    case FileOutcome::kept:
      return msg::kOutcomeKept;
    case FileOutcome::skipped:
      return msg::kOutcomeSkipped;
    case FileOutcome::refused:
      return msg::kOutcomeRefused;
  }
  return msg::kOutcomeCreated;
}

// What became of an installed file since, in a few words; empty for an
// entry that changed nothing.
std::string sinceText(const InstalledFile& file) {
  // The order decides when several facts hold. Undone comes first, then a later installation, then
  // the state on disk. A file written again by installation 7 is told as that, even if its verify
  // state is also set.
  if (file.undo == ChangeUndo::undone) return msg::kFileUndone;
  if (file.overwrittenBy != 0) {
    return formatText(msg::kFileWrittenSince, static_cast<long long>(file.overwrittenBy));
  }
  if (file.verify) return fileStateText(*file.verify);
  // Reached only without a verify state, so a file kept by an undo is told by its state when that
  // is known.
  return file.undo == ChangeUndo::kept ? msg::kFileKeptByUndo : "";
}

void printDetail(const InstallationDetail& detail, std::ostream& out) {
  const InstallationSummary& summary = detail.record.summary;
  out << formatText(msg::kShowHeader, static_cast<long long>(summary.id),
                    shown(summary.archive).c_str(), utcTime(summary.time).c_str(),
                    stateText(summary.state));
  for (const InstalledFile& file : detail.files) {
    out << formatText(msg::kShowRow, outcomeText(file.outcome), sinceText(file).c_str(),
                      shown(file.path).c_str());
  }
  // The footer's number is totalFiles and not the number of rows printed above it. One file has a
  // text of its own, with no number to fill in.
  out << (detail.totalFiles == 1
              ? std::string(msg::kShowFooterOne)
              : formatText(msg::kShowFooter, static_cast<long long>(detail.totalFiles)));
}

// Prints one line for the file, then one for each writer in the order the list has them. The three
// writer messages take the same arguments in the same order, so a change to one format has to keep
// to that.
void printConflict(const Conflict& conflict, std::ostream& out) {
  out << formatText(msg::kConflictPath, shown(conflict.path).c_str(),
                    static_cast<long long>(conflict.current), fileStateText(conflict.state));
  for (const ConflictWriter& writer : conflict.writers) {
    const auto id = static_cast<long long>(writer.installation);
    const auto then = static_cast<long long>(writer.then);
    const std::string file = shown(writer.archive);
    switch (writer.undo) {
      case ConflictUndo::handOver:
        out << formatText(msg::kConflictHandOver, id, file.c_str(), then);
        break;
      case ConflictUndo::restore:
        out << formatText(msg::kConflictRestore, id, file.c_str(), then);
        break;
      case ConflictUndo::keep:
        out << formatText(msg::kConflictKeep, id, file.c_str(), then);
        break;
    }
  }
}

}  // namespace

// Call this before a run function, as the check is read on each command. Passing null turns it
// off. The pointer is a plain global without locking, so it must not be set while a command runs
// on another thread.
void setGameFolderCheck(GameFolderCheck check) {
  gameFolderCheck = check;
}

int runShow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kJson}, true};
  Request request;
  if (auto status = readRequest("show", msg::kShowUsage, takes, args, request, out, err)) {
    return *status;
  }
  const std::int64_t id = *parseId(*request.id);
  // Leaves before a journal is opened here, because the view does its own reading and reports its
  // own problems.
  if (request.json) return printView("show", installationView(id), out, err, *request.id);
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("show", err, unreadable);
  if (unreadable) return kExitUsage;
  bool found = false;
  // Without a journal this gives an empty detail and found stays false, so the command ends as an
  // unknown ID. A detail with no value can come only from an open journal, which is why the next
  // branch may use the pointer.
  const auto detail = journal ? journal->detail(id, 0, -1, found) : InstallationDetail{};
  if (!detail) {
    err << formatText(msg::kJournalUnreadable, "show", journal->databaseError().c_str());
    return kExitUsage;
  }
  // Tested after the read error, so a journal that fails to read is not mistaken for one that
  // lacks the ID.
  if (!found) {
    err << formatText(msg::kNoSuchInstallation, "show", request.id->c_str());
    return kExitUsage;
  }
  printDetail(*detail, out);
  return kExitDone;
}

int runConflicts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kJson}};
  Request request;
  if (auto status =
          readRequest("conflicts", msg::kConflictsUsage, takes, args, request, out, err)) {
    return *status;
  }
  if (request.json) return printView("conflicts", conflictsView(), out, err);
  const auto conflicts = readList("conflicts", err, &Journal::conflicts);
  if (!conflicts) return kExitUsage;
  // Also the answer when there is no journal at all; having no conflicts is a success with status
  // 0.
  if (conflicts->empty()) {
    out << msg::kNoConflicts;
    return kExitDone;
  }
  for (const Conflict& conflict : *conflicts) printConflict(conflict, out);
  out << formatText(msg::kConflictsSummary, static_cast<long long>(conflicts->size()));
  return kExitDone;
}

int runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kJson}};
  Request request;
  if (auto status = readRequest("history", msg::kHistoryUsage, takes, args, request, out, err)) {
    return *status;
  }
  if (request.json) return printView("history", historyView(), out, err);
  const auto summaries = readList("history", err, &Journal::history);
  if (!summaries) return kExitUsage;
  // Returns before the header is printed, so an empty history is one line and not a table without
  // rows.
  if (summaries->empty()) {
    out << msg::kNoInstallations;
    return kExitDone;
  }
  out << msg::kHistoryHeader;
  for (const InstallationSummary& summary : *summaries) {
    out << formatText(msg::kHistoryRow, static_cast<long long>(summary.id),
                      utcTime(summary.time).c_str(), summary.created, summary.replaced,
                      summary.deleted, stateText(summary.state), shown(summary.archive).c_str());
  }
  out << msg::kHistoryFooter;
  return kExitDone;
}

int runUndo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kForce, kJson, kDryRun, kNoWait}, true};
  Request request;
  if (auto status = readRequest("undo", msg::kUndoUsage, takes, args, request, out, err)) {
    return *status;
  }
  const std::int64_t id = *parseId(*request.id);
  // Leaves before the lock is taken, so --no-wait has no effect together with --dry-run.
  if (request.dryRun) return previewUndo(request, id, out, err);
  // Opened first, so that a journal that cannot be used is refused before
  // anything is made beside it; read only once the lock is held.
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("undo", err, unreadable);
  if (unreadable) return kExitUsage;
  // Without a journal no ID can be known, so the command ends here and never asks for the lock.
  if (!journal) {
    err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
    return kExitUsage;
  }
  // Stays in scope to the end of the function, so the lock is held through the undo and the
  // printing of its report.
  std::unique_ptr<platform::FileLock> lock;
  if (!lockFolder("undo", request, lock, err)) return kExitUsage;
  // What a killed installation noted ahead is undone with the rest.
  journal->recoverAhead();
  const UndoReport report = journal->undo(id, undoOptions(request));
  if (request.json) return printUndoJson(id, report, *journal, out, err);
  switch (report.result) {
    case UndoResult::notFound:
      err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
      return kExitUsage;
    case UndoResult::alreadyUndone:
      out << formatText(msg::kAlreadyUndone, static_cast<long long>(id));
      return kExitDone;
    case UndoResult::journalFailed:
      // The steps taken before the journal failed did happen, so they are listed ahead of the
      // error.
      for (const UndoEvent& event : report.events) printUndoEvent(event, out);
      err << formatText(msg::kJournalFailed, "undo", journal->databaseError().c_str());
      return kExitUsage;
    case UndoResult::journalUnreadable:
      err << formatText(msg::kJournalUnreadable, "undo", shown(report.problem).c_str());
      return kExitUsage;
    case UndoResult::done:
      break;
  }
  for (const UndoEvent& event : report.events) printUndoEvent(event, out);
  if (report.keptSomething()) {
    // The first message takes the ID twice and is used only when forcing would change the result.
    // Both end with the same status.
    out << (report.forceWouldHelp()
                ? formatText(msg::kPartlyUndone, static_cast<long long>(id),
                             static_cast<long long>(id))
                : formatText(msg::kPartlyUndoneNothingToForce, static_cast<long long>(id)));
    return kExitKept;
  }
  out << formatText(msg::kUndone, static_cast<long long>(id));
  return kExitDone;
}

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kJson, kAll}};
  Request request;
  if (auto status = readRequest("verify", msg::kVerifyUsage, takes, args, request, out, err)) {
    return *status;
  }
  // Read before the JSON branch, unlike in the other commands, because both forms of output are
  // made from this one list.
  const auto read = readList("verify", err, &Journal::verify);
  if (!read) return kExitUsage;
  const std::vector<VerifiedFile>& files = *read;
  if (request.json) {
    out << verifyJson(files) << '\n';
    // The status comes from changedCount here and from the local counter below, so the two must
    // agree on what counts as changed for --json to leave the status the same.
    return changedCount(files) == 0 ? kExitDone : kExitKept;
  }
  int same = 0;
  int changed = 0;
  // What still holds what was installed is counted, and listed with --all.
  for (const VerifiedFile& file : files) {
    // Missing, unknown, refused and backupMissing count as changed too. Of five files with three
    // unchanged, one changed and one missing, two rows are printed without --all, the summary gets
    // 3 and 2, and the status is 1.
    const bool unchanged = file.state == FileState::unchanged;
    if (request.all || !unchanged) {
      out << formatText(msg::kVerifyRow, fileStateText(file.state), shown(file.path).c_str(),
                        static_cast<long long>(file.installation));
    }
    (unchanged ? same : changed) += 1;
  }
  out << formatText(msg::kVerifySummary, same, changed);
  return changed == 0 ? kExitDone : kExitKept;
}

int runForget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Takes takes{{kNoWait, kDeleteChanged}, true};
  Request request;
  if (auto status = readRequest("forget", msg::kForgetUsage, takes, args, request, out, err)) {
    return *status;
  }
  const std::int64_t id = *parseId(*request.id);
  // Opened first, so that a journal that cannot be used is refused before
  // anything is made beside it; read only once the lock is held.
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("forget", err, unreadable);
  if (unreadable) return kExitUsage;
  std::unique_ptr<platform::FileLock> lock;
  // The lock is taken only when there is a journal to change. Without one the command goes on
  // unlocked to the notFound result below.
  if (journal && !lockFolder("forget", request, lock, err)) return kExitUsage;
  ForgetReport report;
  // Fills the report, whose lists are read only for forgotten and whose problem only for
  // unreadable.
  const ForgetResult result =
      journal ? journal->forget(id, &report, request.deleteChanged) : ForgetResult::notFound;
  switch (result) {
    case ForgetResult::forgotten:
      // Each pair is an installed file's path and what was kept for it. These lines do not set the
      // status: it is 1 only if report.kept has entries, so a changedKept entry with an empty kept
      // list still ends with 0.
      for (const auto& [path, kept] : report.changedKept) {
        out << formatText(msg::kForgetKeptChanged, shown(path).c_str(), shown(kept).c_str());
      }
      for (const std::string& kept : report.kept) {
        out << formatText(msg::kForgetKept, shown(kept).c_str());
      }
      if (!report.kept.empty()) {
        out << formatText(msg::kForgottenKeeping, static_cast<long long>(id));
        return kExitKept;
      }
      out << formatText(msg::kForgotten, static_cast<long long>(id));
      return kExitDone;
    case ForgetResult::unreadable:
      err << formatText(msg::kJournalUnreadable, "forget", shown(report.problem).c_str());
      return kExitUsage;
    case ForgetResult::notFound:
      err << formatText(msg::kNoSuchInstallation, "forget", request.id->c_str());
      return kExitUsage;
    // Leaves the switch for the message after it, which gives the ID and no reason.
    case ForgetResult::failed:
      break;
  }
  err << formatText(msg::kForgetFailed, static_cast<long long>(id));
  return kExitUsage;
}

}  // namespace vived::vkt
