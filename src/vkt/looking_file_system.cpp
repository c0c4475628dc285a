#include "vkt/looking_file_system.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "common/windows_names.h"
#include "vkt/findings.h"

namespace vived::vkt {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Windows finds a file whatever the letter case of its name; elsewhere the
// layer above finds the spelling on disk first.
#ifdef _WIN32
constexpr bool kFoldCase = true;
#else
constexpr bool kFoldCase = false;
#endif

std::string keyOf(const std::string& path) {
  return pathKey(path, kFoldCase);
}

std::string parentKeyOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string nameOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

std::string joined(const std::string& folderKey, const std::string& name) {
  return folderKey.empty() ? name : folderKey + "/" + name;
}

platform::Status refusal(platform::Status* why) {
  platform::Status status = platform::Status::failure(EACCES, "refused");
  if (why != nullptr) *why = status;
  return status;
}

std::uint32_t crcAfter(std::uint32_t crc, const char* data, std::size_t size) {
  while (size > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), part));
    data += part;
    size -= part;
  }
  return crc;
}

// Swallows the bytes of one file, comparing them with those of the file it
// replaces as they come.
class LookingStagedFile final : public platform::StagedFile {
 public:
  // old is the file replaced when it is on disk; planned the write the plan
  // put there before, if any.
  LookingStagedFile(LookingFileSystem& files, std::string target, bool replaces,
                    std::unique_ptr<platform::ReadableFile> old,
                    std::optional<RecordedWrite> planned)
      : files_(files), target_(std::move(target)), old_(std::move(old)), planned_(planned) {
    write_.replaced = replaces;
    write_.identical = old_ != nullptr;
    write_.oldSize = old_ ? old_->size() : planned ? planned->bytes : 0;
  }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return write_.replaced; }

  platform::Status write(const char* data, std::size_t size) override {
    compare(data, size);
    write_.crc = crcAfter(write_.crc, data, size);
    write_.bytes += static_cast<std::int64_t>(size);
    return platform::Status::success();
  }

  platform::CopyResult copyFrom(platform::ReadableFile& source, std::int64_t count,
                                const platform::CopyProgress& progress) override {
    std::array<char, kChunk> buffer{};
    std::int64_t copied = 0;
    while (copied < count) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(count - copied, kChunk));
      const std::int64_t got = source.read(buffer.data(), want);
      if (got <= 0) return platform::CopyResult::readFailed;
      static_cast<void>(write(buffer.data(), static_cast<std::size_t>(got)));
      copied += got;
      if (progress) progress(copied);
    }
    return platform::CopyResult::copied;
  }

  platform::Status finish() override { return platform::Status::success(); }

  platform::CommitResult commit() override {
    if (old_) {
      // The old file must end where the new bytes did.
      char extra = 0;
      write_.identical = write_.identical && old_->read(&extra, 1) == 0;
    } else if (planned_) {
      // Bytes the plan wrote are known by their size and CRC.
      write_.identical = planned_->bytes == write_.bytes && planned_->crc == write_.crc;
    }
    old_.reset();
    files_.recordWrite(target_, write_);
    return platform::CommitResult::committed;
  }

  void discard() override { old_.reset(); }

 private:
  void compare(const char* data, std::size_t size) {
    if (!write_.identical || !old_) return;
    std::array<char, kChunk> old{};
    while (size > 0 && write_.identical) {
      const std::size_t want = std::min(size, kChunk);
      const std::int64_t got = old_->read(old.data(), want);
      if (got <= 0 || std::memcmp(old.data(), data, static_cast<std::size_t>(got)) != 0) {
        write_.identical = false;
        return;
      }
      data += got;
      size -= static_cast<std::size_t>(got);
    }
  }

  LookingFileSystem& files_;
  std::string target_;
  std::unique_ptr<platform::ReadableFile> old_;
  std::optional<RecordedWrite> planned_;
  RecordedWrite write_;
};

}  // namespace

std::optional<RecordedWrite> LookingFileSystem::takeCommittedWrite() {
  if (committed_.empty()) return std::nullopt;
  RecordedWrite write = committed_.front();
  committed_.pop_front();
  return write;
}

void LookingFileSystem::markChanges() {
  marked_ = true;
  sinceMark_.clear();
}

void LookingFileSystem::beforeChange(const std::string& key) {
  if (!marked_) return;
  sinceMark_.push_back(
      {key, {plannedWrite(key), folders_.count(key) > 0, removed_.count(key) > 0}});
}

