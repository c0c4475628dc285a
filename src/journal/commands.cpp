/*
 * Turns the arguments of the history, undo, verify and forget subcommands into calls on the
 * journal, and the results into text and an exit status. Each run function goes the same way:
 * parse sorts the words, checkUsage may end the command, openJournal gives the journal, and a
 * switch or loop prints what came back. Undo and forget also take the writer lock between opening
 * the journal and working on it; history and verify only read and take none. The functions share
 * no state beyond what they pass each other, so what checkUsage has proved about a request holds
 * for the rest of that call.
 */
#include "journal/commands.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "common/text.h"
#include "journal/journal.h"
#include "journal/messages.h"
#include "journal/writer_lock.h"

namespace vived::journal {
namespace {

namespace msg = journal_messages;

// Lock and journal errors end with kUsage as well, and verify gives kKept when a file differs.
constexpr int kDone = 0;
constexpr int kKept = 1;
constexpr int kUsage = 2;

// What a command line asked for: the options it may take, at most one ID.
struct Request {
  bool help = false;
  bool force = false;
  bool noWait = false;
  // Kept as typed, so that messages can quote it; parseId turns it into a number later.
  std::optional<std::string> id;
  // Only the first such argument is kept, as one is enough to end the command.
  std::optional<std::string> unexpected;
};

// Never fails by itself: what does not fit is left in unexpected for checkUsage to judge. An
// option that the command does not take ends there too, so "history --force" reports --force.
Request parse(const std::vector<std::string>& args, bool takesId, bool takesForce) {
  Request request;
  bool optionsEnd = false;
  for (const std::string& arg : args) {
    if (!optionsEnd && arg == "--") {
      // Later words are no longer options, even with a leading dash: "undo -- -5" takes "-5" as
      // the ID, which parseId then refuses.
      optionsEnd = true;
    } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
      request.help = true;
    } else if (!optionsEnd && takesForce && arg == "--force") {
      request.force = true;
    } else if (!optionsEnd && takesId && arg == "--no-wait") {
      request.noWait = true;
    } else if (takesId && !request.id && (optionsEnd || arg.empty() || arg[0] != '-')) {
      // An empty argument counts as an ID, so that it is reported as not being one; testing for it
      // first also keeps arg[0] off an empty string. A second ID falls through: "undo 3 4" keeps 3
      // and reports 4.
      request.id = arg;
    } else if (!request.unexpected) {
      request.unexpected = arg;
    }
  }
  return request;
}

// Takes plain decimal digits above zero, with no sign or spaces. Leading zeros pass, so "007" is
// 7.
std::optional<std::int64_t> parseId(const std::string& text) {
  // Eighteen digits give at most 999999999999999999, which fits in 64 bits, so the multiplication
  // below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0) return std::nullopt;
  return value;
}

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC", by the civil calendar.
std::string utcTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a day borrowed: -1 gives day 0 and rest
  // -1, which become day -1 and 86399, or 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01 instead of 1970-01-01. With years that begin in March, the leap
  // day comes last and shifts no other month.
  days += 719468;
  // An era is 400 years, 146097 days. The subtraction makes negative days round down, so that
  // dayOfEra stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // The divisions take out the leap days. For 2000-02-29, 11016 days after 1970 began, days is
  // 730484, era 4 and dayOfEra 146096; yearOfEra is then 145999 / 365 = 399 and dayOfYear 365.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0. Day 365 gives 1827 / 153 = 11, then day 365 - 337 + 1 = 29 and
  // month 11 - 9 = 2.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the March year before, so they need one more: 399 + 1600 + 1 =
  // 2000.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return formatText("%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                    static_cast<long long>(month), static_cast<long long>(day),
                    static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                    static_cast<long long>(rest % 60));
}

// A value that matches no case still gets a text from the last return, so the result is never null
// and can go straight to formatText.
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

// Names may hold control bytes such as a line end; escaped, they cannot break up a row of output.
std::string shown(const std::string& path) {
  return escapeControlBytes(path);
}

// Opens the journal for a command; none with the status to end with when
// there is no journal or it cannot be read. A missing journal is an empty
// one for history and verify.
std::unique_ptr<Journal> openJournal(const char* command, std::ostream& err, bool& unreadable) {
  std::string problem;
  std::unique_ptr<Journal> journal = Journal::openExisting(problem);
  // A null journal alone does not tell the two cases apart: an empty problem means that there is
  // none, a filled one that opening it failed.
  unreadable = !journal && !problem.empty();
  if (unreadable) err << formatText(msg::kJournalUnreadable, command, problem.c_str());
  return journal;
}

