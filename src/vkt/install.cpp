#include "vkt/install.h"

#include <minizip/unzip.h>

#include "archive/installer.h"
#include "common/text.h"
#include "container/container.h"
#include "container/container_reporter.h"
#include "driver/messages.h"
#include "driver/run_program.h"
#include "journal/journaling_file_system.h"
#include "journal/messages.h"
#include "journal/writer_lock.h"
#include "platform/platform.h"
#include "terminal/system_console.h"
#include "vkt/commands.h"
#include "vkt/members.h"
#include "vkt/messages.h"
#include "vkt/plan.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "install";

enum class Policy { ask, always, never };

std::optional<Policy> policyNamed(std::string_view name) {
  if (name == "ask") return Policy::ask;
  if (name == "always") return Policy::always;
  if (name == "never") return Policy::never;
  return std::nullopt;
}

// vived's texts on out; the keys from the terminal.
class InstallConsole final : public Console {
 public:
  InstallConsole(std::ostream& out, Console& keys) : out_(out), keys_(keys) {}
  void write(std::string_view text) override { out_ << text; }
  std::string readLine() override { return keys_.readLine(); }
  int readKey() override {
    out_.flush();  // the question is seen before the key is waited for
    return keys_.readKey();
  }

 private:
  std::ostream& out_;
  Console& keys_;
};

// vived's reporter, with the replace question answered by the policy and
// with what was kept, refused or damaged noted for the exit status.
class PolicyReporter final : public ConsoleReporter {
 public:
  PolicyReporter(Console& console, Policy policy, platform::FileSystem& files,
                 const AddOnNames& names, std::ostream& err)
      : ConsoleReporter(console, names), policy_(policy), files_(files), err_(err) {}

  bool damaged() const { return damaged_; }
  bool keptSomething() const { return kept_; }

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
    ConsoleReporter::outsideGameFolder(entry, deletion);
  }
  void reservedName(const EntryName& entry, bool deletion) override {
    kept_ = true;
    ConsoleReporter::reservedName(entry, deletion);
  }
  void inOwnFolder(const EntryName& entry, bool deletion) override {
    kept_ = true;
    ConsoleReporter::inOwnFolder(entry, deletion);
  }
  void deleting(const EntryName& entry) override {
    presentToDelete_ = files_.isPresentFile(std::string(entry.path));
    ConsoleReporter::deleting(entry);
  }
  // A file that is not there is deleted already; one that stays was refused,
  // which vived's own texts leave unsaid after "Deleting -> ": said on err.
  void deleted(const EntryName& entry, bool removed) override {
    if (!presentToDelete_ || removed) return;
    kept_ = true;
    const std::string shown = escapeControlBytes(entry.path);
    reportError(kCommand, formatText(msg::kNotDeleted, shown.c_str()), err_, kWarnings);
  }
  void skipped(const EntryName& entry, SkipReason reason) override {
    kept_ = true;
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
    ConsoleReporter::failed(entry, failure);
  }
  void cannotCreate(const EntryName& entry) override {
    kept_ = true;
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
    ConsoleReporter::zipFailed(step, code);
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
};

std::string withoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

// As vived does: each member is unzipped beside the game's files, checked
// whole, installed and removed, so that no member is held in memory.
void installContainer(const std::string& path, platform::FileSystem& files, Console& console,
                      PolicyReporter& reporter, InstallObserver& installs,
                      const AddOnNames& names) {
  console.print(driver_messages::kUnzipping, path.c_str());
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

}  // namespace

std::unique_ptr<journal::InstallFileSystem> openInstallFileSystem(std::ostream& err) {
  return journal::openInstallFileSystem(err);
}

int runInstallWith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   Console& keys) {
  CommandLine line = parseCommandLine(
      kCommand, msg::kInstallUsage, arguments,
      {{"replace", 0, true, false}, {"no-wait", 0, false, false}, {"jobs", 0, true, false}}, out,
      err);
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
  const std::string& path = line.parsed->operands.front();

  const std::unique_ptr<journal::InstallFileSystem> files = openInstallFileSystem(err);
  if (!isInGameFolder(*files)) {
    return reportError(kCommand, withoutLineEnd(driver_messages::kNotInGameFolder), err, kFailure);
  }
  const std::string shown = escapeControlBytes(path);
  const FileKindFound kind = recogniseFile(*files, path);
  if (kind == FileKindFound::missing) {
    return reportError(kCommand, formatText(msg::kCannotOpen, shown.c_str()), err, kFailure);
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
  InstallConsole console(out, keys);
  PolicyReporter reporter(console, *policy, *files, names, err);
  // Installations are journaled as vived's are.
  files->noteAddOn(path);
  const std::unique_ptr<InstallObserver> installs = files->observe(reporter);
  if (kind == FileKindFound::archive) {
    console.print(driver_messages::kExtracting, path.c_str());
    installArchive(path, *files, *installs, names);
  } else {
    installContainer(path, *files, console, reporter, *installs, names);
  }
  out.flush();
  if (reporter.damaged()) return kFailure;
  return reporter.keptSomething() ? kWarnings : kSuccess;
}

int runInstall(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  SystemConsole keys;
  return runInstallWith(arguments, out, err, keys);
}

}  // namespace vived::vkt
