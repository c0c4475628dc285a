// A file system that only looks: reads go to the file system below, and
// every change is recorded instead of made. Files staged swallow their bytes,
// counting them and comparing them with the file they would replace; commits
// succeed without touching the disk. Later questions see what earlier
// recorded changes would have made: a recorded folder can be entered, a
// recorded file is there, a removed one is gone.
//
// Put below the layer that finds names in another letter case, it sees the
// names as an install would give them to the disk, and shows that layer the
// folders as the recorded changes would have left them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_layer.h"
#include "platform/name_resolver.h"

namespace vived::vkt {

// What a committed staged file would have written.
struct RecordedWrite {
  std::int64_t bytes = 0;
  bool replaced = false;
  std::int64_t oldSize = 0;  // of the file replaced
  // The new bytes equal the old ones.
  bool identical = false;
  std::uint32_t crc = 0;  // of the new bytes, to compare a later write with
};

class LookingFileSystem final : public platform::PassingJournalCallsOn {
 public:
  explicit LookingFileSystem(platform::FileSystem& inner) : inner_(inner) {}
  explicit LookingFileSystem(std::unique_ptr<platform::FileSystem> inner)
      : owned_(std::move(inner)), inner_(*owned_) {}

  // The writes committed and not yet taken, oldest first: the installer
  // tells each commit in the order it made them.
  std::optional<RecordedWrite> takeCommittedWrite();
  // Called by the staged files on commit.
  void recordWrite(const std::string& path, const RecordedWrite& write);

  // From here on, the changes recorded can be dropped together: those of a
  // container member that turns out damaged at its end, which the install
  // then does not make. Forgets what a mark before allowed to drop.
  void markChanges();
  // Drops every change recorded since the mark, as if it had not been made;
  // the layers above are to forget the names they learnt meanwhile.
  void dropChangesSinceMark();

  // A folder that the install makes before anything else (the journal's,
  // where no file stands), seen as there from the start.
  void assumeFolder(const std::string& path);

  // The names that the system's look-up (onDisk) finds, as the recorded
  // changes would have left them.
  platform::NameLookup namesSeen(platform::NameLookup onDisk);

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
  platform::FileSystem& below() override { return inner_; }
  // What the recorded changes say of one name.
  struct NameState {
    std::optional<RecordedWrite> written;
    bool folder = false;
    bool removed = false;
  };
  struct Change {
    std::string key;
    NameState before;
  };
  // Keeps the state of key before a change, while a mark is set.
  void beforeChange(const std::string& key);
  void restore(const Change& change);

  std::optional<RecordedWrite> plannedWrite(const std::string& key) const;
  bool madeHere(const std::string& path) const;
  bool parentEnterable(const std::string& path);
  bool nameOnDisk(const std::string& path) const;
  bool nameCanTakeAFile(const std::string& path);
  std::optional<std::vector<std::string>> namesIn(const std::string& folder);

  std::unique_ptr<platform::FileSystem> owned_;
  platform::FileSystem& inner_;
  platform::NameLookup onDisk_;    // when shown to a name resolver
  std::set<std::string> folders_;  // made, by key
  std::set<std::string> removed_;  // removed and not written since
  std::map<std::string, RecordedWrite> written_;
  std::deque<RecordedWrite> committed_;
  bool marked_ = false;
  std::vector<Change> sinceMark_;  // oldest first
};

// The system's file system on the working folder, with names found in any
// letter case as an install finds them, over a look-only layer.
struct LookingStack {
  std::unique_ptr<platform::FileSystem> files;  // what the installer is given
  LookingFileSystem* looking = nullptr;         // inside files
};
LookingStack openLookingFileSystem();

}  // namespace vived::vkt