// The usage checks every command shares; a status when the command ends here.
std::optional<int> checkUsage(const Request& request, const char* command, const char* usage,
                              bool takesId, std::ostream& out, std::ostream& err) {
  // Help comes before the checks, so "undo --help" needs no ID and ends with 0.
  if (request.help) {
    out << usage;
    return kDone;
  }
  // Reported before a missing ID, so a mistyped option is named rather than hidden behind the
  // request for an ID.
  if (request.unexpected) {
    err << formatText(msg::kUnexpectedArgument, command, request.unexpected->c_str()) << usage;
    return kUsage;
  }
  if (takesId && !request.id) {
    err << formatText(msg::kIdNeeded, command) << usage;
    return kUsage;
  }
  // Callers that pass takesId dereference the ID and its parsed value without a test; they may do
  // so only because this check has ended every other case.
  if (takesId && !parseId(*request.id)) {
    err << formatText(msg::kNotAnId, command, shown(*request.id).c_str());
    return kUsage;
  }
  return std::nullopt;
}

// The writer lock for a command that changes the folder; false when the
// command ends here (another program holds it and the request does not wait).
bool lockFolder(const Request& request, std::unique_ptr<platform::FileLock>& lock,
                std::ostream& err) {
  platform::LockOutcome outcome = platform::LockOutcome::failed;
  lock = takeWriterLock(err, request.noWait ? Waiting::noWait : Waiting::wait, outcome);
  // Only busy ends the command; any other outcome, failed included, lets it go on. The caller owns
  // the lock and must keep it for as long as it works on the folder.
  return outcome != platform::LockOutcome::busy;
}

void printUndoEvent(const UndoEvent& event, std::ostream& out) {
  const std::string path = shown(event.path);
  switch (event.step) {
    case UndoStep::removed:
      out << formatText(msg::kRemoved, path.c_str());
      break;
    case UndoStep::restored:
      out << formatText(msg::kRestored, path.c_str());
      break;
    case UndoStep::handedOver:
      out << formatText(msg::kHandedOver, path.c_str(), static_cast<long long>(event.installation));
      break;
    case UndoStep::keptChanged:
      // An event without a backup has no second path to name, so it gets the shorter message.
      out << (event.backup.empty()
                  ? formatText(msg::kKeptChanged, path.c_str())
                  : formatText(msg::kKeptChangedWithBackup, path.c_str(), event.backup.c_str()));
      break;
    case UndoStep::forced:
      out << formatText(msg::kForcedRestore, path.c_str(), event.backup.c_str());
      break;
    case UndoStep::forcedRemoval:
      out << formatText(msg::kForcedRemoval, path.c_str(), event.backup.c_str());
      break;
    case UndoStep::removedFolder:
      out << formatText(msg::kRemovedFolder, path.c_str());
      break;
    case UndoStep::failed:
      out << formatText(msg::kRestoreFailed, path.c_str(), event.backup.c_str());
      break;
    case UndoStep::backupGone:
      out << formatText(msg::kBackupGone, path.c_str(), event.backup.c_str());
      break;
    case UndoStep::removeFailed:
      out << formatText(msg::kRemoveFailed, path.c_str(), event.backup.c_str());
      break;
    case UndoStep::refused:
      out << formatText(msg::kRefusedPath, path.c_str());
      break;
    case UndoStep::unrecorded:
      // No change names this backup, so the message gives the backup itself and leaves the path
      // out.
      out << formatText(msg::kUnrecordedBackup, shown(event.backup).c_str());
      break;
  }
}

}  // namespace

int runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Request request = parse(args, false, false);
  if (auto status = checkUsage(request, "history", msg::kHistoryUsage, false, out, err)) {
    return *status;
  }
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("history", err, unreadable);
  if (unreadable) return kUsage;
  std::vector<InstallationSummary> summaries;
  // Without a journal the list stays empty, and the output and status are those of a journal with
  // no installations.
  if (journal) {
    auto read = journal->history();
    if (!read) {
      err << formatText(msg::kJournalUnreadable, "history", journal->databaseError().c_str());
      return kUsage;
    }
    summaries = std::move(*read);
  }
  if (summaries.empty()) {
    out << msg::kNoInstallations;
    return kDone;
  }
  out << msg::kHistoryHeader;
  for (const InstallationSummary& summary : summaries) {
    out << formatText(msg::kHistoryRow, static_cast<long long>(summary.id),
                      utcTime(summary.time).c_str(), summary.created, summary.replaced,
                      summary.deleted, stateText(summary.state), shown(summary.archive).c_str());
  }
  out << msg::kHistoryFooter;
  return kDone;
}

