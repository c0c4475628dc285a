#include "archive/installer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format.h"
#include "archive/messages.h"
#include "common/files.h"
#include "common/progress.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "platform/platform.h"

namespace vived {
namespace {

namespace msg = archive_messages;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

enum class ReplacePolicy { ask, always, never };

// Files that replace existing ones wait here, written and closed, so that one
// flush to disk serves many of them before they are renamed over their
// targets. Anything printed or read on the console empties the batch first
// (see BatchingConsole), so the output keeps its order.
class ReplacementBatch {
 public:
  explicit ReplacementBatch(Console& console) : console_(console) {}
  ~ReplacementBatch() { commitAll(); }
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  void add(std::unique_ptr<platform::ReplacementFile> file, std::string target, std::string shown) {
    if (!file->closeForBatch()) {
      commitAll();
      console_.print(msg::kWriteFailed, shown.c_str());
      return;
    }
    pending_.push_back({std::move(file), std::move(target), std::move(shown)});
    if (pending_.size() >= kLargestBatch) commitAll();
  }

  void commitAll() {
    if (pending_.empty()) return;
    platform::flushToDisk(pending_.front().target);
    for (Pending& item : pending_) {
      console_.print(item.file->commit() ? msg::kExtracting : msg::kWriteFailed,
                     item.shown.c_str());
    }
    pending_.clear();
  }

 private:
  static constexpr std::size_t kLargestBatch = 128;

  struct Pending {
    std::unique_ptr<platform::ReplacementFile> file;
    std::string target;
    std::string shown;
  };

  Console& console_;
  std::vector<Pending> pending_;
};

// The console as the installer uses it: every use first finishes the batch.
class BatchingConsole : public Console {
 public:
  BatchingConsole(Console& inner, ReplacementBatch& batch) : inner_(inner), batch_(batch) {}
  void write(std::string_view text) override {
    batch_.commitAll();
    inner_.write(text);
  }
  std::string readLine() override {
    batch_.commitAll();
    return inner_.readLine();
  }
  int readKey() override {
    batch_.commitAll();
    return inner_.readKey();
  }

 private:
  Console& inner_;
  ReplacementBatch& batch_;
};

// One call of installArchive: the archive stream, its read position and the
// user's standing answer to the replace prompt.
class Installation {
 public:
  Installation(Console& console, platform::InputFile& archive, std::int64_t dataStart)
      : batch_(console), console_(console, batch_), archive_(archive), position_(dataStart) {}

  // Acts on one entry; false when the archive can no longer be read and the
  // rest of it must not be acted on.
  bool actOn(const ArchiveEntry& entry) {
    if (!entry.isEnabled()) return true;  // owns no block
    const std::int64_t blockEnd = position_ + entry.dataSize;
    const bool readable = actOnEnabled(entry);
    if (readable && position_ != blockEnd) skipTo(blockEnd);
    return readable;
  }

 private:
  bool actOnEnabled(const ArchiveEntry& entry) {
    const std::string path(entryPath(entry));
    shown_ = escapeControlBytes(path);
    if (!isInsideGameFolder(path)) {
      console_.print(entry.has(deleteFile) ? msg::kOutsideDelete : msg::kOutsideWrite,
                     shown_.c_str());
      return true;
    }
    // Refused on every system, so that an add-on does the same everywhere.
    if (hasReservedWindowsComponent(path)) {
      console_.print(entry.has(deleteFile) ? msg::kReservedDelete : msg::kReservedWrite,
                     shown_.c_str());
      return true;
    }
    if (entry.has(deleteFile)) {
      console_.print(msg::kDeleting, shown_.c_str());
      platform::removeFile(path);
      return true;
    }
    if (!conditionsAllowWriting(entry, path)) return true;
    // Any file there is asked about, also one that cannot be read.
    const bool exists = filePresent(path);
    if (exists && !replacementAllowed()) return true;
    return writeEntry(entry, path, exists);
  }

  bool conditionsAllowWriting(const ArchiveEntry& entry, const std::string& path) {
    bool write = true;
    if (entry.has(requireFolder) && !folderExists(path)) {
      console_.print(msg::kFolderMissing, shown_.c_str());
      write = false;
    }
    if (entry.has(requireFile) && !fileExists(path)) {
      console_.print(msg::kFileMissing, shown_.c_str());
      write = false;
    }
    return write;
  }

  // For a file that exists: whether it is replaced.
  bool replacementAllowed() {
    switch (policy_) {
      case ReplacePolicy::always:
        return true;
      case ReplacePolicy::never:
        console_.print(msg::kSkipping, shown_.c_str());
        return false;
      case ReplacePolicy::ask:
        break;
    }
    console_.print(msg::kReplacePrompt, shown_.c_str());
    const bool replace = answerReplaces(console_.readKey());
    console_.print(msg::kAfterAnswer);
    return replace;
  }

