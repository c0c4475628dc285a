#include "vkt/install.h"

#include <minizip/unzip.h>

#include "archive/installer.h"
#include "archive/messages.h"
#include "common/text.h"
#include "container/container.h"
#include "container/container_reporter.h"
#include "container/messages.h"
#include "game/facts.h"
#include "journal/journaling_file_system.h"
#include "journal/messages.h"
#include "journal/writer_lock.h"
#include "platform/platform.h"
#include "terminal/system_console.h"
#include "vkt/commands.h"
#include "vkt/json.h"
#include "vkt/members.h"
#include "vkt/messages.h"
#include "vkt/plan.h"
#include "vkt/report.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "install";

enum class Policy { ask, always, never };

const char* zipStepText(ZipStep step) {
  switch (step) {
    case ZipStep::globalInfo:
    case ZipStep::memberInfo:
    case ZipStep::nextMember:
      return msg::kZipDirectoryUnreadable;
    case ZipStep::openMember:
      return msg::kZipMemberHeader;
    case ZipStep::readMember:
      return msg::kZipMemberData;
    case ZipStep::closeMember:
      return msg::kZipMemberCrc;
  }
  return msg::kZipDirectoryUnreadable;
}

std::optional<Policy> policyNamed(std::string_view name) {
  if (name == "ask") return Policy::ask;
  if (name == "always") return Policy::always;
  if (name == "never") return Policy::never;
  return std::nullopt;
}

// vived's texts on out; the keys from the terminal.
class InstallConsole final : public Console {
 public:
  InstallConsole(std::ostream& out, Console& keys, bool quiet)
      : out_(out), keys_(keys), quiet_(quiet) {}
  void write(std::string_view text) override {
    if (!quiet_) out_ << text;
  }
  std::string readLine() override { return keys_.readLine(); }
  int readKey() override {
    out_.flush();  // the question is seen before the key is waited for
    return keys_.readKey();
  }

 private:
  std::ostream& out_;
  Console& keys_;
  bool quiet_;
};

// vived's reporter, with the replace question answered by the policy and
// with what was kept, refused or damaged noted for the exit status.
class PolicyReporter final : public ConsoleReporter {
 public:
  PolicyReporter(Console& console, Policy policy, platform::FileSystem& files,
                 const AddOnNames& names, std::ostream& err)
      : ConsoleReporter(console, names), policy_(policy), files_(files), err_(err), names_(names) {}

  bool damaged() const { return damaged_; }
  bool keptSomething() const { return kept_; }
  // Each entry's outcome, in the order told: the path (UTF-8) and a word.
  struct Told {
    std::string path;
    const char* outcome;
  };
  const std::vector<Told>& told() const { return told_; }
  // Outcomes are kept only when asked for: a large add-on's list would
  // grow with its entries.
  void keepOutcomes() { keepOutcomes_ = true; }
  bool unzippedAny() const { return unzippedAny_; }

  // A container's problems are told by what they mean, not minizip's codes.
  void tellZipProblemsOn(std::ostream& err, std::string shownPath) {
    zipErrors_ = &err;
    shownPath_ = std::move(shownPath);
  }

