// What the fuzz targets share: a scratch game folder with a watched
// neighbour, and the checks made after every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vived::fuzzing {

// A game folder below a scratch root, beside a folder that nothing may
// touch. Made once per process; emptied between runs.
class FuzzGameFolder {
 public:
  static FuzzGameFolder& instance();

  // Empties the game folder back to its marker files and makes it the
  // working folder.
  void reset();
  void write(const std::string& relative, const std::uint8_t* data, std::size_t size) const;
  // Aborts when anything outside the game folder changed or a temporary
  // file remains inside it.
  void checkAfterRun() const;

 private:
  FuzzGameFolder();
  std::filesystem::path root_;
  std::filesystem::path game_;
  std::vector<std::string> rootBefore_;
};

}  // namespace vived::fuzzing
