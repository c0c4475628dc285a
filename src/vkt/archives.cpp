/*
 * Sorts a file by its first bytes and turns it into a list of archives, each with its own state.
 * inspectFile reads a plain archive directly; a container goes through inspectContainer and
 * walkMembers, which runs inspectMember on the members that isVktMember accepts. Both ways share
 * readHeadAndTable and then judgeDataArea, which needs the archive's size set before it runs.
 * minizip keeps one current member per container, so the helpers that take an unzFile act on the
 * member where the walk stands.
 */
#include "vkt/archives.h"

#include <minizip/unzip.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "archive/layout.h"
#include "common/text.h"
#include "container/container.h"
#include "container/zip_file_io.h"
#include "platform/file_system.h"

namespace vived::vkt {
namespace {

constexpr std::size_t kDrainBuffer = 64 * 1024;

// vkt takes paths as they are given: from the game folder in use, or
// absolute. A file system of each call's own, as calls on other threads
// may be in other game folders.
std::unique_ptr<platform::FileSystem> folderFiles() {
  return platform::openFileSystem(".");
}

// Reads the header and the table; leaves the data area to the caller.
void readHeadAndTable(ArchiveReader& reader, InspectedArchive& archive) {
  // state starts as whole and is changed only on failure, so it is still whole afterwards just
  // when both parts were read. After an early return entries is empty and dataStart 0.
  switch (reader.readArchiveHeader(archive.header)) {
    case HeaderResult::notArchive:
      archive.state = ArchiveState::notArchive;
      return;
    case HeaderResult::damaged:
      archive.state = ArchiveState::headerDamaged;
      return;
    case HeaderResult::ok:
      break;
  }
  std::optional<std::vector<ArchiveEntry>> entries =
      reader.readEntryTable(archive.header.entryCount);
  if (!entries) {
    archive.state = ArchiveState::tableDamaged;
    return;
  }
  archive.entries = std::move(*entries);
  archive.dataStart = reader.consumed();
}

// Measures only an archive that is still whole, so a state set earlier is not overwritten by
// dataCutShort. It compares against size, which both callers fill in before the call when the
// archive is whole.
void judgeDataArea(InspectedArchive& archive) {
  if (archive.state == ArchiveState::whole &&
      !dataAreaIsWhole(archive.entries, archive.dataStart, archive.size)) {
    archive.state = ArchiveState::dataCutShort;
  }
}

InspectedArchive inspectArchiveFile(const std::string& path, platform::ReadableFile& file) {
  InspectedArchive archive;
  archive.label = path;
  // The length comes from the open file, so the data area is measured here without being read.
  archive.size = file.size();
  ArchiveReader reader(file);
  readHeadAndTable(reader, archive);
  judgeDataArea(archive);
  return archive;
}

// Streams the open member through the reader, then counts the rest of its
// bytes to measure the data area.
InspectedArchive inspectMember(unzFile container, const std::string& containerPath,
                               const std::string& name) {
  InspectedArchive archive;
  archive.label = containerPath + "/" + name;
  archive.member = name;
  if (unzOpenCurrentFile(container) != UNZ_OK) {
    archive.state = ArchiveState::unreadable;
    return archive;
  }
  // Counts what the reader takes as well as what is drained below, so it ends as the member's
  // whole inflated length.
  std::int64_t total = 0;
  bool failed = false;
  auto read = [&](char* buffer, std::size_t size) -> std::int64_t {
    // minizip takes an unsigned length and returns an int, so the request is capped: one call
    // gives at most 65536 bytes, whatever size was asked.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, kDrainBuffer));
    const int count = unzReadCurrentFile(container, buffer, chunk);
    if (count < 0) {
      failed = true;
      return -1;
    }
    total += count;
    return count;
  };
  ArchiveReader reader(read, -1);
  readHeadAndTable(reader, archive);
  // Draining has two uses: it completes total, and it brings the member to its end, without which
  // minizip does not compare the CRC at closing. A member with a bad header or table is not
  // drained and keeps size at -1.
  if (archive.state == ArchiveState::whole) {
    std::vector<char> rest(kDrainBuffer);
    while (read(rest.data(), rest.size()) > 0) {
    }
    archive.size = total;
  }
  // Closing checks the CRC of a member read to its end.
  const int closed = unzCloseCurrentFile(container);
  // A failed read overrides the reader's verdict, as a header cut short may only be the result of
  // that failure. The code from closing counts only for a drained member.
  if (failed || (archive.state == ArchiveState::whole && closed != UNZ_OK)) {
    archive.state = ArchiveState::unreadable;
  }
  judgeDataArea(archive);
  return archive;
}

void walkMembers(unzFile container, const std::string& path, const AddOnNames& names,
                 InspectedFile& inspected) {
  // The visitor runs in the middle of the walk, so it must leave the container at the same member.
  // inspectMember opens and closes that member but does not move on.
  const int code = walkMemberNames(container, [&](const std::string& name) {
    if (!isVktMember(name)) return;
    inspected.archives.push_back(
        inspectMember(container, path, names.zipMember(name, currentMemberFlags(container))));
  });
  // Archives gathered before the directory broke off stay in the list.
  if (code != UNZ_OK) {
    inspected.state = FileState::containerDamaged;
    inspected.zipError = code;
  }
}

void inspectContainer(const std::string& path, const AddOnNames& names, InspectedFile& inspected) {
  inspected.kind = FileKind::container;
  // The container reads through functions built over this file system, so it has to live until
  // after unzClose.
  const std::unique_ptr<platform::FileSystem> folder = folderFiles();
  zlib_filefunc64_def files = fileFunctionsOver(*folder);
  unzFile container = unzOpen2_64(path.c_str(), &files);
  if (container == nullptr) {
    // minizip gives only a null here, not a code, so UNZ_BADZIPFILE is filled in. An empty ZIP is
    // no damage: state stays read and archives stays empty.
    if (!isEndRecordAlone(*folder, path)) {
      inspected.state = FileState::containerDamaged;
      inspected.zipError = UNZ_BADZIPFILE;
    }
    return;
  }
  walkMembers(container, path, names, inspected);
  unzClose(container);
}

}  // namespace

// Expects a container just opened, which stands at its first member, so the step forward starts at
// index 1. The directory's own count ends the loop: with 3 entries it steps twice and returns
// UNZ_OK, not minizip's end-of-list code.
int walkMemberNames(unzFile container, const std::function<void(const std::string& name)>& visit) {
  unz_global_info64 summary{};
  int code = unzGetGlobalInfo64(container, &summary);
  for (ZPOS64_T index = 0; code == UNZ_OK && index < summary.number_entry; ++index) {
    if (index > 0) {
      code = unzGoToNextFile(container);
      if (code != UNZ_OK) break;
    }
    const std::optional<std::string> name = currentMemberName(container);
    if (!name) return UNZ_BADZIPFILE;
    visit(*name);
  }
  return code;
}

bool isEndRecordAlone(platform::FileSystem& files, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file = files.openForReading(path);
  std::array<char, 4> start{};
  return file && file->read(start.data(), start.size()) == 4 &&
         std::memcmp(start.data(), "PK\x05\x06", 4) == 0;
}

// Asks minizip twice: first for size_filename, then for the name into a string of that size, so no
// fixed buffer can cut a long name.
std::optional<std::string> currentMemberName(unzFile container) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(container, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::nullopt;
  }
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(container, &info, name.data(), static_cast<uLong>(name.size()),
                              nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::nullopt;
  }
  return std::string(untilZeroByte(name));
}

