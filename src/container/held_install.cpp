#include "container/held_install.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/installer.h"
#include "common/paths.h"
#include "encoding/code_page.h"
#include "platform/file_system_layer.h"

namespace vived {
namespace {

using platform::CommitResult;
using platform::CopyResult;
using platform::ReadableFile;
using platform::StagedFile;
using platform::Status;

// New files held at once: as many as the installer's own batch, so that an
// interrupt can still remove every temporary file they have where the system
// names them.
constexpr std::size_t kLargestHeldFiles = platform::kPendingTemporarySlots / 2;
// Things told held at once, which bounds the memory they take.
constexpr std::size_t kLargestHeldEvents = 4096;

// The path as a key that finds it again in any letter case and with either
// separator. None for a path that such a key could miss another spelling of
// ("." or "..", a drive or a root, bytes that are no UTF-8): a look at it
// waits for the member.
std::optional<std::string> keyOf(std::string_view path) {
  if (path.empty() || isPathSeparator(path.front())) return std::nullopt;
  if (path.find(':') != std::string_view::npos || validUtf8(path) != path) return std::nullopt;
  for (const std::string_view part : PathComponents(path)) {
    if (part == "." || part == "..") return std::nullopt;
  }
  std::string key = pathCaseKey(path);
  if (key.empty()) return std::nullopt;
  return key;
}

std::string_view lastPartOf(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The folder part of a path as it is spelled, "" for the game folder.
std::string folderOf(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

// An entry's names, kept while what it was told is held.
struct HeldEntry {
  std::string path;
  std::string stored;

  explicit HeldEntry(const EntryName& entry) : path(entry.path), stored(entry.stored) {}
  EntryName name() const { return {path, stored}; }
};

// Passes everything on, but a copy from the member's copy, which waits for
// its bytes and then copies from the file the system wrote.
class CopyingStagedFile : public StagedFile {
 public:
  CopyingStagedFile(std::unique_ptr<StagedFile> inner, GrowingCopy& copy)
      : inner_(std::move(inner)), copy_(copy) {}

  const std::string& target() const override { return inner_->target(); }
  bool replacesExisting() const override { return inner_->replacesExisting(); }
  Status write(const char* data, std::size_t size) override { return inner_->write(data, size); }
  CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                      const platform::CopyProgress& progress) override {
    if (&source == &copy_) return copy_.copyInto(*inner_, count, progress);
    return inner_->copyFrom(source, count, progress);
  }
  Status finish() override { return inner_->finish(); }
  CommitResult commit() override { return inner_->commit(); }
  void discard() override { inner_->discard(); }
  std::optional<platform::FileIdentity> committedIdentity() const override {
    return inner_->committedIdentity();
  }
  std::optional<platform::FileIdentity> stagedIdentity() const override {
    return inner_->stagedIdentity();
  }
  std::unique_ptr<ReadableFile> readWhileWritten() override { return inner_->readWhileWritten(); }
  std::unique_ptr<ReadableFile> handOver() override { return inner_->handOver(); }

  StagedFile& inner() { return *inner_; }

 protected:
  std::unique_ptr<StagedFile> inner_;
  GrowingCopy& copy_;
};

// How a held file ended once it was put in place, as the installer tells it.
enum class Placed { written, failed, cannotCreate };

// A new file whose commit is held, with its bytes in a staged file of the
// game folder's own until then.
struct HeldCommit {
  std::unique_ptr<StagedFile> bytes;
  std::string target;
  std::optional<HeldEntry> entry;  // as the installer told it written
};

}  // namespace

class HeldInstall::Core {
 public:
  enum class Phase { holding, released, dropped };

  Core(platform::FileSystem& files, InstallObserver& installs, GrowingCopy& copy,
       std::string copyName, std::function<bool()> memberSound)
      : files_(files),
        installs_(installs),
        copy_(copy),
        copyName_(std::move(copyName)),
        copyKey_(keyOf(copyName_)),
        memberSound_(std::move(memberSound)) {}

