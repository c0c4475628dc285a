// A scratch folder that a test runs in: made empty, made the working folder,
// and removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vived::testing {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }

  // Relative paths are relative to the scratch folder; folders are made.
  void write(const std::string& relative, const std::string& content) const;
  std::optional<std::string> read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  bool isFolder(const std::string& relative) const;
  void makeFolder(const std::string& relative) const;
  // Every file and folder below the scratch folder, relative and sorted;
  // folders end with '/'.
  std::vector<std::string> tree() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_;
};

// A scratch folder holding the three marker files of the game folder.
class GameFolder : public ScratchFolder {
 public:
  GameFolder();
  // The tree without the marker files and the install journal's folder.
  std::vector<std::string> contentTree() const;
};

// Whether any name in the tree marks a temporary file of the installer.
bool holdsTemporaryFile(const std::vector<std::string>& tree);

}  // namespace vived::testing