  void cannotOpen(std::string_view archivePath) override {
    damaged_ = true;
    ConsoleReporter::cannotOpen(archivePath);
  }
  void notAnArchive() override {
    damaged_ = true;
    ConsoleReporter::notAnArchive();
  }
  void archiveDamaged(std::string_view archivePath) override {
    damaged_ = true;
    ConsoleReporter::archiveDamaged(archivePath);
  }
  void outsideGameFolder(const EntryName& entry, bool deletion) override {
    kept_ = true;
    tell(entry, "outside");
    ConsoleReporter::outsideGameFolder(entry, deletion);
  }
  void reservedName(const EntryName& entry, bool deletion) override {
    kept_ = true;
    tell(entry, "reserved-name");
    ConsoleReporter::reservedName(entry, deletion);
  }
  void inOwnFolder(const EntryName& entry, bool deletion) override {
    kept_ = true;
    tell(entry, "into-vived-folder");
    ConsoleReporter::inOwnFolder(entry, deletion);
  }
  void deleting(const EntryName& entry) override {
    presentToDelete_ = files_.isPresentFile(std::string(entry.path));
    ConsoleReporter::deleting(entry);
  }
  // A file that is not there is deleted already; one that stays was refused,
  // which vived's own texts leave unsaid after "Deleting -> ": said on err.
  void deleted(const EntryName& entry, bool removed) override {
    tell(entry, removed ? "deleted" : presentToDelete_ ? "not-deleted" : "nothing-to-delete");
    if (!presentToDelete_ || removed) return;
    kept_ = true;
    const std::string shown = escapeControlBytes(entry.path);
    reportError(kCommand, formatText(msg::kNotDeleted, shown.c_str()), err_, kWarnings);
  }
  void written(const EntryName& entry, bool replaced) override {
    tell(entry, replaced ? "replaced" : "created");
    ConsoleReporter::written(entry, replaced);
  }
  void skipped(const EntryName& entry, SkipReason reason) override {
    kept_ = true;
    tell(entry, reason == SkipReason::folderMissing ? "kept-folder-missing"
                : reason == SkipReason::fileMissing ? "kept-file-missing"
                                                    : "kept");
    // The policy "never" is the answer V given before the first question,
    // so its first file is told like every later one.
    if (policy_ == Policy::never && reason == SkipReason::declined) {
      reason = SkipReason::neverReplace;
    }
    ConsoleReporter::skipped(entry, reason);
  }
  ReplaceAnswer replaceQuestion(const EntryName& entry) override {
    switch (policy_) {
      case Policy::always:
        return ReplaceAnswer::always;
      case Policy::never:
        return ReplaceAnswer::never;
      case Policy::ask:
        break;
    }
    return ConsoleReporter::replaceQuestion(entry);
  }
  void failed(const EntryName& entry, EntryFailure failure) override {
    if (failure == EntryFailure::archiveUnreadable) {
      damaged_ = true;
    } else {
      kept_ = true;
    }
    tell(entry, "failed");
    ConsoleReporter::failed(entry, failure);
  }
  void cannotCreate(const EntryName& entry) override {
    kept_ = true;
    tell(entry, "cannot-create");
    ConsoleReporter::cannotCreate(entry);
  }
  void cannotCreate(std::string_view baseName) override {
    kept_ = true;
    ConsoleReporter::cannotCreate(baseName);
  }
  // Nobody is at the keyboard to acknowledge under a standing policy.
  void waitForAcknowledgement() override {
    if (policy_ == Policy::ask) ConsoleReporter::waitForAcknowledgement();
  }
  void zipFailed(ZipStep step, int code) override {
    damaged_ = true;
    if (zipErrors_ == nullptr) {
      ConsoleReporter::zipFailed(step, code);
      return;
    }
    reportError(kCommand, formatText(msg::kContainerDamaged, shownPath_.c_str(), zipStepText(step)),
                *zipErrors_, kFailure);
  }
  void unzipping(std::string_view baseName) override {
    unzippedAny_ = true;
    ConsoleReporter::unzipping(baseName);
  }
  void memberNotWritten() override {
    damaged_ = true;
    ConsoleReporter::memberNotWritten();
  }
  void outOfMemory() override {
    damaged_ = true;
    ConsoleReporter::outOfMemory();
  }
  using ConsoleReporter::cannotCreate;

 private:
  Policy policy_;
  platform::FileSystem& files_;
  std::ostream& err_;
  bool damaged_ = false;
  bool kept_ = false;
  bool presentToDelete_ = false;
  bool unzippedAny_ = false;
  std::vector<Told> told_;
  bool keepOutcomes_ = false;
  const AddOnNames& names_;

  void tell(const EntryName& entry, const char* outcome) {
    if (keepOutcomes_) told_.push_back({names_.onDisk(entry.path), outcome});
  }
  std::ostream* zipErrors_ = nullptr;
  std::string shownPath_;
};

// As vived does: each member is unzipped beside the game's files, checked
// whole, installed and removed, so that no member is held in memory.
void installContainer(const std::string& path, platform::FileSystem& files, Console& console,
                      PolicyReporter& reporter, InstallObserver& installs,
                      const AddOnNames& names) {
  console.print(container_messages::kUnzippingContainer, path.c_str());
  unzipContainer(path, files, reporter, installs, names);
}

// The room an install takes on disk: each file it writes, whole and in the
// disk's blocks, since a replaced file's old bytes stay as its backup.
std::int64_t roomNeeded(const FilePlan& plan, std::int64_t blockSize) {
  std::int64_t needed = 0;
  for (const ArchivePlan& archive : plan.archives) {
    for (const PlannedEntry& entry : archive.entries) {
      if (entry.outcome != Outcome::create && entry.outcome != Outcome::replace) continue;
      needed += (entry.bytes + blockSize - 1) / blockSize * blockSize;
    }
  }
  return needed;
}

// Whether the add-on fits on the game folder's disk, planned before anything
// is written: a disk that fills part-way leaves a half-installed add-on.
bool fitsOnDisk(const std::string& path, platform::FileSystem& files, const AddOnNames& names,
                std::ostream& err) {
  const std::optional<platform::DiskSpace> space = platform::diskSpace(".");
  if (!space) return true;
  const std::int64_t needed = roomNeeded(planFile(path, files, names), space->blockSize);
  if (needed <= space->available) return true;
  reportError(kCommand,
              formatText(msg::kNoRoom, static_cast<long long>(needed),
                         static_cast<long long>(space->available)),
              err, kWarnings);
  return false;
}