void LookingFileSystem::restore(const Change& change) {
  const NameState& state = change.before;
  if (state.written) {
    written_[change.key] = *state.written;
  } else {
    written_.erase(change.key);
  }
  if (state.folder) {
    folders_.insert(change.key);
  } else {
    folders_.erase(change.key);
  }
  if (state.removed) {
    removed_.insert(change.key);
  } else {
    removed_.erase(change.key);
  }
}

void LookingFileSystem::dropChangesSinceMark() {
  for (auto change = sinceMark_.rbegin(); change != sinceMark_.rend(); ++change) restore(*change);
  sinceMark_.clear();
  committed_.clear();
}

void LookingFileSystem::recordWrite(const std::string& path, const RecordedWrite& write) {
  const std::string key = keyOf(path);
  beforeChange(key);
  removed_.erase(key);
  written_[key] = write;
  committed_.push_back(write);
}

std::optional<RecordedWrite> LookingFileSystem::plannedWrite(const std::string& key) const {
  const auto found = written_.find(key);
  if (found == written_.end()) return std::nullopt;
  return found->second;
}

void LookingFileSystem::assumeFolder(const std::string& path) {
  if (!inner_.isPresentFile(path) && !inner_.isEnterableFolder(path)) {
    folders_.insert(keyOf(path));
  }
}

platform::NameLookup LookingFileSystem::namesSeen(platform::NameLookup onDisk) {
  onDisk_ = std::move(onDisk);
  return {[this](const std::string& folder) { return namesIn(folder); },
          [this](const std::string& path) {
            const std::string key = keyOf(path);
            if (removed_.count(key) > 0) return false;
            if (written_.count(key) > 0 || folders_.count(key) > 0) return true;
            return onDisk_.exists(path);
          }};
}

std::optional<std::vector<std::string>> LookingFileSystem::namesIn(const std::string& folder) {
  const std::string key = keyOf(folder);
  std::optional<std::vector<std::string>> names;
  if (folders_.count(key) > 0) {
    names.emplace();  // made by the plan, so empty until it put something in it
  } else {
    names = onDisk_.listFolder(folder);
  }
  if (!names) return names;
  std::erase_if(*names,
                [&](const std::string& name) { return removed_.count(joined(key, name)) > 0; });
  auto addMade = [&](const std::string& made) {
    if (made.empty() || parentKeyOf(made) != key) return;
    const std::string name = nameOf(made);
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
  };
  for (const auto& [made, write] : written_) addMade(made);
  for (const std::string& made : folders_) addMade(made);
  return names;
}

bool LookingFileSystem::madeHere(const std::string& path) const {
  return written_.count(keyOf(path)) > 0;
}

bool LookingFileSystem::parentEnterable(const std::string& path) {
  const std::string parent = parentKeyOf(keyOf(path));
  return parent.empty() || isEnterableFolder(parent);
}

// Something is under exactly this name on disk, whatever it is (a link that
// leads nowhere included).
bool LookingFileSystem::nameOnDisk(const std::string& path) const {
  const std::string key = keyOf(path);
  if (removed_.count(key) > 0 || written_.count(key) > 0 || folders_.count(key) > 0) {
    return false;
  }
  if (onDisk_.exists) return onDisk_.exists(path);
  return inner_.isPresentFile(path) || inner_.isEnterableFolder(path);
}

// Whether a new file could be made under path: each name on its way that is
// not on disk yet is asked of the file system, by staging a file of that name
// in the deepest folder that is there and dropping it unwritten. Only the
// file system knows how long a name may be once encoded.
bool LookingFileSystem::nameCanTakeAFile(const std::string& path) {
  const std::string key = keyOf(path);
  if (nameOnDisk(path) && !inner_.isEnterableFolder(path)) return false;  // a link to nowhere
  std::string onDisk;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    const std::string name = key.substr(start, end - start);
    const std::string here = joined(key.substr(0, start == 0 ? 0 : start - 1), name);
    if (end < key.size() && folders_.count(here) > 0) {
      // Made by the plan: its name was asked of the disk when it was made,
      // and what stood there before (a link deleted since) is gone.
    } else if (end < key.size() && inner_.isEnterableFolder(here)) {
      onDisk = here;
    } else if (removed_.count(here) == 0) {  // a name that held a file can hold one
      std::unique_ptr<platform::StagedFile> probe = inner_.stage(joined(onDisk, name), true);
      if (!probe) return false;
      probe->discard();
    }
    start = end + 1;
  }
  return true;
}

