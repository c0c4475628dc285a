/*
 * Passes calls on to a wrapped file system until a planned fault falls due. Faults come either
 * from a FaultPlan, with byte limits and flags, or from a shared CallFaults that numbers the
 * calls; each constructor sets up one of the two. Files opened, staged or opened for appending are
 * wrapped as well and refer back to this object, so they draw on the same limits and count, and it
 * must outlive them. A call picked to fail by its number is not carried out and reports failure in
 * its own form: a Status, false, null or an empty optional.
 */
#include "support/faulty_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vived::testing {
namespace {

using platform::CommitResult;
using platform::CopyResult;
using platform::Status;

Status injected() {
  return Status::failure(EIO, "injected fault");
}

// A negative limit means none, and used is then left alone. Otherwise the grant may be smaller
// than want: with limit 10, used 8 and want 5, it grants 2 and used becomes 10; the next call gets
// -1. Exhaustion is -1 and not 0, which a reader would take for the end of the file.
std::int64_t take(std::int64_t limit, std::int64_t& used, std::int64_t want) {
  if (limit < 0) return want;
  const std::int64_t left = limit - used;
  if (left <= 0) return -1;
  const std::int64_t allowed = std::min(left, want);
  used += allowed;
  return allowed;
}

// Only looks, taking nothing: limit 10 with 8 used gives 2, and a spent limit gives 0, which is
// distinct from -1 for no limit.
std::int64_t left(std::int64_t limit, std::int64_t used) {
  return limit < 0 ? -1 : std::max<std::int64_t>(0, limit - used);
}

class FaultyReadableFile final : public platform::ReadableFile {
 public:
  FaultyReadableFile(FaultyFileSystem& faults, std::unique_ptr<platform::ReadableFile> inner)
      : faults_(faults), inner_(std::move(inner)) {}

  std::int64_t read(char* buffer, std::size_t size) override {
    // The size asked for is charged, not the bytes that come back, so a 4096-byte read near the
    // end of a file still uses up 4096. A read that crosses the limit is merely shortened; the one
    // after it fails.
    const std::int64_t allowed = faults_.takeRead(static_cast<std::int64_t>(size));
    if (allowed < 0) return -1;
    return inner_->read(buffer, static_cast<std::size_t>(allowed));
  }
  bool seekTo(std::int64_t offset) override { return inner_->seekTo(offset); }
  std::int64_t size() const override { return inner_->size(); }
  std::int64_t position() const override { return inner_->position(); }

  // Lets copyFrom hand the wrapped staged file a source of the wrapped system's own kind, which
  // its own copy path may depend on.
  platform::ReadableFile& inner() { return *inner_; }

 private:
  FaultyFileSystem& faults_;
  std::unique_ptr<platform::ReadableFile> inner_;
};

class FaultyStagedFile final : public platform::StagedFile {
 public:
  FaultyStagedFile(FaultyFileSystem& faults, std::unique_ptr<platform::StagedFile> inner)
      : faults_(faults), inner_(std::move(inner)) {}

  const std::string& target() const override { return inner_->target(); }
  bool replacesExisting() const override { return inner_->replacesExisting(); }

  // Counts as one call however many rounds the loop takes. With 10 bytes left and 16 to write, the
  // first round writes 10, and the second is granted none and fails, so the file holds a partial
  // write as after a real fault. An empty write succeeds without touching the limit.
  Status write(const char* data, std::size_t size) override {
    if (faults_.callFails(__func__)) return injected();
    while (size > 0) {
      const std::int64_t allowed = faults_.takeWrite(static_cast<std::int64_t>(size));
      if (allowed < 0) return injected();
      const Status status = inner_->write(data, static_cast<std::size_t>(allowed));
      if (!status) return status;
      data += allowed;
      size -= static_cast<std::size_t>(allowed);
    }
    return Status::success();
  }