  Phase phase() const { return phase_; }
  platform::FileSystem& files() { return files_; }
  InstallObserver& installs() { return installs_; }
  GrowingCopy& copy() { return copy_; }

  void settle() {
    if (phase_ != Phase::holding) return;
    phase_ = memberSound_() ? Phase::released : Phase::dropped;
    std::vector<HeldAction> held = std::move(held_);
    held_.clear();
    waiting_.reset();
    if (phase_ != Phase::released) return;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!held[i].folder.empty() && madeByTheNextCommit(held, i)) continue;
      held[i].run();
    }
  }

  // What the installer tells: held, told, or dropped with the member.
  void tell(std::function<void(InstallObserver&)> event) {
    switch (phase_) {
      case Phase::holding:
        hold([this, event = std::move(event)] { event(installs_); });
        if (held_.size() >= kLargestHeldEvents) settle();
        break;
      case Phase::released:
        event(installs_);
        break;
      case Phase::dropped:
        break;
    }
  }

  // The installer tells a file written right after its commit: a held
  // commit takes the entry, to tell it once the file is in place.
  bool takesWritten(const EntryName& entry) {
    if (phase_ != Phase::holding || !waiting_) return false;
    waiting_->entry.emplace(entry);
    waiting_.reset();
    return true;
  }

  // Whether a look at path must see the member's files as they will be.
  bool mustSettleFor(std::string_view path) const {
    if (phase_ != Phase::holding) return false;
    const std::optional<std::string> key = keyOf(path);
    if (!key) return true;
    if (copyKey_ && lastPartOf(*key) == *copyKey_) return true;
    return heldFiles_.count(*key) > 0 || heldFolders_.count(*key) > 0;
  }

  void settleFor(std::string_view path) {
    if (mustSettleFor(path)) settle();
  }

  bool isHeldFolder(std::string_view path) const {
    const std::optional<std::string> key = keyOf(path);
    return phase_ == Phase::holding && key && heldFolders_.count(*key) > 0;
  }

  // A folder noted instead of made; false when it must be made now.
  bool holdFolder(const std::string& path) {
    if (phase_ != Phase::holding || mustSettleFor(path)) return false;
    const std::string parent = folderOf(path);
    if (!parent.empty() && !isHeldFolder(parent) && !files_.isEnterableFolder(parent)) return false;
    if (files_.isPresentFile(path) || files_.isEnterableFolder(path)) return false;
    heldFolders_.insert(*keyOf(path));
    hold([this, path] { files_.makeFolder(path); }, *keyOf(path));
    return true;
  }

  // A new file staged apart, or none when it must be staged now. missing is
  // set when its folder is neither there nor held, where staging fails.
  std::unique_ptr<StagedFile> holdNewFile(const std::string& target, bool& missing) {
    missing = false;
    if (phase_ != Phase::holding || heldFiles_.size() >= kLargestHeldFiles ||
        mustSettleFor(target)) {
      return nullptr;
    }
    const std::string folder = folderOf(target);
    if (!folder.empty() && !isHeldFolder(folder) && !files_.isEnterableFolder(folder)) {
      missing = true;
      return nullptr;
    }
    // Staged under the copy's name, which gives it a place in the game
    // folder and no name of its own: it is put in place by another staging.
    std::unique_ptr<StagedFile> bytes = files_.stage(copyName_, true);
    if (!bytes) return nullptr;
    heldFiles_.insert(*keyOf(target));
    return bytes;
  }

  void forgetHeldFile(const std::string& target) {
    if (const std::optional<std::string> key = keyOf(target)) heldFiles_.erase(*key);
  }

  void holdCommit(std::unique_ptr<StagedFile> bytes, const std::string& target) {
    auto commit = std::make_shared<HeldCommit>(HeldCommit{std::move(bytes), target, std::nullopt});
    hold([this, commit] { release(*commit); }, {}, commit);
    waiting_ = std::move(commit);
  }