// What the install did, for programs: each entry's path and outcome.
std::string outcomesJson(const std::string& path, const std::vector<PolicyReporter::Told>& told) {
  JsonWriter json;
  json.beginObject();
  json.key("file").text(path);
  json.key("entries").beginArray();
  for (const PolicyReporter::Told& entry : told) {
    json.beginObject();
    json.key("path").text(entry.path);
    json.key("outcome").text(entry.outcome);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.str();
}

}  // namespace

const std::vector<OptionRule>& installOptions() {
  static const std::vector<OptionRule> rules = {{"replace", 0, true, false},
                                                {"no-wait", 0, false, false},
                                                {"jobs", 0, true, false},
                                                {"quiet", 'q', false, false},
                                                {"json", 0, false, false}};
  return rules;
}

std::unique_ptr<journal::InstallFileSystem> openInstallFileSystem(std::ostream& err) {
  return journal::openInstallFileSystem(err);
}

int runInstallWith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   Console& keys) {
  CommandLine line =
      parseCommandLine(kCommand, msg::kInstallUsage, arguments, installOptions(), out, err);
  if (!line.parsed) return line.status;
  const std::optional<std::string> jobsGiven = line.parsed->value("jobs");
  const std::optional<unsigned> jobs = jobsGiven ? parseNewFileWorkers(*jobsGiven)
                                                 : std::optional<unsigned>(defaultNewFileWorkers());
  if (!jobs) {
    return reportBadUsage(kCommand, formatText(msg::kBadJobs, jobsGiven->c_str()), err);
  }
  setNewFileWorkers(*jobs);
  const std::string policyName = line.parsed->value("replace").value_or("ask");
  const std::optional<Policy> policy = policyNamed(policyName);
  if (!policy) {
    return reportBadUsage(kCommand, formatText(msg::kBadReplace, policyName.c_str()), err);
  }
  if (line.parsed->operands.size() != 1) return reportBadUsage(kCommand, msg::kOneFile, err);
  // Nobody could answer: an unread key must not count as yes.
  if (*policy == Policy::ask && !keys.keysFromTerminal()) {
    return reportBadUsage(kCommand, msg::kAskWithoutTerminal, err);
  }
  // A question that is not printed cannot be answered.
  const bool quiet = line.parsed->has("quiet") || line.parsed->has("json");
  if (*policy == Policy::ask && quiet) {
    return reportBadUsage(kCommand, msg::kQuietAsks, err);
  }
  const std::string& path = line.parsed->operands.front();

  const std::unique_ptr<journal::InstallFileSystem> files = openInstallFileSystem(err);
  if (const std::optional<std::string> problem = notAGameFolder(*files)) {
    return reportError(kCommand, *problem, err, kFailure);
  }
  const std::string shown = escapeControlBytes(path);
  const FileKindFound kind = recogniseFile(*files, path);
  if (kind == FileKindFound::missing) {
    return reportError(kCommand, cannotOpenText(*files, path), err, kFailure);
  }
  if (kind == FileKindFound::notRecognised) {
    return reportError(kCommand, formatText(msg::kNotRecognised, shown.c_str()), err, kFailure);
  }
  // One program at a time changes the game folder.
  const journal::Waiting waiting =
      line.parsed->has("no-wait") ? journal::Waiting::noWait : journal::Waiting::wait;
  const platform::LockOutcome lock = files->lockFolder(waiting);
  if (lock == platform::LockOutcome::busy) return kFailure;
  if (lock == platform::LockOutcome::refused) {
    return reportError(kCommand, formatText(journal_messages::kNotPlainFile, journal::kLockFile),
                       err, kFailure);
  }
  const AddOnNames names = addOnNamesIn(*files);
  if (!fitsOnDisk(path, *files, names, err)) return kWarnings;
  InstallConsole console(out, keys, quiet);
  PolicyReporter reporter(console, *policy, *files, names, err);
  reporter.tellZipProblemsOn(err, shown);
  if (line.parsed->has("json")) reporter.keepOutcomes();
  // Installations are journaled as vived's are.
  files->noteAddOn(path);
  const std::unique_ptr<InstallObserver> installs = files->observe(reporter);
  if (kind == FileKindFound::archive) {
    console.print(archive_messages::kExtractingArchive, path.c_str());
    installArchive(path, *files, *installs, names);
  } else {
    installContainer(path, *files, console, reporter, *installs, names);
  }
  if (line.parsed->has("json")) out << outcomesJson(path, reporter.told()) << '\n';
  out.flush();
  if (reporter.damaged()) return kFailure;
  if (kind == FileKindFound::container && !reporter.unzippedAny()) {
    return reportError(kCommand, formatText(msg::kNoArchivesProblem, shown.c_str()), err,
                       kWarnings);
  }
  return reporter.keptSomething() ? kWarnings : kSuccess;
}

int runInstall(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  SystemConsole keys;
  return runInstallWith(arguments, out, err, keys);
}

}  // namespace vived::vkt