  // The bytes that may pass go through the wrapped file's own copy; the
  // limit that stops the rest decides the failure.
  CopyResult copyFrom(platform::ReadableFile& source, std::int64_t count,
                      const platform::CopyProgress& progress) override {
    if (faults_.callFails(__func__)) return CopyResult::writeFailed;
    // A source that is not wrapped has no read limit here, so only the write limit can cut its
    // copy short.
    auto* faulty = dynamic_cast<FaultyReadableFile*>(&source);
    platform::ReadableFile& from = faulty != nullptr ? faulty->inner() : source;
    const std::int64_t reads = faulty != nullptr ? faults_.readsLeft() : -1;
    const std::int64_t writes = faults_.writesLeft();
    // The smallest of count and the two remainders passes. For count 100 with 60 reads and 80
    // writes left, 60 bytes are copied and the result is readFailed; with 80 reads and 60 writes
    // left it is writeFailed.
    std::int64_t passing = count;
    if (reads >= 0) passing = std::min(passing, reads);
    if (writes >= 0) passing = std::min(passing, writes);
    // The copy goes around read() and write(), so its bytes are charged here, to both limits.
    if (faulty != nullptr) faults_.takeRead(passing);
    faults_.takeWrite(passing);
    const CopyResult copied = inner_->copyFrom(from, passing, progress);
    // A real failure of the wrapped copy is reported ahead of the planned one.
    if (copied != CopyResult::copied || passing == count) return copied;
    // When both limits stop the copy at the same byte, the read failure wins, as a byte must be
    // read before it can be written.
    return reads >= 0 && reads == passing ? CopyResult::readFailed : CopyResult::writeFailed;
  }

  Status finish() override {
    if (faults_.callFails(__func__)) {
      // The wrapped file never hears of the fault, so it has to be told to drop what was staged.
      inner_->discard();
      return injected();
    }
    return inner_->finish();
  }

  // Both kinds of fault end alike: the staged file is discarded and the wrapped commit never runs,
  // so the target is not replaced.
  CommitResult commit() override {
    if (!faults_.commitFails() && !faults_.callFails(__func__)) return inner_->commit();
    inner_->discard();
    return CommitResult::failed;
  }

  void discard() override { inner_->discard(); }
  // What the file is known by, as the system tells it.
  std::optional<platform::FileIdentity> committedIdentity() const override {
    return inner_->committedIdentity();
  }
  std::optional<platform::FileIdentity> stagedIdentity() const override {
    return inner_->stagedIdentity();
  }

  platform::StagedFile& inner() { return *inner_; }

 private:
  FaultyFileSystem& faults_;
  std::unique_ptr<platform::StagedFile> inner_;
};

// The byte limits do not apply to these files. An append is one counted call, so a record is
// passed on whole or not at all.
class FaultyAppendOnlyFile final : public platform::AppendOnlyFile {
 public:
  FaultyAppendOnlyFile(FaultyFileSystem& faults, std::unique_ptr<platform::AppendOnlyFile> inner)
      : faults_(faults), inner_(std::move(inner)) {}
  bool append(std::string_view record) override {
    return !faults_.callFails(__func__) && inner_->append(record);
  }
  bool clear() override { return !faults_.callFails(__func__) && inner_->clear(); }

 private:
  FaultyFileSystem& faults_;
  std::unique_ptr<platform::AppendOnlyFile> inner_;
};

}  // namespace

bool CallFaults::fails(const char* what) {
  // The atomic increment gives each call its own number, even across threads, so just one call can
  // match failAt. Numbering starts at 1, so the default of -1 matches nothing.
  const std::int64_t call = ++count_;
  // Recorded before stop() runs, since stop() may not return.
  if (call == stopAt || call == failAt) faulted_ = what;
  if (call == stopAt && stop) stop();
  return call == failAt;
}

// inner is borrowed and must outlive this object. calls_ stays null, so nothing is counted.
FaultyFileSystem::FaultyFileSystem(platform::FileSystem& inner, const FaultPlan& plan)
    : inner_(inner), plan_(plan) {}

// owned_ is declared before inner_ and so is set first, which lets inner_ refer to *owned_. The
// plan keeps its defaults, with no byte limits and no flags. inner must not be null.
FaultyFileSystem::FaultyFileSystem(std::unique_ptr<platform::FileSystem> inner,
                                   std::shared_ptr<CallFaults> calls)
    : owned_(std::move(inner)), inner_(*owned_), calls_(std::move(calls)) {}

bool FaultyFileSystem::callFails(const char* what) {
  return calls_ && calls_->fails(what);
}

