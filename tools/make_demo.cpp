// Makes a demo game folder: the three marker files, the settings file, a
// game file that the sample add-on replaces (so the replace prompt shows),
// and the sample add-on itself under the folder prefix.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_builder.h"
#include "archive/format.h"

namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path game = fs::absolute(argv[1]);
  std::error_code ignored;
  fs::remove_all(game, ignored);
  bool ok = writeFile(game / "tarnholm.exe", "demo game\n") &&
            writeFile(game / "ijl15.dll", "demo library\n") &&
            writeFile(game / "data/tarnid.dat", "demo id\n") &&
            writeFile(game / "inf/app.ini", "[vived]\r\nDir=addons/\r\n") &&
            writeFile(game / "data/maps/lake.dat", "the old lake map\n") &&
            writeFile(game / "data/old_intro.txt", "an intro the add-on removes\n");
  vived::ArchiveBuilder addon;
  addon.description("Lakeside add-on for Tarnholm: a new lake map and a texture pack")
      .add("data/maps/lake.dat", "the new lake map\n")
      .add("data/textures/water.tex", "new water texture\n")
      .add("data/old_intro.txt", "", vived::deleteFile)
      .add("data/sound/lake.wav", "lake ambience\n", vived::requireFolder);
  fs::create_directories(game / "addons");
  ok = ok && addon.writeTo((game / "addons/lakeside.vkt").string());
  if (!ok) {
    std::fprintf(stderr, "could not make the demo folder %s\n", game.string().c_str());
    return 1;
  }
  std::printf("%s\n", game.string().c_str());
  return 0;
}
