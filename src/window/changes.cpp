/*
 * Carries out installs, undos and forgets in the game folder. For an install, answersFor first
 * turns the choices made by plan index into answers by path; installAddOn then runs the installer
 * with a ChoiceReporter, which gives those answers, counts what became of the entries, moves the
 * progress on and writes the summary as JSON. Undo and forget try the writer lock and leave the
 * work to undoGroup and forgetGroup. No change waits for a lock that another program holds: it
 * ends at once with an error code.
 */
#include "window/changes.h"

#include <sstream>

#include "archive/installer.h"
#include "container/container.h"
#include "encoding/json.h"
#include "game/facts.h"
#include "journal/journal.h"
#include "journal/journaling_file_system.h"
#include "journal/views.h"
#include "vkt/command.h"
#include "vkt/members.h"
#include "window/installation_groups.h"
#include "window/messages.h"

namespace vived::window {
namespace {

namespace msg = messages;

JobOutcome failure(const char* error) {
  return {std::nullopt, error};
}

// Counts what the installer did to each entry, for the summary and the
// progress, and answers its replace questions from the page's choices.
class ChoiceReporter final : public InstallObserver, public ContainerObserver {
 public:
  // Copies the identical paths out of the plan, but keeps answers, files and progress by
  // reference, so these three must outlive the reporter.
  ChoiceReporter(const ReplaceAnswers& answers, const vkt::FilePlan& plan,
                 platform::FileSystem& files, JobProgress& progress)
      : answers_(answers), files_(files), progress_(progress) {
    for (const vkt::PlannedEntry* entry : planEntries(plan)) {
      if (entry->identical) identicalPaths_.push_back(entry->path);
    }
  }

  // Trouble with the archive as a whole belongs to no entry: it turns the status into a failure
  // and leaves the progress where it is.
  void cannotOpen(std::string_view) override { damaged_ = true; }
  void notAnArchive() override { damaged_ = true; }
  void archiveDamaged(std::string_view) override { damaged_ = true; }
  void description(std::string_view) override {}
  void outsideGameFolder(const EntryName& entry, bool) override { refuse(entry.path); }
  void reservedName(const EntryName& entry, bool) override { refuse(entry.path); }
  void inOwnFolder(const EntryName& entry, bool) override { refuse(entry.path); }
  void deleting(const EntryName& entry) override {
    // Looked up before the deletion, because afterwards a file that could not be removed and one
    // that was never there both come as removed == false.
    presentToDelete_ = files_.isPresentFile(std::string(entry.path));
  }
  void deleted(const EntryName& entry, bool removed) override {
    if (removed) {
      ++deleted_;
      step();
    } else if (presentToDelete_) {
      refuse(entry.path);
    } else {
      // There was nothing to delete: the entry is done, but counts neither as deleted nor as
      // refused.
      step();
    }
  }
  void skipped(const EntryName& entry, SkipReason) override {
    kept_.emplace_back(entry.path);
    step();
  }
  ReplaceAnswer replaceQuestion(const EntryName& entry) override {
    // Each question gets its own answer, so the installer keeps asking.
    const auto found = answers_.byPath.find(std::string(entry.path));
    std::size_t& asked = asked_[std::string(entry.path)];
    // Answers are used up in order. With {true, false} stored for a path, its first question gets
    // yes, its second no, and a third the standing answer, as does a path without stored answers.
    const bool replace = found != answers_.byPath.end() && asked < found->second.size()
                             ? found->second[asked++]
                             : answers_.otherwise;
    return replace ? ReplaceAnswer::yes : ReplaceAnswer::no;
  }
  void written(const EntryName& entry, bool replaced) override {
    if (!replaced) {
      ++created_;
    } else {
      // An identical file counts as replaced too, so identical is a part of replaced and not a
      // count beside it.
      ++replaced_;
      for (const std::string& path : identicalPaths_) {
        if (path == entry.path) {
          ++identical_;
          // A path can be in the list twice when two archives of the plan hold it; one write still
          // counts once.
          break;
        }
      }
    }
    step();
  }
  void failed(const EntryName& entry, EntryFailure failure) override {
    // An unreadable archive is no refusal of this entry: it is not listed and the progress does
    // not move.
    if (failure == EntryFailure::archiveUnreadable) {
      damaged_ = true;
      return;
    }
    refuse(entry.path);
  }
  void cannotCreate(const EntryName& entry) override { refuse(entry.path); }
  void waitForAcknowledgement() override {}