// With looksCount unset, a look is not even counted, so the numbers of the other calls do not
// depend on how many looks come between them.
bool FaultyFileSystem::lookFails(const char* what) {
  return calls_ && calls_->looksCount && calls_->fails(what);
}

std::unique_ptr<platform::ReadableFile> FaultyFileSystem::openForReading(const std::string& path,
                                                                         Status* why) {
  // __func__ is the method's name, which faulted() later gives back for the test's message.
  if (callFails(__func__)) {
    if (why != nullptr) *why = injected();
    return nullptr;
  }
  std::unique_ptr<platform::ReadableFile> file = inner_.openForReading(path, why);
  if (!file) return nullptr;
  return std::make_unique<FaultyReadableFile>(*this, std::move(file));
}

std::unique_ptr<platform::ReadableFile> FaultyFileSystem::openRegularFile(const std::string& path,
                                                                          Status* why) {
  if (callFails(__func__)) {
    if (why != nullptr) *why = injected();
    return nullptr;
  }
  std::unique_ptr<platform::ReadableFile> file = inner_.openRegularFile(path, why);
  if (!file) return nullptr;
  return std::make_unique<FaultyReadableFile>(*this, std::move(file));
}

// The wrapper returned here is what commitBatch casts back to, so files for a batch must come from
// this method.
std::unique_ptr<platform::StagedFile> FaultyFileSystem::stage(const std::string& target,
                                                              bool targetSeenMissing, Status* why) {
  if (callFails(__func__)) {
    if (why != nullptr) *why = injected();
    return nullptr;
  }
  std::unique_ptr<platform::StagedFile> file = inner_.stage(target, targetSeenMissing, why);
  if (!file) return nullptr;
  return std::make_unique<FaultyStagedFile>(*this, std::move(file));
}

// The batch is one counted call whatever its size, and a fault fails every file in it. To fail a
// single file, the commit() of that file is the call to hit.
std::vector<CommitResult> FaultyFileSystem::commitBatch(
    const std::vector<platform::StagedFile*>& files) {
  if (plan_.commitFails || callFails(__func__)) {
    for (platform::StagedFile* file : files) file->discard();
    return std::vector<CommitResult>(files.size(), CommitResult::failed);
  }
  std::vector<platform::StagedFile*> inner;
  for (platform::StagedFile* file : files) {
    // The wrapped system gets its own files, in the same order, so each result still matches its
    // place in files.
    inner.push_back(&static_cast<FaultyStagedFile*>(file)->inner());
  }
  return inner_.commitBatch(inner);
}

Status FaultyFileSystem::makeFolder(const std::string& path) {
  if (plan_.makeFolderFails || callFails(__func__)) return injected();
  return inner_.makeFolder(path);
}

// A failed look answers false, just as when nothing is there, so the caller cannot tell the two
// apart. The other yes-or-no looks below do the same.
bool FaultyFileSystem::isReadableFile(const std::string& path) {
  return !lookFails(__func__) && inner_.isReadableFile(path);
}

bool FaultyFileSystem::isPresentFile(const std::string& path) {
  return !lookFails(__func__) && inner_.isPresentFile(path);
}

bool FaultyFileSystem::isEnterableFolder(const std::string& path) {
  return !lookFails(__func__) && inner_.isEnterableFolder(path);
}

Status FaultyFileSystem::removeFile(const std::string& path) {
  return callFails(__func__) ? injected() : inner_.removeFile(path);
}

void FaultyFileSystem::setFileDosTime(const std::string& path, std::uint32_t dosDate) {
  // There is no result to report through, so a fault shows only in the time not being set.
  if (!callFails(__func__)) inner_.setFileDosTime(path, dosDate);
}

// A look that fails finds nothing, as lstat() failing does.
platform::EntryKind FaultyFileSystem::entryKind(const std::string& path) {
  return lookFails(__func__) ? platform::EntryKind::missing : inner_.entryKind(path);
}

bool FaultyFileSystem::isLink(const std::string& path) {
  return !lookFails(__func__) && inner_.isLink(path);
}

std::optional<std::string> FaultyFileSystem::readLink(const std::string& path) {
  if (lookFails(__func__)) return std::nullopt;
  return inner_.readLink(path);
}

