#include "support/game_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace vived::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() : previous_(fs::current_path()) {
  std::string pattern = (fs::temp_directory_path() / "vived-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern);
  fs::current_path(root_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  // Restore search rights a test may have taken away, so that all goes.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void ScratchFolder::write(const std::string& relative, const std::string& content) const {
  fs::path target = root_ / relative;
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> ScratchFolder::read(const std::string& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  if (!in || fs::is_directory(root_ / relative)) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ScratchFolder::exists(const std::string& relative) const {
  return fs::exists(fs::symlink_status(root_ / relative));
}

bool ScratchFolder::isFolder(const std::string& relative) const {
  return fs::is_directory(root_ / relative);
}

void ScratchFolder::makeFolder(const std::string& relative) const {
  fs::create_directories(root_ / relative);
}

std::vector<std::string> ScratchFolder::tree() const {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root_)) {
    std::string name = fs::relative(item.path(), root_).generic_string();
    if (item.is_directory()) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

GameFolder::GameFolder() {
  write("tarnholm.exe", "game");
  write("ijl15.dll", "library");
  write("data/tarnid.dat", "id");
}

std::vector<std::string> GameFolder::contentTree() const {
  std::vector<std::string> names = tree();
  std::erase_if(names, [](const std::string& name) {
    return name == "tarnholm.exe" || name == "ijl15.dll" || name == "data/tarnid.dat";
  });
  return names;
}

bool holdsTemporaryFile(const std::vector<std::string>& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const std::string& name) {
    return name.find(platform::kTemporaryMark) != std::string::npos;
  });
}

}  // namespace vived::testing