bool isVktMember(std::string_view name) {
  const std::optional<std::string_view> extension = getExtension(getBaseName(name));
  return extension && asciiEqualNoCase(*extension, "vkt");
}

std::uint16_t currentMemberFlags(unzFile container) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(container, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return 0;
  }
  // The flags field of a ZIP header is 16 bits wide, so narrowing minizip's wider type loses
  // nothing.
  return static_cast<std::uint16_t>(info.flag);
}

InspectedFile inspectFile(const std::string& path, const AddOnNames& names) {
  InspectedFile inspected;
  platform::Status why;
  const std::unique_ptr<platform::FileSystem> folder = folderFiles();
  std::unique_ptr<platform::ReadableFile> file = folder->openForReading(path, &why);
  if (!file) {
    inspected.state = FileState::cannotOpen;
    inspected.reason = why.reason;
    return inspected;
  }
  std::array<char, 3> start{};
  const std::int64_t got = file->read(start.data(), start.size());
  // Two bytes settle this test while the magic needs three, so a file holding just "PK" is
  // reported as a damaged container, not as unrecognised.
  if (got >= 2 && start[0] == 'P' && start[1] == 'K') {
    // Closed first, as inspectContainer opens the path again through a file system of its own.
    file.reset();
    inspectContainer(path, names, inspected);
    return inspected;
  }
  if (got < 3 || std::memcmp(start.data(), layout::kMagic.data(), layout::kMagic.size()) != 0) {
    inspected.state = FileState::notRecognised;
    return inspected;
  }
  // The probe has moved the read position, and the header must be read from byte 0. When the seek
  // fails, reason stays empty.
  if (!file->seekTo(0)) {
    inspected.state = FileState::cannotOpen;
    return inspected;
  }
  inspected.archives.push_back(inspectArchiveFile(path, *file));
  return inspected;
}

}  // namespace vived::vkt