bool FaultyFileSystem::makeLink(const std::string& text, const std::string& path) {
  return !callFails(__func__) && inner_.makeLink(text, path);
}

std::optional<platform::FileIdentity> FaultyFileSystem::fileIdentity(const std::string& path) {
  if (lookFails(__func__)) return std::nullopt;
  return inner_.fileIdentity(path);
}

bool FaultyFileSystem::hasOtherNames(const std::string& path) {
  return !lookFails(__func__) && inner_.hasOtherNames(path);
}

platform::LinkResult FaultyFileSystem::hardLink(const std::string& existing,
                                                const std::string& link) {
  return callFails(__func__) ? platform::LinkResult::failed : inner_.hardLink(existing, link);
}

// Here the false of a failed look reads as not protected, so the fault does not hold the caller
// back.
bool FaultyFileSystem::isProtectedFile(const std::string& path) {
  return !lookFails(__func__) && inner_.isProtectedFile(path);
}

// The fault is checked first and && then skips the wrapped call, so a failed copy leaves nothing
// half-written at to. The other changing calls that return bool work the same way.
bool FaultyFileSystem::copyFileDurably(const std::string& from, const std::string& to) {
  return !callFails(__func__) && inner_.copyFileDurably(from, to);
}

bool FaultyFileSystem::renameOver(const std::string& from, const std::string& to) {
  return !callFails(__func__) && inner_.renameOver(from, to);
}

bool FaultyFileSystem::syncFile(const std::string& path) {
  return !callFails(__func__) && inner_.syncFile(path);
}

bool FaultyFileSystem::syncFolderOf(const std::string& path) {
  return !callFails(__func__) && inner_.syncFolderOf(path);
}

bool FaultyFileSystem::makeHiddenFolder(const std::string& path) {
  return !callFails(__func__) && inner_.makeHiddenFolder(path);
}

bool FaultyFileSystem::removeEmptyFolder(const std::string& path) {
  return !callFails(__func__) && inner_.removeEmptyFolder(path);
}

bool FaultyFileSystem::removeOwnFile(const std::string& path) {
  return !callFails(__func__) && inner_.removeOwnFile(path);
}

std::optional<std::vector<std::string>> FaultyFileSystem::folderNames(const std::string& path) {
  // An empty optional, not an empty list, so a folder that could not be read is not taken for one
  // with no names.
  if (lookFails(__func__)) return std::nullopt;
  return inner_.folderNames(path);
}

bool FaultyFileSystem::folderIsWritable(const std::string& path) {
  return !lookFails(__func__) && inner_.folderIsWritable(path);
}

std::unique_ptr<platform::AppendOnlyFile> FaultyFileSystem::openAppendOnly(
    const std::string& path) {
  if (callFails(__func__)) return nullptr;
  std::unique_ptr<platform::AppendOnlyFile> file = inner_.openAppendOnly(path);
  if (!file) return nullptr;
  return std::make_unique<FaultyAppendOnlyFile>(*this, std::move(file));
}

std::unique_ptr<platform::FileLock> FaultyFileSystem::lockFile(const std::string& path, bool wait,
                                                               platform::LockOutcome& outcome) {
  if (callFails(__func__)) {
    // A null lock alone does not say why, so the outcome is set too. A lock that is granted comes
    // back unwrapped, and releasing it is not counted.
    outcome = platform::LockOutcome::failed;
    return nullptr;
  }
  return inner_.lockFile(path, wait, outcome);
}

std::int64_t FaultyFileSystem::takeRead(std::int64_t want) {
  // Checking and taking must be one step, or two threads could both be granted the last bytes.
  const std::lock_guard<std::mutex> lock(mutex_);
  return take(plan_.readsFailAfter, read_, want);
}

std::int64_t FaultyFileSystem::takeWrite(std::int64_t want) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return take(plan_.writesFailAfter, written_, want);
}

// A snapshot that reserves nothing; copyFrom charges what it uses through takeRead and takeWrite.
std::int64_t FaultyFileSystem::readsLeft() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return left(plan_.readsFailAfter, read_);
}

std::int64_t FaultyFileSystem::writesLeft() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return left(plan_.writesFailAfter, written_);
}

}  // namespace vived::testing
