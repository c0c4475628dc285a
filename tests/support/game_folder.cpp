#include "support/game_folder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/utf8.h"
#include "platform/file_system.h"

namespace vived::testing {

namespace fs = std::filesystem;

namespace {

// Names in the tests are UTF-8, as the programs take them. Windows would
// read a narrow path in its ANSI code page, so it is given the characters;
// bytes that are not UTF-8 stay as they are, read in that code page.
fs::path pathOf(const std::string& name) {
#ifdef _WIN32
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Character character = readUtf8Character(name, at);
    if (!character.valid) return fs::path(name);
    at += character.length;
  }
  return fs::path(std::u8string(name.begin(), name.end()));
#else
  return fs::path(name);
#endif
}

std::string nameOf(const fs::path& path) {
#ifdef _WIN32
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
#else
  return path.generic_string();
#endif
}

// Makes a new folder "vived-test-XXXXXX" in the temporary folder, open to
// its owner alone. Creating it is the test of the name being free.
fs::path makeUniqueFolder() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vived-test-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    const fs::path folder = base / name;
    if (fs::create_directory(folder)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      return folder;
    }
  }
  throw std::runtime_error("no free name for a scratch folder");
}

}  // namespace

ScratchFolder::ScratchFolder() : previous_(fs::current_path()) {
  root_ = fs::canonical(makeUniqueFolder());
  fs::current_path(root_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  // Restore search rights a test may have taken away, and the write right
  // that a read-only file needs on Windows to be removed, so that all goes.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const fs::file_type type = it->symlink_status(ignored).type();
    if (type == fs::file_type::directory)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else if (type == fs::file_type::regular)
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

void ScratchFolder::write(const std::string& relative, const std::string& content) const {
  fs::path target = root_ / pathOf(relative);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> ScratchFolder::read(const std::string& relative) const {
  std::ifstream in(root_ / pathOf(relative), std::ios::binary);
  if (!in || fs::is_directory(root_ / pathOf(relative))) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ScratchFolder::exists(const std::string& relative) const {
  return fs::exists(fs::symlink_status(root_ / pathOf(relative)));
}

bool ScratchFolder::isFolder(const std::string& relative) const {
  return fs::is_directory(root_ / pathOf(relative));
}

void ScratchFolder::makeFolder(const std::string& relative) const {
  fs::create_directories(root_ / pathOf(relative));
}

std::vector<std::string> ScratchFolder::tree() const {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root_)) {
    std::string name = nameOf(fs::relative(item.path(), root_));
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
    return name == "tarnholm.exe" || name == "ijl15.dll" || name == "data/tarnid.dat" ||
           name.starts_with(".vived/") || name == ".vived/";
  });
  return names;
}

bool holdsTemporaryFile(const std::vector<std::string>& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const std::string& name) {
    return name.find(platform::kTemporaryMark) != std::string::npos;
  });
}

}  // namespace vived::testing
