/*
 * Tells archives from ZIP containers by their first bytes, and hands the archives in a container
 * to a caller one at a time as streams. A stream borrows the walk's container handle, which has
 * one current member, so it works only during the visit that receives it. After the visit the walk
 * drains and closes the member, then reports the outcome.
 */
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

// Caps a single read as well as sizing the buffers: a request for 100000 bytes gives at most
// 65536, so callers must loop.
constexpr std::size_t kChunk = 64 * 1024;

// -1 stands for an unknown size, which leaves seekTo without an upper bound to check.
std::int64_t declaredSize(unzFile container) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(container, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return -1;
  }
  return static_cast<std::int64_t>(info.uncompressed_size);
}

}  // namespace

std::int64_t StreamedMember::read(char* buffer, std::size_t size) {
  if (error_ != UNZ_OK) return -1;
  const auto want = static_cast<unsigned>(std::min<std::size_t>(size, kChunk));
  const int got = unzReadCurrentFile(container_, buffer, want);
  if (got < 0) {
    error_ = got;
    return -1;
  }
  position_ += got;
  return got;
}

bool StreamedMember::seekTo(std::int64_t offset) {
  if (offset < 0 || (size_ >= 0 && offset > size_)) return false;
  if (offset < position_) {
    // Inflated data only runs forward, so going back starts at 0: from 100000 to 70000 rereads
    // 65536 bytes, then 4464.
    unzCloseCurrentFile(container_);
    error_ = unzOpenCurrentFile(container_);
    position_ = 0;
  }
  std::vector<char> skipped(kChunk);
  while (position_ < offset) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(offset - position_, static_cast<std::int64_t>(kChunk)));
    if (read(skipped.data(), want) <= 0) return false;
  }
  return true;
}

int StreamedMember::finish() {
  // Draining matters: minizip compares the CRC at closing only when the member was read to its
  // end. An earlier read error wins over the closing code.
  std::vector<char> rest(kChunk);
  while (read(rest.data(), rest.size()) > 0) {
  }
  const int closed = unzCloseCurrentFile(container_);
  return error_ != UNZ_OK ? error_ : closed;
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

int forEachVktMember(platform::FileSystem& files, const std::string& path, const AddOnNames& names,
                     const MemberVisitor& visit, const MemberVisitor& read) {
  zlib_filefunc64_def functions = fileFunctionsOver(files);
  unzFile container = unzOpen2_64(path.c_str(), &functions);
  // A failed open is no error yet: a ZIP with just an end record counts as empty.
  if (container == nullptr) return isEndRecordAlone(files, path) ? UNZ_OK : UNZ_BADZIPFILE;
  const int code = walkMemberNames(container, [&](const std::string& name) {
    if (!isVktMember(name)) return;
    const std::uint16_t flags = currentMemberFlags(container);
    ContainerMember member;
    member.name = names.zipMember(name, flags);
    // Split on the stored bytes, then decoded, as the installer names it.
    member.baseName = names.zipMember(getBaseName(name), flags);
    member.reservedName = hasReservedWindowsComponent(member.baseName);
    if (!member.reservedName) {
      member.zipError = unzOpenCurrentFile(container);
      if (member.zipError == UNZ_OK) {
        member.bytes = std::make_unique<StreamedMember>(container, declaredSize(container));
      } else {
        unzCloseCurrentFile(container);
      }
    }
    visit(member);
    if (!member.bytes) return;
    member.zipError = member.bytes->finish();
    // Dropped before read is called, since the member is closed by now.
    member.bytes.reset();
    if (read) read(member);
  });
  unzClose(container);
  return code;
}

}  // namespace vived::vkt
