// A file system that only looks: reads go to the file system below, and
// every change is recorded instead of made. Files staged swallow their bytes,
// counting them and comparing them with the file they would replace; commits
// succeed without touching the disk. Later questions see what earlier
// recorded changes would have made: a recorded folder can be entered, a
// recorded file is there, a removed one is gone.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace vived::vkt {

// What a committed staged file would have written.
struct RecordedWrite {
  std::int64_t bytes = 0;
  bool replaced = false;
  std::int64_t oldSize = 0;  // of the file replaced
  // The new bytes equal the old ones; known only for a file on disk.
  bool identical = false;
};

class LookingFileSystem final : public platform::FileSystem {
 public:
  explicit LookingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  // The last write committed to path, if any.
  std::optional<RecordedWrite> lastWrite(const std::string& path) const;
  // Called by the staged files on commit.
  void recordWrite(const std::string& path, const RecordedWrite& write);

  std::unique_ptr<platform::ReadableFile> openForReading(const std::string& path,
                                                         platform::Status* why) override;
  std::unique_ptr<platform::StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                              platform::Status* why) override;
  std::vector<platform::CommitResult> commitBatch(
      const std::vector<platform::StagedFile*>& files) override;
  std::unique_ptr<platform::ReadableFile> openRegularFile(const std::string& path,
                                                          platform::Status* why) override;
  bool isReadableFile(const std::string& path) override;
  bool isPresentFile(const std::string& path) override;
  bool isEnterableFolder(const std::string& path) override;
  platform::Status makeFolder(const std::string& path) override;
  platform::Status removeFile(const std::string& path) override;
  void setFileDosTime(const std::string&, std::uint32_t) override {}
  // Nothing is written, so nothing is to be removed.
  std::unique_ptr<platform::InterruptionGuard> removeOnInterruption(const std::string&) override {
    return std::make_unique<platform::InterruptionGuard>();
  }

 private:
  bool madeHere(const std::string& path) const;
  bool parentEnterable(const std::string& path);

  platform::FileSystem& inner_;
  std::set<std::string> folders_;  // made, by key
  std::set<std::string> removed_;  // removed and not written since
  std::map<std::string, RecordedWrite> written_;
};

// Paths that vived will not write whatever the system: a reserved Windows
// name anywhere in the path, or a path into the game folder's .vived folder.
// Gives a short reason, or none.
std::optional<std::string> refusedPath(const std::string& path);

}  // namespace vived::vkt