  // The key is compared as one byte.
  bool answerReplaces(int key) {
    switch (static_cast<char>(key)) {
      case 'n':
      case 'N':
        return false;
      case 'a':
      case 'A':
        policy_ = ReplacePolicy::always;
        return true;
      case 'v':
      case 'V':
        policy_ = ReplacePolicy::never;
        return false;
      default:
        return true;
    }
  }

  bool writeEntry(const ArchiveEntry& entry, const std::string& path, bool exists) {
    auto owned = std::make_unique<platform::ReplacementFile>();
    platform::ReplacementFile& file = *owned;
    if (!file.open(path, !exists)) {
      createFolders(path);
      file.open(path, !exists);
    }
    if (!file.isOpen()) return reportCannotCreate(entry);
    ProgressLine progress(entry.dataSize);
    const platform::CopyResult copied =
        file.copyFrom(archive_, entry.dataSize, progress.callback());
    progress.erase();
    switch (copied) {
      case platform::CopyResult::readFailed:
        file.discard();
        console_.print(msg::kReadFailed, shown_.c_str());
        return false;
      case platform::CopyResult::writeFailed:
        file.discard();
        console_.print(msg::kWriteFailed, shown_.c_str());
        return true;
      case platform::CopyResult::copied:
        break;
    }
    position_ += entry.dataSize;
    if (file.replacesExisting()) {
      batch_.add(std::move(owned), path, shown_);
      return true;
    }
    batch_.commitAll();
    if (file.commit()) {
      console_.print(msg::kExtracting, shown_.c_str());
    } else if (file.targetRefused()) {
      return reportCannotCreate(entry);  // a folder, or a file that is not writable
    } else {
      console_.print(msg::kWriteFailed, shown_.c_str());
    }
    return true;
  }

  bool reportCannotCreate(const ArchiveEntry& entry) {
    console_.print(msg::kCannotCreate, escapeControlBytes(entry.name).c_str());
    console_.print(msg::kPressToContinue);
    console_.readKey();
    return true;
  }

  void skipTo(std::int64_t offset) {
    archive_.seekTo(offset);
    position_ = offset;
  }

  ReplacementBatch batch_;
  BatchingConsole console_;
  platform::InputFile& archive_;
  std::int64_t position_;  // the archive's read position, when known
  ReplacePolicy policy_ = ReplacePolicy::ask;
  std::string shown_;  // the current entry path as it is printed
};

}  // namespace

bool isInsideGameFolder(std::string_view path) {
  if (path.empty() || isSeparator(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (path.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return true;
}

bool folderExists(std::string_view path) {
  std::string folder(path);
  for (std::size_t i = folder.size(); i-- > 1;) {
    if (!isSeparator(folder[i])) continue;
    // A doubled separator is dropped whole.
    folder.resize(isSeparator(folder[i - 1]) ? i - 1 : i);
    break;
  }
  return platform::isEnterableFolder(folder);
}

void createFolders(std::string_view path) {
  std::string inside;  // the folder reached so far, relative to the working folder
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    if (i + 1 < path.size() && isSeparator(path[i + 1])) ++i;  // a doubled separator
    std::string_view name = path.substr(start, i - start);
    start = i + 1;
    if (name.empty()) continue;
    std::string folder = inside + std::string(name);
    if (!platform::isEnterableFolder(folder)) {
      platform::makeFolder(folder);
      if (!platform::isEnterableFolder(folder)) continue;
    }
    inside = folder + "/";
  }
}

void installArchive(const std::string& path, Console& console) {
  const std::string shown = escapeControlBytes(path);
  platform::InputFile archive;
  if (!archive.open(path)) {
    console.print(msg::kCannotOpen, shown.c_str());
    return;
  }
  ArchiveReader reader(archive);
  ArchiveHeader header;
  switch (reader.readArchiveHeader(header)) {
    case HeaderResult::notArchive:
      console.print(msg::kNotArchive);
      return;
    case HeaderResult::damaged:
      console.print(msg::kDamaged, shown.c_str());
      return;
    case HeaderResult::ok:
      break;
  }
  if (header.descriptionLength > 0) {
    const std::string description = escapeControlBytes(untilZeroByte(header.description), true);
    console.print(msg::kDescription, description.c_str());
  }
  auto entries = reader.readEntryTable(header.entryCount);
  const std::int64_t dataStart = reader.consumed();
  if (!entries || !dataAreaIsWhole(*entries, dataStart, archive.size()) ||
      !archive.seekTo(dataStart)) {
    console.print(msg::kDamaged, shown.c_str());
    return;
  }
  Installation installation(console, archive, dataStart);
  for (const ArchiveEntry& entry : *entries) {
    if (!installation.actOn(entry)) break;
  }
}

}  // namespace vived