  void zipFailed(ZipStep, int) override { damaged_ = true; }
  void unzipping(std::string_view) override {}
  void extracting(std::string_view) override {}
  void cannotCreate(std::string_view baseName) override { refuse(baseName); }
  void memberNotWritten() override { damaged_ = true; }
  void outOfMemory() override { damaged_ = true; }

  // Writes keys into an object that the caller has begun and will end. "kept" and "refused" come
  // twice: as counts inside "outcomes", and as lists of paths beside it.
  void writeSummary(JsonWriter& json, const AddOnNames& names) const {
    json.key("outcomes").beginObject();
    json.key("created").number(created_);
    json.key("replaced").number(replaced_);
    json.key("kept").number(static_cast<std::int64_t>(kept_.size()));
    json.key("deleted").number(deleted_);
    json.key("refused").number(static_cast<std::int64_t>(refused_.size()));
    json.key("identical").number(identical_);
    json.endObject();
    json.key("kept").beginArray();
    for (const std::string& path : kept_) json.archiveText(path, names);
    json.endArray();
    json.key("refused").beginArray();
    for (const std::string& path : refused_) json.archiveText(path, names);
    json.endArray();
    // Damage outranks the rest. Otherwise one kept or refused file is enough for warnings, even
    // when it was kept because the page chose so.
    json.key("status").number(damaged_                              ? vkt::kFailure
                              : (kept_.empty() && refused_.empty()) ? vkt::kSuccess
                                                                    : vkt::kWarnings);
  }

 private:
  void step() { ++progress_.done; }
  // A refused entry is finished as well, so it moves the progress like a written one.
  void refuse(std::string_view path) {
    refused_.emplace_back(path);
    step();
  }

  const ReplaceAnswers& answers_;
  platform::FileSystem& files_;
  JobProgress& progress_;
  std::vector<std::string> identicalPaths_;
  std::map<std::string, std::size_t> asked_;
  std::vector<std::string> kept_;
  std::vector<std::string> refused_;
  std::int64_t created_ = 0;
  std::int64_t replaced_ = 0;
  std::int64_t deleted_ = 0;
  std::int64_t identical_ = 0;
  bool presentToDelete_ = false;
  bool damaged_ = false;
};

// The newest installation's id in the journal; 0 without one.
std::int64_t newestInstallation() {
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) return 0;
  const auto history = journal->history();
  // The front of the history is taken as the newest. A journal that cannot be opened or read gives
  // 0, the same as an empty one.
  return history && !history->empty() ? history->front().id : 0;
}

// The id of the group that installation is a member of.
std::int64_t groupIdOf(std::int64_t installation) {
  std::optional<std::vector<journal::InstallationRecord>> records =
      readInstallationRecords(RecordsRead::grouping);
  // Without the records no group can be found, so the installation's own id stands for it.
  if (!records) return installation;
  const InstallationGroups groups(std::move(*records));
  const InstallationGroup* group = groups.groupOf(installation);
  return group ? group->id : installation;
}

// The game folder's writer lock, without waiting for another program.
std::unique_ptr<platform::FileLock> lockWithoutWaiting(bool& busy) {
  std::ostringstream ignored;  // the page says it in its own words
  platform::LockOutcome outcome = platform::LockOutcome::failed;
  std::unique_ptr<platform::FileLock> lock =
      journal::takeWriterLock(ignored, journal::Waiting::noWait, outcome);
  // A lock that is no plain file keeps nobody out: taken as held by another.
  busy = outcome == platform::LockOutcome::busy || outcome == platform::LockOutcome::refused;
  return lock;
}

}  // namespace

// The index runs on from one archive to the next: after an archive of 3 entries, the first entry
// of the second has index 3. The pointers lead into plan, which must outlive them unchanged.
std::vector<const vkt::PlannedEntry*> planEntries(const vkt::FilePlan& plan) {
  std::vector<const vkt::PlannedEntry*> entries;
  for (const vkt::ArchivePlan& archive : plan.archives) {
    for (const vkt::PlannedEntry& entry : archive.entries) entries.push_back(&entry);
  }
  return entries;
}