  // Puts a held file in place as the installer would have: staged under
  // its name (making its folders when that fails), given its bytes, and
  // committed.
  Placed putInPlace(HeldCommit& held) {
    std::unique_ptr<StagedFile> file = files_.stage(held.target, true);
    if (!file) {
      createFolders(files_, held.target);
      file = files_.stage(held.target, true);
    }
    if (!file) return Placed::cannotCreate;
    // Handed over, so that the file itself may be taken rather than copied.
    std::unique_ptr<ReadableFile> bytes = held.bytes->handOver();
    const std::int64_t size = bytes ? bytes->size() : -1;
    if (size < 0 || file->copyFrom(*bytes, size) != CopyResult::copied) {
      file->discard();
      return Placed::failed;
    }
    switch (file->commit()) {
      case CommitResult::committed:
        return Placed::written;
      case CommitResult::targetRefused:
        return Placed::cannotCreate;
      case CommitResult::failed:
        break;
    }
    return Placed::failed;
  }

 private:
  // Something held: a folder made (its key), a commit, or anything else.
  struct HeldAction {
    std::function<void()> run;
    std::string folder;
    std::shared_ptr<HeldCommit> commit;
  };

  void hold(std::function<void()> action, std::string folder = {},
            std::shared_ptr<HeldCommit> commit = nullptr) {
    held_.push_back({std::move(action), std::move(folder), std::move(commit)});
  }

  // The installer made folders for the file it staged next, after its
  // staging failed for them. The journal notes the folders a file's staging
  // finds missing, so a file put in place makes its folders the same way
  // itself (see putInPlace), and they are not made ahead of it.
  static bool madeByTheNextCommit(const std::vector<HeldAction>& held, std::size_t folderAt) {
    std::size_t next = folderAt;
    while (next < held.size() && !held[next].folder.empty()) ++next;
    if (next == held.size() || !held[next].commit) return false;
    const std::optional<std::string> target = keyOf(held[next].commit->target);
    const std::string& folder = held[folderAt].folder;
    return target && target->size() > folder.size() &&
           target->compare(0, folder.size(), folder) == 0 && (*target)[folder.size()] == '/';
  }

  void release(HeldCommit& held) {
    const Placed placed = putInPlace(held);
    if (!held.entry) return;
    const EntryName name = held.entry->name();
    switch (placed) {
      case Placed::written:
        installs_.written(name, false);
        break;
      case Placed::failed:
        installs_.failed(name, EntryFailure::fileUnwritable);
        break;
      case Placed::cannotCreate:
        installs_.cannotCreate(name);
        installs_.waitForAcknowledgement();
        break;
    }
  }

  platform::FileSystem& files_;
  InstallObserver& installs_;
  GrowingCopy& copy_;
  const std::string copyName_;
  const std::optional<std::string> copyKey_;
  std::function<bool()> memberSound_;
  Phase phase_ = Phase::holding;
  std::vector<HeldAction> held_;
  std::unordered_set<std::string> heldFiles_;    // keys of the new files held
  std::unordered_set<std::string> heldFolders_;  // keys of the folders noted
  std::shared_ptr<HeldCommit> waiting_;          // held, its entry not told yet
};

