// vived_pack OUT.vkt FOLDER: packs every regular file below FOLDER into a VKT
// archive, streaming each file, for the benchmarks and for add-on makers.
#include <cstdio>

#include "archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.vkt FOLDER\n", argv[0]);
    return 2;
  }
  const vived::PackResult result = vived::packFolder(argv[2], argv[1]);
  if (!result.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], result.error.c_str());
    return 1;
  }
  std::printf("%s: %zu entries, %llu bytes of data\n", argv[1], result.entries,
              static_cast<unsigned long long>(result.dataBytes));
  return 0;
}
