// A file system over another that passes every call on unchanged; a layer
// derives from it and overrides only what it changes. Its staged files are
// committed on the caller's thread only, unless the layer says otherwise.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace vived::platform {

class FileSystemLayer : public FileSystem {
 public:
  explicit FileSystemLayer(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<ReadableFile> openForReading(const std::string& path, Status* why) override {
    return inner_->openForReading(path, why);
  }
  std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                    Status* why) override {
    return inner_->stage(target, targetSeenMissing, why);
  }
  std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) override {
    return inner_->commitBatch(files);
  }
  std::unique_ptr<ReadableFile> openRegularFile(const std::string& path, Status* why) override {
    return inner_->openRegularFile(path, why);
  }
  bool isReadableFile(const std::string& path) override { return inner_->isReadableFile(path); }
  bool isPresentFile(const std::string& path) override { return inner_->isPresentFile(path); }
  bool isEnterableFolder(const std::string& path) override {
    return inner_->isEnterableFolder(path);
  }
  Status makeFolder(const std::string& path) override { return inner_->makeFolder(path); }
  Status removeFile(const std::string& path) override { return inner_->removeFile(path); }
  void setFileDosTime(const std::string& path, std::uint32_t dosDate) override {
    inner_->setFileDosTime(path, dosDate);
  }
  std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) override {
    return inner_->removeOnInterruption(path);
  }
  void forgetNamesLearnt() override { inner_->forgetNamesLearnt(); }

 protected:
  FileSystem& inner() { return *inner_; }
  const FileSystem& innerFiles() const { return *inner_; }

 private:
  std::unique_ptr<FileSystem> inner_;
};

}  // namespace vived::platform
