// Writes a small seed corpus for each fuzz target: vived_fuzz_seeds FOLDER.
#include <minizip/zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"

namespace fs = std::filesystem;

namespace {

void writeSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The order matters: main picks the second and third archives by index for the container seeds.
std::vector<std::string> sampleArchives() {
  using vived::ArchiveBuilder;
  std::vector<std::string> archives;
  archives.push_back(ArchiveBuilder().description("Empty").bytes());
  // The paths a and d/e match what the install target creates beforehand, so this seed reaches
  // replacing, both requirements and deletion.
  archives.push_back(ArchiveBuilder()
                         .description("Pack")
                         .add("a", "replaced")
                         .add("d/e/new.dat", "new")
                         .add("d/x.dat", "x", vived::requireFolder)
                         .add("a", "", vived::requireFile)
                         .add("gone.dat", "", vived::deleteFile)
                         .bytes());
  // Covers a path that climbs out of the folder, doubled backslashes, a disabled entry, and a file
  // whose name is already a folder in the install target.
  archives.push_back(ArchiveBuilder()
                         .add("../outside.dat", "evil")
                         .add("d\\e\\\\win.dat", "w")
                         .addEntry(vived::storedEntry("\\off.dat", "", 0, 0))
                         .add("d/e", "a folder")
                         .bytes());
  return archives;
}

// Goes through a scratch file, since minizip is given a path here, then reads the bytes back and
// removes it. The folder of scratch must exist.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members,
                  const fs::path& scratch) {
  zipFile zip = zipOpen64(scratch.string().c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : members) {
    zip_fileinfo info{};
    // With a fixed date, the stored time does not vary from one run to the next.
    info.dosDate = 0x2E6C73A5;  // 12 March 2003, 14:29:10
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                        Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  std::ifstream in(scratch, std::ios::binary);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(scratch);
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const std::vector<std::string> archives = sampleArchives();
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string name = "seed" + std::to_string(i);
    writeSeed(out / "archive_reader", name, archives[i]);
    // The install target takes its first four bytes as keys, and "yav\r" is exactly four, so the
    // archive starts right behind them.
    writeSeed(out / "install", name, "yav\r" + archives[i]);
  }
  writeSeed(out / "settings", "seed0", "; settings\r\n[vived]\r\nDir = addons/\r\n");
  // Exercises the odd forms: a key before any section, a padded section name in another case, a
  // doubled equals sign, a lone carriage return and an unclosed header.
  writeSeed(out / "settings", "seed1", "Dir=top\n[ Vived ]\n\tDir==x ;y\r[other\rDir=z");
  // The earlier writeSeed calls have created the output folder by now, which zipOf relies on.
  const fs::path scratch = out / "scratch.zip";
  writeSeed(out / "container", "seed0",
            zipOf({{"readme.txt", "hi"}, {"mods/Pack.VKT", archives[1]}}, scratch));
  // Two members share a file name in different folders, and the second is no archive.
  writeSeed(out / "container", "seed1",
            zipOf({{"a/pack.vkt", archives[2]}, {"b/pack.vkt", "not an archive"}}, scratch));
  return 0;
}
