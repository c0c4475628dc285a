#include "vkt/members.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "archive/layout.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "container/container.h"
#include "container/zip_file_io.h"
#include "vkt/archives.h"

namespace vived::vkt {
namespace {

constexpr unsigned kChunk = 64 * 1024;

// Reads the current member whole; closing it checks its CRC.
void readMember(unzFile container, ContainerMember& member) {
  int code = unzOpenCurrentFile(container);
  std::vector<char> bytes;
  std::array<char, kChunk> chunk{};
  while (code == UNZ_OK) {
    const int count = unzReadCurrentFile(container, chunk.data(), kChunk);
    if (count < 0) code = count;
    if (count <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
  }
  const int closed = unzCloseCurrentFile(container);
  if (code == UNZ_OK) code = closed;
  if (code != UNZ_OK) {
    member.zipError = code;
    return;
  }
  member.bytes = std::make_unique<MemoryReadableFile>(std::move(bytes));
}

}  // namespace

std::int64_t MemoryReadableFile::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return static_cast<std::int64_t>(count);
}

bool MemoryReadableFile::seekTo(std::int64_t offset) {
  if (offset < 0 || offset > size()) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

FileKindFound recogniseFile(platform::FileSystem& files, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file = files.openForReading(path);
  if (!file) return FileKindFound::missing;
  std::array<char, 3> start{};
  const std::int64_t got = file->read(start.data(), start.size());
  if (got >= 2 && start[0] == 'P' && start[1] == 'K') return FileKindFound::container;
  if (got == 3 && std::memcmp(start.data(), layout::kMagic.data(), layout::kMagic.size()) == 0) {
    return FileKindFound::archive;
  }
  return FileKindFound::notRecognised;
}

int forEachVktMember(platform::FileSystem& files, const std::string& path,
                     const MemberVisitor& visit) {
  zlib_filefunc64_def functions = fileFunctionsOver(files);
  unzFile container = unzOpen2_64(path.c_str(), &functions);
  if (container == nullptr) return isEndRecordAlone(files, path) ? UNZ_OK : UNZ_BADZIPFILE;
  const int code = walkMemberNames(container, [&](const std::string& name) {
    ContainerMember member;
    member.name = name;
    member.baseName = std::string(getBaseName(name));
    if (!isVktMember(member.baseName)) return;
    member.reservedName = hasReservedWindowsComponent(member.baseName);
    if (!member.reservedName) readMember(container, member);
    visit(member);
  });
  unzClose(container);
  return code;
}

}  // namespace vived::vkt
