#include "container/container.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "archive/installer.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "container/zip_file_io.h"

namespace vived {
namespace {

constexpr unsigned kTransferBuffer = 256 * 1024;
constexpr std::size_t kUsualNameBuffer = 256;

struct MemberRecord {
  unz_file_info64 info{};
  std::string name;  // whole, up to any zero byte
};

// Reads the current member's record and its stored name, however long.
int readMemberRecord(unzFile container, MemberRecord& record) {
  std::vector<char> name(kUsualNameBuffer, '\0');
  int code = unzGetCurrentFileInfo64(container, &record.info, name.data(),
                                     static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
  if (code == UNZ_OK && record.info.size_filename >= name.size()) {
    name.assign(record.info.size_filename + 1, '\0');
    code = unzGetCurrentFileInfo64(container, &record.info, name.data(),
                                   static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
  }
  if (code != UNZ_OK) return code;
  const std::size_t stored = std::min<std::size_t>(record.info.size_filename, name.size());
  record.name.assign(untilZeroByte(std::string_view(name.data(), stored)));
  return UNZ_OK;
}

int closeMember(unzFile container, ContainerObserver& observer) {
  const int code = unzCloseCurrentFile(container);
  if (code != UNZ_OK) observer.zipFailed(ZipStep::closeMember, code);
  return code;
}

// Copies the open member into file; UNZ_OK only when every declared byte
// arrived and was written.
int copyMember(unzFile container, platform::StagedFile& file, std::vector<char>& buffer,
               std::uint64_t declaredSize, ContainerObserver& observer) {
  std::uint64_t copied = 0;
  for (;;) {
    const int count = unzReadCurrentFile(container, buffer.data(), kTransferBuffer);
    if (count < 0) {
      observer.zipFailed(ZipStep::readMember, count);
      return count;
    }
    if (count == 0) break;
    if (!file.write(buffer.data(), static_cast<std::size_t>(count))) {
      observer.memberNotWritten();
      return UNZ_ERRNO;
    }
    copied += static_cast<unsigned>(count);
  }
  // minizip checks the CRC only when the whole declared size was read.
  if (copied < declaredSize) {
    observer.zipFailed(ZipStep::readMember, UNZ_BADZIPFILE);
    return UNZ_BADZIPFILE;
  }
  return UNZ_OK;
}

std::optional<std::vector<char>> allocateTransferBuffer() {
  try {
    return std::vector<char>(kTransferBuffer);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool isVktName(std::string_view baseName) {
  const std::optional<std::string_view> extension = getExtension(baseName);
  return extension && asciiEqualNoCase(*extension, "vkt");
}

// A ZIP with no members: its end record, with its comment, and nothing else.
bool isEndRecordAlone(platform::FileSystem& files, const std::string& path) {
  constexpr std::size_t kEndRecord = 22;
  std::unique_ptr<platform::ReadableFile> file = files.openForReading(path);
  if (!file) return false;
  const std::int64_t size = file->size();
  unsigned char record[kEndRecord] = {};
  if (size < static_cast<std::int64_t>(kEndRecord) ||
      file->read(reinterpret_cast<char*>(record), kEndRecord) !=
          static_cast<std::int64_t>(kEndRecord)) {
    return false;
  }
  auto word = [&record](std::size_t at) { return record[at] | (record[at + 1] << 8); };
  const bool signature = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
  const bool noMembers = word(8) == 0 && word(10) == 0 && word(12) == 0 && word(14) == 0 &&
                         word(16) == 0 && word(18) == 0;
  return signature && noMembers && size == static_cast<std::int64_t>(kEndRecord) + word(20);
}

// Puts a completely read member's copy in place, only once the member's
// CRC has been checked (minizip checks it when the member is closed): a copy
// that is not whole and correct is discarded, and a file that was there
// keeps its bytes.
int commitWholeMember(unzFile container, platform::FileSystem& files, platform::StagedFile& file,
                      const MemberRecord& record, ContainerObserver& observer) {
  const int code = closeMember(container, observer);
  if (code != UNZ_OK) {
    file.discard();
    return code;
  }
  if (file.commit() != platform::CommitResult::committed) {
    observer.memberNotWritten();
    return UNZ_ERRNO;
  }
  files.setFileDosTime(file.target(), static_cast<std::uint32_t>(record.info.dosDate));
  return UNZ_OK;
}

// Split on the stored bytes, as the Windows build splits, then decoded.
std::string memberBaseName(const MemberRecord& record, const AddOnNames& names) {
  return names.zipMember(getBaseName(record.name), static_cast<std::uint16_t>(record.info.flag));
}

// Installs the member's copy, which is removed afterwards and read strictly
// forward: its space is given back as it is read, so that it does not add
// its own pages to the ones the installed files are written through.
void installCopy(const std::string& baseName, platform::FileSystem& files,
                 InstallObserver& installs, const AddOnNames& names) {
  std::unique_ptr<platform::ReadableFile> copy = files.openForReading(baseName);
  if (!copy) {
    installs.cannotOpen(baseName);
    return;
  }
  copy->dropBytesOnceRead();
  installArchive(*copy, baseName, files, installs, names);
}

}  // namespace

std::string_view getBaseName(std::string_view path) {
  const std::size_t last = path.find_last_of("\\:/");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

int extractMember(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                  const AddOnNames& names) {
  MemberRecord record;
  int code = readMemberRecord(container, record);
  if (code != UNZ_OK) {
    observer.zipFailed(ZipStep::memberInfo, code);
    return code;
  }
  std::optional<std::vector<char>> buffer = allocateTransferBuffer();
  if (!buffer) {
    observer.outOfMemory();
    return UNZ_INTERNALERROR;
  }
  const std::string baseName = memberBaseName(record, names);
  code = unzOpenCurrentFile(container);
  if (code != UNZ_OK) {
    observer.zipFailed(ZipStep::openMember, code);
    unzCloseCurrentFile(container);
    return code;
  }
  // A name Windows reserves is a device there: such a copy cannot be created.
  std::unique_ptr<platform::StagedFile> file =
      hasReservedWindowsComponent(baseName) ? nullptr : files.stage(baseName, false);
  if (!file) {
    observer.cannotCreate(baseName);
    closeMember(container, observer);
    return UNZ_ERRNO;
  }
  observer.extracting(baseName);
  code = copyMember(container, *file, *buffer, record.info.uncompressed_size, observer);
  if (code != UNZ_OK) {
    file->discard();
    unzCloseCurrentFile(container);
    return code;
  }
  return commitWholeMember(container, files, *file, record, observer);
}

void walkContainer(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                   InstallObserver& installs, const AddOnNames& names) {
  unz_global_info64 summary{};
  int code = unzGetGlobalInfo64(container, &summary);
  if (code != UNZ_OK) {
    observer.zipFailed(ZipStep::globalInfo, code);
    return;
  }
  for (ZPOS64_T index = 0; index < summary.number_entry; ++index) {
    MemberRecord record;
    code = readMemberRecord(container, record);
    if (code != UNZ_OK) {
      observer.zipFailed(ZipStep::memberInfo, code);
      return;
    }
    const std::string baseName = memberBaseName(record, names);
    if (isVktName(baseName)) {
      observer.unzipping(baseName);
      if (extractMember(container, files, observer, names) == UNZ_OK) {
        const std::unique_ptr<platform::InterruptionGuard> copy =
            files.removeOnInterruption(baseName);
        installCopy(baseName, files, installs, names);
        files.removeFile(baseName);
      }
    }
    if (index + 1 < summary.number_entry) {
      code = unzGoToNextFile(container);
      if (code != UNZ_OK) {
        observer.zipFailed(ZipStep::nextMember, code);
        return;
      }
    }
  }
}

void unzipContainer(const std::string& path, platform::FileSystem& files,
                    ContainerObserver& observer, InstallObserver& installs,
                    const AddOnNames& names) {
  zlib_filefunc64_def functions = fileFunctionsOver(files);
  unzFile container = unzOpen2_64(path.c_str(), &functions);
  // minizip takes an end record at offset 0 for none found, so it cannot
  // open a ZIP that is nothing but its end record: an empty container.
  if (container == nullptr && isEndRecordAlone(files, path)) return;
  walkContainer(container, files, observer, installs, names);
  if (container != nullptr) unzClose(container);
}

}  // namespace vived