std::optional<ReplaceAnswers> answersFor(const vkt::FilePlan& plan, const ReplaceChoices& choices) {
  const std::vector<const vkt::PlannedEntry*> entries = planEntries(plan);
  // Every index is checked before any answer is made, so one that fits no replace rejects all the
  // choices together.
  for (const auto& [index, replace] : choices.byIndex) {
    if (index >= entries.size() || entries[index]->outcome != vkt::Outcome::replace) {
      return std::nullopt;
    }
  }
  ReplaceAnswers answers;
  answers.otherwise = choices.replaceAll;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->outcome != vkt::Outcome::replace) continue;
    const auto chosen = choices.byIndex.find(i);
    // A path that several archives replace gets one answer for each, in plan order. With
    // replaceAll false and only index 4 chosen as true, entries 2 and 4 of the same path give
    // {false, true}.
    answers.byPath[entries[i]->path].push_back(
        chosen != choices.byIndex.end() ? chosen->second : choices.replaceAll);
  }
  return answers;
}

JobOutcome installAddOn(const std::string& file, const vkt::FilePlan& plan,
                        const ReplaceAnswers& answers, JobProgress& progress) {
  std::ostringstream journalProblems;
  const std::unique_ptr<journal::InstallFileSystem> files =
      journal::openInstallFileSystem(journalProblems);
  if (!isInGameFolder(*files)) return failure(msg::kNotAGameFolder);
  const vkt::FileKindFound kind = vkt::recogniseFile(*files, file);
  if (kind == vkt::FileKindFound::missing) return failure(msg::kCannotOpen);
  if (kind == vkt::FileKindFound::notRecognised) return failure(msg::kNotRecognised);
  const platform::LockOutcome lock = files->lockFolder(journal::Waiting::noWait);
  if (lock == platform::LockOutcome::busy || lock == platform::LockOutcome::refused) {
    return failure(msg::kLockedByAnother);
  }
  // Set before the installer runs, since the reporter only counts done upwards towards it.
  progress.total = static_cast<std::int64_t>(planEntries(plan).size());
  // Read after the lock was tried, so that an installation another program finished before then is
  // not taken for this one.
  const std::int64_t before = newestInstallation();
  const AddOnNames names = addOnNamesIn(*files);
  ChoiceReporter reporter(answers, plan, *files, progress);
  files->noteAddOn(file);  // its bytes' hash tells it again later
  {
    // The block ends this observer, which was made around reporter, before the journal is closed
    // below.
    const std::unique_ptr<InstallObserver> installs = files->observe(reporter);
    if (kind == vkt::FileKindFound::archive) {
      installArchive(file, *files, *installs, names);
    } else {
      // A container reports its own steps straight to reporter, and those of the archives inside
      // it through installs.
      unzipContainer(file, *files, reporter, *installs, names);
    }
  }
  files->closeJournal();
  // Read once this install's journal is closed. If the newest id was 7 and members were journaled
  // as 8 and 9, after is 9 and the group of 9 is told; if it is still 7, 0 is told.
  const std::int64_t after = newestInstallation();
  JsonWriter json;
  json.beginObject();
  // A container's members are one installation: the group of the last.
  json.key("installation").number(after > before ? groupIdOf(after) : 0);  // 0: none journaled
  reporter.writeSummary(json, names);
  json.endObject();
  return {json.str(), {}};
}

JobOutcome undoInstallation(std::int64_t installation, const std::set<std::string>& force,
                            JobProgress& progress) {
  bool busy = false;
  // Kept in a named variable, so that the lock object lives until undoGroup has returned.
  const std::unique_ptr<platform::FileLock> lock = lockWithoutWaiting(busy);
  if (busy) return failure(msg::kLockedByAnother);
  return undoGroup(installation, force, progress);
}

JobOutcome forgetInstallation(std::int64_t installation, JobProgress& progress) {
  bool busy = false;
  // Held in the same way until forgetGroup has returned.
  const std::unique_ptr<platform::FileLock> lock = lockWithoutWaiting(busy);
  if (busy) return failure(msg::kLockedByAnother);
  return forgetGroup(installation, progress);
}

}  // namespace vived::window
