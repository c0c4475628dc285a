// A file system that fails on purpose, wrapped around another one: for the
// faults a test cannot cause through the system itself (a read that fails
// part-way, for one). Bytes that get through go through the wrapped file
// system's own paths, its kernel copy included.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file_system.h"

namespace vived::testing {

struct FaultPlan {
  std::int64_t readsFailAfter = -1;   // bytes read from files before reads fail
  std::int64_t writesFailAfter = -1;  // bytes written to staged files before writes fail
  bool commitFails = false;           // a staged file cannot replace its target
  bool makeFolderFails = false;
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem(platform::FileSystem& inner, const FaultPlan& plan);

  std::unique_ptr<platform::ReadableFile> openForReading(const std::string& path,
                                                         platform::Status* why) override;
  std::unique_ptr<platform::StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                              platform::Status* why) override;
  std::vector<platform::CommitResult> commitBatch(
      const std::vector<platform::StagedFile*>& files) override;
  std::unique_ptr<platform::ReadableFile> openRegularFile(const std::string& path,
                                                          platform::Status* why) override;
  bool isReadableFile(const std::string& path) override { return inner_.isReadableFile(path); }
  bool isPresentFile(const std::string& path) override { return inner_.isPresentFile(path); }
  bool isEnterableFolder(const std::string& path) override {
    return inner_.isEnterableFolder(path);
  }
  platform::Status makeFolder(const std::string& path) override;
  platform::Status removeFile(const std::string& path) override { return inner_.removeFile(path); }
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    inner_.setFileDosTime(path, dosDate);
  }
  std::unique_ptr<platform::InterruptionGuard> removeOnInterruption(
      const std::string& path) override {
    return inner_.removeOnInterruption(path);
  }
  bool commitsOnOtherThreads() const override { return inner_.commitsOnOtherThreads(); }

  // How many bytes of want may pass now: -1 when none may and the
  // operation fails, else up to want.
  std::int64_t takeRead(std::int64_t want);
  std::int64_t takeWrite(std::int64_t want);
  // Bytes that may still pass before reads or writes fail; -1: no limit.
  std::int64_t readsLeft() const;
  std::int64_t writesLeft() const;
  bool commitFails() const { return plan_.commitFails; }

 private:
  platform::FileSystem& inner_;
  FaultPlan plan_;
  // Staged files are written from the installer's worker threads too.
  mutable std::mutex mutex_;
  std::int64_t read_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace vived::testing
