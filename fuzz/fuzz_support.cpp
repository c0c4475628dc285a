/*
 * Keeps a scratch tree for the whole process and checks that a run changes only the game folder
 * inside it. A target calls reset, writes its input, runs the code under test and then calls
 * checkAfterRun, which compares the surroundings with a listing taken at construction. The
 * process's working folder is shared state here, since the code under test works relative to it. A
 * failed check aborts, so that the fuzzer keeps the input.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/platform.h"
#include "support/game_folder.h"

namespace vived::fuzzing {

namespace fs = std::filesystem;

namespace {

// Lists each item as its relative path and size, such as "outside.dat|7", with 0 for folders.
// Sorting is needed because the iteration order is unspecified.
std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(item.path(), root).generic_string() + "|" +
                    std::to_string(item.is_regular_file() ? item.file_size() : 0));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

FuzzGameFolder& FuzzGameFolder::instance() {
  static FuzzGameFolder folder;
  return folder;
}

FuzzGameFolder::FuzzGameFolder() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "vived-fuzz-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  root_ = pattern;
  // The game folder sits two levels down, so '..' and '../..' both land in
  // watched folders.
  game_ = root_ / "outer" / "game";
  writeFile(root_ / "outside.dat", "outside");
  writeFile(root_ / "outer" / "sibling.dat", "sibling");
  fs::create_directories(game_);
  fs::current_path(game_);
  // Taken only once the neighbours and the game folder exist, as it is the reference for every
  // later check.
  rootBefore_ = listTree(root_);
  std::atexit([] { fs::remove_all(instance().root_); });
}

void FuzzGameFolder::reset() {
  fs::current_path(game_);
  // Removes the contents one by one, because the game folder itself is the working folder and has
  // to stay.
  for (const auto& item : fs::directory_iterator(game_)) fs::remove_all(item.path());
  writeFile(game_ / "tarnholm.exe", "game");
  writeFile(game_ / "ijl15.dll", "library");
  writeFile(game_ / "data" / "tarnid.dat", "id");
}

// Creates no folders, so the parent must exist already. A size of 0 still makes an empty file.
void FuzzGameFolder::write(const std::string& relative, const std::uint8_t* data,
                           std::size_t size) const {
  std::ofstream(game_ / relative, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void FuzzGameFolder::checkAfterRun() const {
  if (fs::current_path() != game_) fail("the working folder moved");
  std::vector<std::string> outside = listTree(root_);
  // Drops the game folder's contents but keeps its own line, "outer/game|0", which lacks the
  // trailing slash. Deleting the game folder would therefore still show up.
  std::erase_if(outside, [](const std::string& name) { return name.rfind("outer/game/", 0) == 0; });
  std::vector<std::string> expected = rootBefore_;
  std::erase_if(expected,
                [](const std::string& name) { return name.rfind("outer/game/", 0) == 0; });
  if (outside != expected) fail("something outside the game folder changed");
  std::vector<std::string> inside;
  for (const auto& item : fs::recursive_directory_iterator(game_)) {
    inside.push_back(item.path().filename().string());
  }
  if (testing::holdsTemporaryFile(inside)) fail("a temporary file remains");
}

}  // namespace vived::fuzzing