namespace {

using Core = HeldInstall::Core;
using Phase = Core::Phase;

// A new file while its commit is held.
class HeldStagedFile final : public CopyingStagedFile {
 public:
  HeldStagedFile(std::unique_ptr<StagedFile> bytes, std::string target, Core& core)
      : CopyingStagedFile(std::move(bytes), core.copy()), target_(std::move(target)), core_(core) {}
  ~HeldStagedFile() override {
    if (inner_) core_.forgetHeldFile(target_);
  }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return false; }
  CommitResult commit() override {
    if (!inner_) return CommitResult::failed;
    if (core_.phase() == Phase::holding) {
      core_.holdCommit(std::move(inner_), target_);
      return CommitResult::committed;
    }
    HeldCommit held{std::move(inner_), target_, std::nullopt};
    if (core_.phase() == Phase::dropped) return CommitResult::failed;
    switch (core_.putInPlace(held)) {
      case Placed::written:
        return CommitResult::committed;
      case Placed::cannotCreate:
        return CommitResult::targetRefused;
      case Placed::failed:
        break;
    }
    return CommitResult::failed;
  }
  void discard() override {
    if (!inner_) return;
    inner_->discard();
    inner_.reset();
    core_.forgetHeldFile(target_);
  }
  std::optional<platform::FileIdentity> committedIdentity() const override { return std::nullopt; }
  std::optional<platform::FileIdentity> stagedIdentity() const override { return std::nullopt; }

 private:
  std::string target_;
  Core& core_;
};

class HeldFileSystem final : public platform::PassingJournalCallsOn {
 public:
  explicit HeldFileSystem(Core& core) : core_(core), files_(core.files()) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    core_.settleFor(path);
    return files_.openForReading(path, why);
  }
  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    core_.settleFor(path);
    return files_.openRegularFile(path, why);
  }
  bool isReadableFile(const std::string& path) override {
    core_.settleFor(path);
    return files_.isReadableFile(path);
  }
  bool isPresentFile(const std::string& path) override {
    core_.settleFor(path);
    return files_.isPresentFile(path);
  }
  bool isEnterableFolder(const std::string& path) override {
    if (core_.isHeldFolder(path)) return true;
    core_.settleFor(path);
    return files_.isEnterableFolder(path);
  }

  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    if (targetSeenMissing) {
      bool folderMissing = false;
      std::unique_ptr<StagedFile> bytes = core_.holdNewFile(target, folderMissing);
      if (bytes) return std::make_unique<HeldStagedFile>(std::move(bytes), target, core_);
      if (folderMissing) {
        if (why != nullptr) *why = Status::failure(ENOENT, "no such folder");
        return nullptr;
      }
    }
    core_.settle();
    if (core_.phase() == Phase::dropped) return nullptr;
    std::unique_ptr<StagedFile> file = files_.stage(target, targetSeenMissing, why);
    if (!file) return nullptr;
    return std::make_unique<CopyingStagedFile>(std::move(file), core_.copy());
  }

  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    core_.settle();
    std::vector<StagedFile*> inner;
    for (StagedFile* file : files) inner.push_back(&static_cast<CopyingStagedFile*>(file)->inner());
    if (core_.phase() == Phase::dropped) {
      for (StagedFile* file : inner) file->discard();
      return std::vector<CommitResult>(files.size(), CommitResult::failed);
    }
    return files_.commitBatch(inner);
  }

  Status makeFolder(const std::string& path) override {
    if (core_.isHeldFolder(path)) return Status::failure(EEXIST, "already there");
    if (core_.holdFolder(path)) return Status::success();
    core_.settle();
    if (core_.phase() == Phase::dropped) return Status::failure(ECANCELED, "member dropped");
    return files_.makeFolder(path);
  }
  Status removeFile(const std::string& path) override {
    core_.settle();
    if (core_.phase() == Phase::dropped) return Status::failure(ECANCELED, "member dropped");
    return files_.removeFile(path);
  }
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    core_.settle();
    if (core_.phase() != Phase::dropped) files_.setFileDosTime(path, dosDate);
  }
  std::unique_ptr<platform::InterruptionGuard> removeOnInterruption(
      const std::string& path) override {
    return files_.removeOnInterruption(path);
  }

 private:
  platform::FileSystem& below() override { return files_; }

  Core& core_;
  platform::FileSystem& files_;
};

// Holds what it is told while the member is not known sound; a question or
// a wait for a key first waits for the member.
class HeldObserver final : public InstallObserver {
 public:
  explicit HeldObserver(Core& core) : core_(core) {}

