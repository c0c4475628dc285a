#include "vkt/looking_file_system.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "common/windows_names.h"
#include "vkt/findings.h"

namespace vived::vkt {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Windows finds a file whatever the letter case of its name.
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

platform::Status refusal(platform::Status* why) {
  platform::Status status = platform::Status::failure(EACCES, "refused");
  if (why != nullptr) *why = status;
  return status;
}

// Swallows the bytes of one file, comparing them with those of the file it
// replaces as they come.
class LookingStagedFile final : public platform::StagedFile {
 public:
  // old is the file replaced when it is on disk; oldSize its size, or that
  // of the file planned there.
  LookingStagedFile(LookingFileSystem& files, std::string target, bool replaces,
                    std::unique_ptr<platform::ReadableFile> old, std::int64_t oldSize)
      : files_(files), target_(std::move(target)), old_(std::move(old)) {
    write_.replaced = replaces;
    write_.identical = old_ != nullptr;
    write_.oldSize = old_ ? old_->size() : oldSize;
  }

  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return write_.replaced; }

  platform::Status write(const char* data, std::size_t size) override {
    compare(data, size);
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
    if (write_.identical) {
      // The old file must end where the new bytes did.
      char extra = 0;
      write_.identical = old_->read(&extra, 1) == 0;
    }
    old_.reset();
    files_.recordWrite(target_, write_);
    return platform::CommitResult::committed;
  }

  void discard() override { old_.reset(); }

 private:
  void compare(const char* data, std::size_t size) {
    if (!write_.identical) return;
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
  RecordedWrite write_;
};

bool leadsIntoVivedFolder(const std::string& path) {
  const std::string key = pathKey(path, false);
  return asciiEqualNoCase(std::string_view(key).substr(0, key.find('/')), ".vived");
}

}  // namespace

std::optional<std::string> refusedPath(const std::string& path) {
  if (hasReservedWindowsComponent(path)) return "reserved-name";
  if (leadsIntoVivedFolder(path)) return "into-vived-folder";
  return std::nullopt;
}

std::optional<RecordedWrite> LookingFileSystem::lastWrite(const std::string& path) const {
  const auto found = written_.find(keyOf(path));
  if (found == written_.end()) return std::nullopt;
  return found->second;
}

void LookingFileSystem::recordWrite(const std::string& path, const RecordedWrite& write) {
  const std::string key = keyOf(path);
  removed_.erase(key);
  written_[key] = write;
}

bool LookingFileSystem::madeHere(const std::string& path) const {
  return written_.count(keyOf(path)) > 0;
}

bool LookingFileSystem::parentEnterable(const std::string& path) {
  const std::string parent = parentKeyOf(keyOf(path));
  return parent.empty() || isEnterableFolder(parent);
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
  if (refusedPath(target) || isEnterableFolder(target) || !parentEnterable(target)) {
    refusal(why);
    return nullptr;
  }
  const bool replaces = isPresentFile(target);
  const std::optional<RecordedWrite> planned = lastWrite(target);
  // Only a file on disk can be compared with.
  std::unique_ptr<platform::ReadableFile> old =
      replaces && !planned ? inner_.openForReading(target) : nullptr;
  return std::make_unique<LookingStagedFile>(*this, target, replaces, std::move(old),
                                             planned ? planned->bytes : 0);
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
  return inner_.isEnterableFolder(path);
}

platform::Status LookingFileSystem::makeFolder(const std::string& path) {
  if (isEnterableFolder(path)) return platform::Status::failure(EEXIST, "exists");
  if (refusedPath(path) || isPresentFile(path) || !parentEnterable(path)) {
    return refusal(nullptr);
  }
  folders_.insert(keyOf(path));
  return platform::Status::success();
}

platform::Status LookingFileSystem::removeFile(const std::string& path) {
  if (refusedPath(path) || !isPresentFile(path)) {
    return platform::Status::failure(ENOENT, "no such file");
  }
  const std::string key = keyOf(path);
  written_.erase(key);
  removed_.insert(key);
  return platform::Status::success();
}

}  // namespace vived::vkt