std::unique_ptr<platform::ReadableFile> LookingFileSystem::openForReading(const std::string& path,
                                                                          platform::Status* why) {
  // A file the plan wrote has no bytes to read.
  if (removed_.count(keyOf(path)) > 0 || madeHere(path)) {
    if (why != nullptr) *why = platform::Status::failure(ENOENT, "not on disk");
    return nullptr;
  }
  return inner_.openForReading(path, why);
}

std::unique_ptr<platform::StagedFile> LookingFileSystem::stage(const std::string& target, bool,
                                                               platform::Status* why) {
  // The system's file systems refuse the names Windows reserves.
  if (hasReservedWindowsComponent(target) || isEnterableFolder(target) ||
      !parentEnterable(target)) {
    refusal(why);
    return nullptr;
  }
  const bool replaces = isPresentFile(target);
  if (!replaces && !nameCanTakeAFile(target)) {
    refusal(why);
    return nullptr;
  }
  const std::optional<RecordedWrite> planned = plannedWrite(keyOf(target));
  // Only a file on disk can be compared byte for byte.
  std::unique_ptr<platform::ReadableFile> old =
      replaces && !planned ? inner_.openForReading(target) : nullptr;
  return std::make_unique<LookingStagedFile>(*this, target, replaces, std::move(old), planned);
}

std::vector<platform::CommitResult> LookingFileSystem::commitBatch(
    const std::vector<platform::StagedFile*>& files) {
  return platform::commitEach(files);
}

std::unique_ptr<platform::ReadableFile> LookingFileSystem::openRegularFile(const std::string& path,
                                                                           platform::Status* why) {
  if (removed_.count(keyOf(path)) > 0 || madeHere(path)) {
    if (why != nullptr) *why = platform::Status::failure(ENOENT, "not on disk");
    return nullptr;
  }
  return inner_.openRegularFile(path, why);
}

bool LookingFileSystem::isReadableFile(const std::string& path) {
  const std::string key = keyOf(path);
  if (removed_.count(key) > 0) return false;
  if (written_.count(key) > 0) return true;
  return inner_.isReadableFile(path);
}

bool LookingFileSystem::isPresentFile(const std::string& path) {
  const std::string key = keyOf(path);
  if (removed_.count(key) > 0) return false;
  if (written_.count(key) > 0) return true;
  return inner_.isPresentFile(path);
}

bool LookingFileSystem::isEnterableFolder(const std::string& path) {
  const std::string key = keyOf(path);
  if (key.empty() || folders_.count(key) > 0) return true;
  if (removed_.count(key) > 0) return false;
  return inner_.isEnterableFolder(path);
}

platform::Status LookingFileSystem::makeFolder(const std::string& path) {
  if (isEnterableFolder(path)) return platform::Status::failure(EEXIST, "exists");
  if (hasReservedWindowsComponent(path) || isPresentFile(path) || !parentEnterable(path) ||
      !nameCanTakeAFile(path)) {
    return refusal(nullptr);
  }
  const std::string key = keyOf(path);
  beforeChange(key);
  removed_.erase(key);
  folders_.insert(key);
  return platform::Status::success();
}

platform::Status LookingFileSystem::removeFile(const std::string& path) {
  // What the system's removal takes: any name that is not a folder, a link
  // that leads nowhere included, and a link to a folder, which goes itself.
  const bool there = isPresentFile(path) ||
                     (nameOnDisk(path) && (!isEnterableFolder(path) ||
                                           inner_.entryKind(path) == platform::EntryKind::other));
  if (hasReservedWindowsComponent(path) || !there) {
    return platform::Status::failure(ENOENT, "no such file");
  }
  const std::string key = keyOf(path);
  beforeChange(key);
  written_.erase(key);
  removed_.insert(key);
  return platform::Status::success();
}

LookingStack openLookingFileSystem() {
  LookingStack stack;
  stack.files = platform::openFileSystem(
      ".",
      [&stack](std::unique_ptr<platform::FileSystem> system) {
        auto looking = std::make_unique<LookingFileSystem>(std::move(system));
        stack.looking = looking.get();
        return looking;
      },
      [&stack](platform::NameLookup onDisk) {
        return stack.looking->namesSeen(std::move(onDisk));
      });
  return stack;
}

}  // namespace vived::vkt