  void cannotOpen(std::string_view archivePath) override {
    core_.tell([path = std::string(archivePath)](InstallObserver& o) { o.cannotOpen(path); });
  }
  void notAnArchive() override {
    core_.tell([](InstallObserver& o) { o.notAnArchive(); });
  }
  void archiveDamaged(std::string_view archivePath) override {
    core_.tell([path = std::string(archivePath)](InstallObserver& o) { o.archiveDamaged(path); });
  }
  void description(std::string_view text) override {
    core_.tell([text = std::string(text)](InstallObserver& o) { o.description(text); });
  }
  void archiveBegins(std::string_view archivePath) override {
    core_.tell([path = std::string(archivePath)](InstallObserver& o) { o.archiveBegins(path); });
  }
  void archiveEnds() override {
    core_.tell([](InstallObserver& o) { o.archiveEnds(); });
  }
  void outsideGameFolder(const EntryName& entry, bool deletion) override {
    core_.tell([held = HeldEntry(entry), deletion](InstallObserver& o) {
      o.outsideGameFolder(held.name(), deletion);
    });
  }
  void inOwnFolder(const EntryName& entry, bool deletion) override {
    core_.tell([held = HeldEntry(entry), deletion](InstallObserver& o) {
      o.inOwnFolder(held.name(), deletion);
    });
  }
  void reservedName(const EntryName& entry, bool deletion) override {
    core_.tell([held = HeldEntry(entry), deletion](InstallObserver& o) {
      o.reservedName(held.name(), deletion);
    });
  }
  void deleting(const EntryName& entry) override {
    core_.tell([held = HeldEntry(entry)](InstallObserver& o) { o.deleting(held.name()); });
  }
  void deleted(const EntryName& entry, bool removed) override {
    core_.tell([held = HeldEntry(entry), removed](InstallObserver& o) {
      o.deleted(held.name(), removed);
    });
  }
  void skipped(const EntryName& entry, SkipReason reason) override {
    core_.tell(
        [held = HeldEntry(entry), reason](InstallObserver& o) { o.skipped(held.name(), reason); });
  }
  ReplaceAnswer replaceQuestion(const EntryName& entry) override {
    core_.settle();
    if (core_.phase() == Phase::dropped) return ReplaceAnswer::no;
    return core_.installs().replaceQuestion(entry);
  }
  void written(const EntryName& entry, bool replaced) override {
    if (!replaced && core_.takesWritten(entry)) return;
    core_.tell([held = HeldEntry(entry), replaced](InstallObserver& o) {
      o.written(held.name(), replaced);
    });
  }
  void failed(const EntryName& entry, EntryFailure failure) override {
    core_.tell(
        [held = HeldEntry(entry), failure](InstallObserver& o) { o.failed(held.name(), failure); });
  }
  void cannotCreate(const EntryName& entry) override {
    core_.tell([held = HeldEntry(entry)](InstallObserver& o) { o.cannotCreate(held.name()); });
  }
  void waitForAcknowledgement() override {
    core_.settle();
    core_.tell([](InstallObserver& o) { o.waitForAcknowledgement(); });
  }

 private:
  Core& core_;
};

}  // namespace

// The layers are made beside the core, which they refer to.
struct HeldInstall::Layers {
  explicit Layers(Core& core) : files(core), observer(core) {}
  HeldFileSystem files;
  HeldObserver observer;
};

HeldInstall::HeldInstall(platform::FileSystem& files, InstallObserver& installs, GrowingCopy& copy,
                         std::string copyName, std::function<bool()> memberSound)
    : core_(std::make_unique<Core>(files, installs, copy, std::move(copyName),
                                   std::move(memberSound))),
      layers_(std::make_unique<Layers>(*core_)) {}

HeldInstall::~HeldInstall() = default;

platform::FileSystem& HeldInstall::files() {
  return layers_->files;
}

InstallObserver& HeldInstall::observer() {
  return layers_->observer;
}

void HeldInstall::settle() {
  core_->settle();
}

}  // namespace vived
