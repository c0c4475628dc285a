#include "container/container.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "archive/installer.h"
#include "common/game_paths.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "container/growing_copy.h"
#include "container/held_install.h"
#include "container/zip_file_io.h"

namespace vived {
namespace {

static_assert(kMemberCopyMark.starts_with(platform::kTemporaryMark),
              "a member's copy is a temporary file of the program's own");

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

// How copying a member ended: UNZ_OK, or the failing code and where it
// failed, for the thread that prints to tell.
struct CopyOutcome {
  int code = UNZ_OK;
  ZipStep step = ZipStep::readMember;
  bool notWritten = false;  // the copy could not be written; step does not apply

  bool ok() const { return code == UNZ_OK; }
};

void tellOutcome(const CopyOutcome& outcome, ContainerObserver& observer) {
  if (outcome.ok()) return;
  if (outcome.notWritten) {
    observer.memberNotWritten();
  } else {
    observer.zipFailed(outcome.step, outcome.code);
  }
}

// Copies the open member into file, telling written the bytes written so
// far; ok only when every declared byte arrived and was written.
template <typename Written>
CopyOutcome copyMember(unzFile container, platform::StagedFile& file, std::vector<char>& buffer,
                       std::uint64_t declaredSize, Written&& written) {
  std::uint64_t copied = 0;
  for (;;) {
    const int count = unzReadCurrentFile(container, buffer.data(), kTransferBuffer);
    if (count < 0) return {count, ZipStep::readMember, false};
    if (count == 0) break;
    if (!file.write(buffer.data(), static_cast<std::size_t>(count))) {
      return {UNZ_ERRNO, ZipStep::readMember, true};
    }
    copied += static_cast<unsigned>(count);
    written(static_cast<std::int64_t>(copied));
  }
  // minizip checks the CRC only when the whole declared size was read.
  if (copied < declaredSize) return {UNZ_BADZIPFILE, ZipStep::readMember, false};
  return {};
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

// Installs the member's copy at copyPath under the member's own name, read
// strictly forward: its space is given back as it is read, so that it does
// not add its own pages to the ones the installed files are written through.
void installCopy(const std::string& copyPath, const std::string& baseName,
                 platform::FileSystem& files, InstallObserver& installs, const AddOnNames& names) {
  std::unique_ptr<platform::ReadableFile> copy = files.openForReading(copyPath);
  if (!copy) {
    installs.cannotOpen(baseName);
    return;
  }
  copy->dropBytesOnceRead();
  installArchive(*copy, baseName, files, installs, names);
}

// The current member opened and its copy staged, or what failed told.
struct OpenMember {
  MemberRecord record;
  std::string baseName;
  std::vector<char> buffer;
  std::unique_ptr<platform::StagedFile> file;
};

// The copy is staged at copyPath; every message names the member's base name.
int openMember(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
               const AddOnNames& names, const std::string& copyPath, OpenMember& member) {
  int code = readMemberRecord(container, member.record);
  if (code != UNZ_OK) {
    observer.zipFailed(ZipStep::memberInfo, code);
    return code;
  }
  std::optional<std::vector<char>> buffer = allocateTransferBuffer();
  if (!buffer) {
    observer.outOfMemory();
    return UNZ_INTERNALERROR;
  }
  member.buffer = std::move(*buffer);
  member.baseName = memberBaseName(member.record, names);
  code = unzOpenCurrentFile(container);
  if (code != UNZ_OK) {
    observer.zipFailed(ZipStep::openMember, code);
    unzCloseCurrentFile(container);
    return code;
  }
  // A member named like a device of Windows is refused on every system, so
  // that the builds install alike.
  if (!hasReservedWindowsComponent(member.baseName)) {
    member.file = files.stage(copyPath, true);
  }
  if (!member.file) {
    observer.cannotCreate(member.baseName);
    closeMember(container, observer);
    return UNZ_ERRNO;
  }
  observer.extracting(member.baseName);
  return UNZ_OK;
}

// Copies the opened member whole, then puts its copy in place.
int copyWholeMember(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                    OpenMember& member) {
  const CopyOutcome outcome = copyMember(container, *member.file, member.buffer,
                                         member.record.info.uncompressed_size, [](std::int64_t) {});
  if (!outcome.ok()) {
    tellOutcome(outcome, observer);
    member.file->discard();
    unzCloseCurrentFile(container);
    return outcome.code;
  }
  return commitWholeMember(container, files, *member.file, member.record, observer);
}

// Inflates the opened member into its copy and checks its CRC, on a thread
// of its own: it prints nothing, and touches nothing but the container and
// the copy's staged file.
CopyOutcome inflateMember(unzFile container, OpenMember& member, InflateProgress& progress) {
  CopyOutcome outcome =
      copyMember(container, *member.file, member.buffer, member.record.info.uncompressed_size,
                 [&progress](std::int64_t written) { progress.advanced(written); });
  const int closed = unzCloseCurrentFile(container);
  if (outcome.ok() && closed != UNZ_OK) outcome = {closed, ZipStep::closeMember, false};
  return outcome;
}

// The member is inflated on one thread while the installer reads its copy
// on this one, up to the bytes already written. What the install would
// show is held until the member's CRC is known (see HeldInstall), so that
// the output and the files are those of the walk that inflates first.
void installWhileInflating(unzFile container, platform::FileSystem& files,
                           ContainerObserver& observer, InstallObserver& installs,
                           const AddOnNames& names, OpenMember& member,
                           std::unique_ptr<platform::ReadableFile> written) {
  InflateProgress progress;
  GrowingCopy copy(std::move(written),
                   static_cast<std::int64_t>(member.record.info.uncompressed_size), progress);
  copy.dropBytesOnceRead();
  CopyOutcome outcome;
  std::thread inflater([&] {
    outcome = inflateMember(container, member, progress);
    progress.ended(outcome.ok());
  });
  // Asked once, on this thread: the member's failure is told as the walk
  // that inflates first tells it.
  const auto memberSound = [&]() -> bool {
    if (progress.waitForEnd() == InflateProgress::State::inflated) return true;
    tellOutcome(outcome, observer);
    return false;
  };
  {
    HeldInstall held(files, installs, copy, member.file->target(), memberSound);
    installArchive(copy, member.baseName, held.files(), held.observer(), names);
    held.settle();
  }
  inflater.join();
  // The copy was never given a name of its own beside its staging.
  member.file->discard();
}

// Unzips the current member into a copy of the program's own and installs
// it; the copy is gone afterwards. While the member inflates where the
// system can read the copy as it is written (the copy then never takes a
// name of its own), else once it is whole.
void unzipAndInstall(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                     InstallObserver& installs, const AddOnNames& names) {
  const std::string copyPath = nextMemberCopyName();
  // Marked before it is made: removed by an interruption, and made while
  // this program is the game folder's writer.
  const std::unique_ptr<platform::InterruptionGuard> guard = files.removeOnInterruption(copyPath);
  OpenMember member;
  if (openMember(container, files, observer, names, copyPath, member) != UNZ_OK) return;
  if (std::unique_ptr<platform::ReadableFile> written = member.file->readWhileWritten()) {
    installWhileInflating(container, files, observer, installs, names, member, std::move(written));
    return;
  }
  if (copyWholeMember(container, files, observer, member) != UNZ_OK) return;
  installCopy(copyPath, member.baseName, files, installs, names);
  files.removeFile(copyPath);
}

}  // namespace

std::string_view getBaseName(std::string_view path) {
  const std::size_t last = path.find_last_of("\\:/");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

int extractMember(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                  const std::string& copyPath, const AddOnNames& names) {
  OpenMember member;
  const int code = openMember(container, files, observer, names, copyPath, member);
  if (code != UNZ_OK) return code;
  return copyWholeMember(container, files, observer, member);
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
      unzipAndInstall(container, files, observer, installs, names);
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