int runUndo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Request request = parse(args, true, true);
  if (auto status = checkUsage(request, "undo", msg::kUndoUsage, true, out, err)) return *status;
  // Both dereferences rely on checkUsage having returned no status.
  const std::int64_t id = *parseId(*request.id);
  // Opened first, so that a journal that cannot be used is refused before
  // anything is made beside it; read only once the lock is held.
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("undo", err, unreadable);
  if (unreadable) return kUsage;
  // Unlike history, undo asks for one installation, so a missing journal is an error here.
  // Returning now also means that no lock is taken.
  if (!journal) {
    err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
    return kUsage;
  }
  std::unique_ptr<platform::FileLock> lock;
  if (!lockFolder(request, lock, err)) return kUsage;
  // What a killed installation noted ahead is undone with the rest.
  journal->recoverAhead();
  const UndoReport report = journal->undo(id, request.force);
  switch (report.result) {
    case UndoResult::notFound:
      err << formatText(msg::kNoSuchInstallation, "undo", request.id->c_str());
      return kUsage;
    // Repeating an undo is no error: it says so and ends with 0.
    case UndoResult::alreadyUndone:
      out << formatText(msg::kAlreadyUndone, static_cast<long long>(id));
      return kDone;
    case UndoResult::journalFailed:
      // These steps were taken before the journal failed, so they are told although the command
      // ends with an error.
      for (const UndoEvent& event : report.events) printUndoEvent(event, out);
      err << formatText(msg::kJournalFailed, "undo", journal->databaseError().c_str());
      return kUsage;
    case UndoResult::journalUnreadable:
      err << formatText(msg::kJournalUnreadable, "undo", shown(report.problem).c_str());
      return kUsage;
    case UndoResult::done:
      break;
  }
  for (const UndoEvent& event : report.events) printUndoEvent(event, out);
  // Something was left as it was, so the status is 1. Force is suggested only where it would
  // change that; that message takes the ID twice, once for the installation and once for the
  // command to type.
  if (report.keptSomething()) {
    out << (report.forceWouldHelp()
                ? formatText(msg::kPartlyUndone, static_cast<long long>(id),
                             static_cast<long long>(id))
                : formatText(msg::kPartlyUndoneNothingToForce, static_cast<long long>(id)));
    return kKept;
  }
  out << formatText(msg::kUndone, static_cast<long long>(id));
  return kDone;
}

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Request request = parse(args, false, false);
  if (auto status = checkUsage(request, "verify", msg::kVerifyUsage, false, out, err)) {
    return *status;
  }
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("verify", err, unreadable);
  if (unreadable) return kUsage;
  std::vector<VerifiedFile> files;
  if (journal) {
    auto read = journal->verify();
    if (!read) {
      err << formatText(msg::kJournalUnreadable, "verify", journal->databaseError().c_str());
      return kUsage;
    }
    files = std::move(*read);
  }
  // Everything but unchanged counts as changed, including missing, unknown and refused files.
  // Three unchanged files and one missing give 3 and 1, and status 1; with no journal both stay 0
  // and the status is 0.
  int same = 0;
  int changed = 0;
  for (const VerifiedFile& file : files) {
    out << formatText(msg::kVerifyRow, fileStateText(file.state), shown(file.path).c_str(),
                      static_cast<long long>(file.installation));
    (file.state == FileState::unchanged ? same : changed) += 1;
  }
  out << formatText(msg::kVerifySummary, same, changed);
  return changed == 0 ? kDone : kKept;
}

int runForget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Request request = parse(args, true, false);
  if (auto status = checkUsage(request, "forget", msg::kForgetUsage, true, out, err)) {
    return *status;
  }
  const std::int64_t id = *parseId(*request.id);
  // Opened first, so that a journal that cannot be used is refused before
  // anything is made beside it; read only once the lock is held.
  bool unreadable = false;
  std::unique_ptr<Journal> journal = openJournal("forget", err, unreadable);
  if (unreadable) return kUsage;
  std::unique_ptr<platform::FileLock> lock;
  // Without a journal there is nothing to guard, so no lock is taken and the result below is
  // notFound.
  if (journal && !lockFolder(request, lock, err)) return kUsage;
  ForgetReport report;
  const ForgetResult result = journal ? journal->forget(id, &report) : ForgetResult::notFound;
  switch (result) {
    case ForgetResult::forgotten:
      for (const std::string& kept : report.kept) {
        out << formatText(msg::kForgetKept, shown(kept).c_str());
      }
      // The installation is forgotten all the same; status 1 tells that backups listed above
      // remain.
      if (!report.kept.empty()) {
        out << formatText(msg::kForgottenKeeping, static_cast<long long>(id));
        return kKept;
      }
      out << formatText(msg::kForgotten, static_cast<long long>(id));
      return kDone;
    case ForgetResult::unreadable:
      err << formatText(msg::kJournalUnreadable, "forget", shown(report.problem).c_str());
      return kUsage;
    case ForgetResult::notFound:
      err << formatText(msg::kNoSuchInstallation, "forget", request.id->c_str());
      return kUsage;
    // Leaves the switch for the message at the end, the one outcome that does.
    case ForgetResult::failed:
      break;
  }
  err << formatText(msg::kForgetFailed, static_cast<long long>(id));
  return kUsage;
}

}  // namespace vived::journal
