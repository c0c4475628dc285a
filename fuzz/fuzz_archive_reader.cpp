// The VKT header and entry-table reader with its damage checks.
#include <cstdint>
#include <cstdlib>

#include "archive/format.h"
#include "fuzz_support.h"
#include "support/installs.h"

// Input that the reader refuses is a normal result and returns 0. An abort marks a broken promise
// of the reader, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& folder = vived::fuzzing::FuzzGameFolder::instance();
  folder.reset();
  folder.write("a.vkt", data, size);
  auto file = vived::testing::workingFolder().openForReading("a.vkt");
  if (!file) std::abort();
  vived::ArchiveReader reader(*file);
  vived::ArchiveHeader header;
  if (reader.readArchiveHeader(header) != vived::HeaderResult::ok) return 0;
  if (header.description.size() != static_cast<std::size_t>(header.descriptionLength)) std::abort();
  auto entries = reader.readEntryTable(header.entryCount);
  // Whatever was read lies inside the file.
  if (reader.consumed() > static_cast<std::int64_t>(size)) std::abort();
  // A refused table has no size to compare. Counts of zero or less are left out because a negative
  // one would turn into a huge number in the cast.
  if (entries && header.entryCount > 0 &&
      entries->size() != static_cast<std::size_t>(header.entryCount)) {
    std::abort();
  }
  return 0;
}
