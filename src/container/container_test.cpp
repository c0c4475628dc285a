/*
 * Checks the walk and the extraction of single members by exact comparison: a test builds a ZIP in
 * memory, may patch a few of its bytes, runs the code with a console whose answers are fixed, and
 * compares the printed text and what is left in the folder. The offset helpers start from the end
 * record each time, so patches can follow one another while they keep the container's length and
 * directory intact. Tests of names, order and output use a folder in memory; those that need real
 * times, links or open handles use a real one.
 */
#include "container/container.h"

#include <minizip/unzip.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_builder.h"
#include "support/faulty_file_system.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/memory_file_system.h"
#ifndef _WIN32
#include "support/peak_memory.h"
#endif
#include "support/scripted_console.h"
#include "support/zip_maker.h"

namespace vived {
namespace {

using testing::extractMember;
using testing::FaultPlan;
using testing::FaultyFileSystem;
using testing::GameFolder;
using testing::holdsTemporaryFile;
using testing::MemoryFileSystem;
using testing::ScriptedConsole;
using testing::unzipContainer;
using testing::walkContainer;
using testing::ZipMaker;

namespace fs = std::filesystem;

using Tree = std::vector<std::string>;

// What a test left in the game folder: the tree without the marker files
// and their folder.
Tree addedTo(const GameFolder& folder) {
  // Only the entry "data/" itself is dropped, so a file that a walk wrongly put inside that folder
  // would still appear in the result.
  Tree names = folder.contentTree();
  std::erase(names, "data/");
  return names;
}

// The folder in memory holds no marker files, so its tree is compared as it is.
Tree addedTo(const MemoryFileSystem& folder) {
  return folder.tree();
}

// --- Dates -------------------------------------------------------------------

// A local date and time as a ZIP member carries it.
struct Stamp {
  // A ZIP date counts seconds in steps of two, so the stamps that are compared with a file's time
  // have even seconds: 58 survives the trip, 59 would not.
  unsigned year, month, day, hour, minute, second;

  std::uint32_t dosDate() const {
    return testing::dosDateOf(static_cast<int>(year), static_cast<int>(month),
                              static_cast<int>(day), static_cast<int>(hour),
                              static_cast<int>(minute), static_cast<int>(second));
  }
  // Turns the stamp into seconds since the epoch by the zone of the machine. tm counts years from
  // 1900 and months from 0, so March 2003 becomes 103 and 2. mktime carries impossible dates over
  // into the next month, so this is meant for valid stamps only.
  time_t localTime() const {
    struct tm local {};
    local.tm_year = static_cast<int>(year) - 1900;
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    // -1 lets mktime work out whether summer time held on that date; 0 would put stamps in summer
    // an hour off in zones that have it.
    local.tm_isdst = -1;
    return mktime(&local);
  }
};

constexpr Stamp kMemberStamp{2003, 3, 12, 14, 30, 10};

#ifdef _WIN32
// Windows reads a member's local time with the offset from UTC in force now
// (LocalFileTimeToFileTime), not with that of the member's date.
bool hasModificationTime(const std::string& path, const Stamp& stamp) {
  SYSTEMTIME wall{};
  wall.wYear = static_cast<WORD>(stamp.year);
  wall.wMonth = static_cast<WORD>(stamp.month);
  wall.wDay = static_cast<WORD>(stamp.day);
  wall.wHour = static_cast<WORD>(stamp.hour);
  wall.wMinute = static_cast<WORD>(stamp.minute);
  wall.wSecond = static_cast<WORD>(stamp.second);
  FILETIME local;
  FILETIME expected;
  // Failures throw instead of giving false, because some tests expect false and would otherwise
  // take a broken check for a pass.
  if (!SystemTimeToFileTime(&wall, &local) || !LocalFileTimeToFileTime(&local, &expected)) {
    throw std::runtime_error("no such time");
  }
  // Sharing for reading and writing lets the open succeed even while another handle to the file
  // exists.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  FILETIME lastWrite{};
  // The outcome is kept so that the handle is closed before a failure throws; an open handle would
  // get in the way of removing the folder later.
  const bool read = GetFileTime(file, nullptr, nullptr, &lastWrite) != 0;
  CloseHandle(file);
  if (!read) throw std::runtime_error("cannot read the times of " + path);
  return lastWrite.dwLowDateTime == expected.dwLowDateTime &&
         lastWrite.dwHighDateTime == expected.dwHighDateTime;
}
#else
// Follows links, and throws when there is nothing to look at, so that a missing file is never
// mistaken for one with a different time.
struct stat statusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
  return status;
}

// A ZIP date has no fraction of a second, so a stamped file must show zero nanoseconds as well as
// the right second. A file merely written at that moment would rarely do so.
bool hasModificationTime(const std::string& path, const Stamp& stamp) {
  const struct stat status = statusOf(path);
  return status.st_mtim.tv_sec == stamp.localTime() && status.st_mtim.tv_nsec == 0;
}

void setTimes(const std::string& path, timespec access, timespec modification) {
  // utimensat takes the access time first and the modification time second; swapping them would go
  // unnoticed here and fail the stamping tests.
  const timespec times[2] = {access, modification};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the times of " + path);
  }
}
#endif

// --- Contents ------------------------------------------------------------------

// A VKT archive that writes one file.
std::string archiveWriting(const std::string& path, std::string data) {
  return ArchiveBuilder().add(path, std::move(data)).bytes();
}

// What the walk prints for a member that is unzipped and installs one file.
std::string installed(const std::string& baseName, const std::string& written) {
  // The three lines of a member that went well. For "pack.vkt" and "x.txt" they are "Unzipping ->
  // pack.vkt", " extracting: pack.vkt" and " :: Extracting x.txt". A question about replacing a
  // file would come before the last, so this text also shows that none was asked.
  return "Unzipping -> " + baseName + "\n extracting: " + baseName + "\n :: Extracting " + written +
         "\n";
}

std::string pseudoRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A fixed start gives the same bytes in each run, so a failure can be repeated. The top byte of
  // the state is used because the low bits of this kind of generator follow short cycles.
  std::uint32_t state = 0x2545F491u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Writes the lowest byte first and drops whatever does not fit the width: 99 with width 2 becomes
// 63 00. at() throws if the field would reach past the end, so a wrong offset cannot make the
// container longer.
void putLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

// Goes from the last byte of the field to the first, shifting up as it goes; width may be at most
// 4.
std::uint32_t getLittleEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;) {
    // Without the cast to unsigned char, a byte from 0x80 up could be negative where char is
    // signed, and its sign would overwrite the bits already read.
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// Deflate data made of non-final stored blocks only: it inflates to data and
// leaves the stream open for whatever follows.
std::string storedDeflateBlocks(std::string_view data) {
  // Splits data into pieces of at most 65535 bytes, the limit of the 16-bit length, and puts five
  // bytes before each. Two full pieces thus take 2 * 65540 = 131080 bytes. Empty data gives no
  // block at all.
  std::string blocks;
  while (!data.empty()) {
    const std::size_t length = std::min<std::size_t>(data.size(), 0xFFFF);
    std::string header(5, '\0');  // not final, stored, padded to the byte
    putLittleEndian(header, 1, static_cast<std::uint32_t>(length), 2);
    // The complement of the length, which an inflater checks before it accepts the block; a
    // mismatch would fail at once and not after the data.
    putLittleEndian(header, 3, static_cast<std::uint32_t>(~length & 0xFFFFu), 2);
    blocks += header;
    blocks += data.substr(0, length);
    data.remove_prefix(length);
  }
  return blocks;
}

// A block header of the reserved block type, which no inflater accepts.
constexpr std::string_view kInvalidDeflateBlock = "\xFF\xFF\xFF\xFF";

// --- ZIP containers ----------------------------------------------------------

// Where a member's records sit in a container's bytes.
struct MemberOffsets {
  std::size_t local;    // its local header
  std::size_t data;     // its (compressed) data
  std::size_t central;  // its central-directory record
  std::size_t centralSize;
};

constexpr std::string_view kEndRecordSignature = "PK\x05\x06";

// Searches from the back, since a member's own data may hold the same four bytes further ahead.
std::size_t endRecordOffset(const std::string& zip) {
  const std::size_t at = zip.rfind(kEndRecordSignature);
  if (at == std::string::npos) throw std::runtime_error("no end record");
  return at;
}

// Lists the members in directory order, which need not be the order of their data. The end record
// gives the count at 10 and the directory's offset at 16, and each central record leads to its
// local header. Signatures are checked on the way, so a wrong offset throws instead of letting a
// patch hit other bytes. Offsets are taken as absolute, so a container behind a stub does not fit.
std::vector<MemberOffsets> memberOffsets(const std::string& zip) {
  const std::size_t end = endRecordOffset(zip);
  const std::uint32_t count = getLittleEndian(zip, end + 10, 2);
  std::size_t central = getLittleEndian(zip, end + 16, 4);
  std::vector<MemberOffsets> members;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (zip.compare(central, 4, "PK\x01\x02") != 0) throw std::runtime_error("no central record");
    // A central record has 46 fixed bytes, then name, extra field and comment, whose lengths stand
    // at 28, 30 and 32. With the name "pack.vkt" and nothing else it takes 54 bytes.
    const std::size_t centralSize = 46 + getLittleEndian(zip, central + 28, 2) +
                                    getLittleEndian(zip, central + 30, 2) +
                                    getLittleEndian(zip, central + 32, 2);
    const std::size_t local = getLittleEndian(zip, central + 42, 4);
    if (zip.compare(local, 4, "PK\x03\x04") != 0) throw std::runtime_error("no local header");
    // The name and extra lengths are read from the local header, because its extra field may
    // differ in length from the one in the directory. "pack.vkt" without an extra field puts the
    // data 38 bytes after the header's start.
    const std::size_t data =
        local + 30 + getLittleEndian(zip, local + 26, 2) + getLittleEndian(zip, local + 28, 2);
    members.push_back({local, data, central, centralSize});
    central += centralSize;
  }
  return members;
}

// Patches of one member, made the same in its local header and its
// central-directory record.
void setMethod(std::string& zip, std::size_t index, std::uint16_t method) {
  const MemberOffsets member = memberOffsets(zip).at(index);
  // If only one of the two records changed, minizip would fail on their disagreement and the test
  // would not reach the method itself.
  putLittleEndian(zip, member.local + 8, method, 2);
  putLittleEndian(zip, member.central + 10, method, 2);
}

// Flips a single bit, so the recorded value is certain to differ from the true one. Opening and
// reading still succeed, and the mismatch is found when the member is closed.
void flipCrc(std::string& zip, std::size_t index) {
  const MemberOffsets member = memberOffsets(zip).at(index);
  const std::uint32_t crc = getLittleEndian(zip, member.local + 14, 4) ^ 0x00010000u;
  putLittleEndian(zip, member.local + 14, crc, 4);
  putLittleEndian(zip, member.central + 16, crc, 4);
}

// Changes the length the member claims to have once unpacked. Its compressed size and data stay as
// they are, so a larger value promises bytes that never come.
void setUncompressedSize(std::string& zip, std::size_t index, std::uint32_t size) {
  const MemberOffsets member = memberOffsets(zip).at(index);
  putLittleEndian(zip, member.local + 22, size, 4);
  putLittleEndian(zip, member.central + 24, size, 4);
}

// Reads the uncompressed size from the local header, whatever the member's method.
std::uint32_t storedSize(const std::string& zip, std::size_t index) {
  return getLittleEndian(zip, memberOffsets(zip).at(index).local + 22, 4);
}

// offset counts in the data as it lies in the container, so it equals the offset in the member's
// content only for a stored member. Sizes and CRC keep their values, which is what makes the
// change detectable.
void patchData(std::string& zip, std::size_t index, std::size_t offset, char byte) {
  zip.at(memberOffsets(zip).at(index).data + offset) = byte;
}

// Puts the central-directory records in reverse order; the local headers
// and data stay where they are.
void reverseCentralDirectory(std::string& zip) {
  // Needs at least one member, because the first one's offset is where the new directory goes.
  const std::vector<MemberOffsets> members = memberOffsets(zip);
  std::string reversed;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    reversed += zip.substr(it->central, it->centralSize);
  }
  // The records are only reordered, so the directory keeps its length and place and the end record
  // stays true. Each record carries its own pointer to its local header, so the data is still
  // found.
  zip.replace(members.front().central, reversed.size(), reversed);
}

// An open container, closed again at the end of the test.
class OpenContainer {
 public:
  // A constructor that throws leaves no object behind, so the destructor never sees the null
  // handle. After opening, the first member of the directory is the current one.
  explicit OpenContainer(const std::string& path) : handle_(unzOpen64(path.c_str())) {
    if (handle_ == nullptr) throw std::runtime_error("unzOpen64 failed for " + path);
  }
  ~OpenContainer() { unzClose(handle_); }
  // A copy would close the same handle a second time.
  OpenContainer(const OpenContainer&) = delete;
  OpenContainer& operator=(const OpenContainer&) = delete;

  unzFile get() const { return handle_; }

  void locate(const std::string& name) const {
    // The last argument asks for a comparison that respects letter case. Success makes the member
    // current, which is what extractMember works on.
    if (unzLocateFile(handle_, name.c_str(), 1) != UNZ_OK) {
      throw std::runtime_error("no member " + name);
    }
  }
  std::string currentName() const {
    // The zeroed buffer gives an empty name if minizip fails, and ends the name in a zero byte for
    // names up to 511 bytes, far longer than those looked up here.
    char name[512] = {};
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(handle_, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    return name;
  }

 private:
  unzFile handle_;
};

// Whether this process holds the file open.
#ifdef _WIN32
// Nothing else here opens it: a file open anywhere cannot be opened for
// exclusive use.
bool isOpenInThisProcess(const fs::path& file) {
  // Share mode 0 asks for the file alone, so the call fails while a handle to it is open. A probe
  // that succeeds must be closed again, or it would itself count as an open file next time.
  HANDLE probe =
      CreateFileA(file.string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  // Other failures, such as a missing file, do not mean that the file is open.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}
#else
bool isOpenInThisProcess(const fs::path& file) {
  // The links under /proc/self/fd show full, resolved paths, so the name must be resolved in the
  // same way before comparing. canonical throws when the file does not exist.
  const fs::path target = fs::canonical(file);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The variant with an error code is used because a descriptor may be gone by the time it is
    // looked at, the iterator's own for one; such entries are passed over.
    const fs::path link = fs::read_symlink(entry.path(), error);
    if (!error && link == target) return true;
  }
  return false;
}
#endif

// --- Which members are taken ---------------------------------------------------

struct SelectionCase {
  const char* label;
  const char* memberName;
  const char* takenAs;  // null when the member is passed over
};

void PrintTo(const SelectionCase& selection, std::ostream* out) {
  *out << selection.memberName;
}

class MemberSelection : public ::testing::TestWithParam<SelectionCase> {};

// Each member holds the same good archive, so its name alone decides. A member that is passed over
// must print nothing and leave the folder untouched, even though it could be installed.
TEST_P(MemberSelection, TakesMembersWhoseBaseNameHasTheVktExtension) {
  const SelectionCase& selection = GetParam();
  MemoryFileSystem folder;
  ZipMaker()
      .add(selection.memberName, archiveWriting("x.txt", "new"))
      .writeTo(folder, "bundle.zip");
  ScriptedConsole console;

  unzipContainer("bundle.zip", console, folder);

  if (selection.takenAs != nullptr) {
    EXPECT_EQ(console.output(), installed(selection.takenAs, "x.txt"));
    EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", "x.txt"}));
    EXPECT_EQ(folder.read("x.txt"), "new");
  } else {
    EXPECT_EQ(console.output(), "");
    EXPECT_EQ(addedTo(folder), Tree{"bundle.zip"});
  }
}

// The base name starts after the last '\\', ':' or '/', and the extension after its last dot, in
// any letter case. So "mods.vkt/" has an empty base name and is passed over, "pack.vkt.bak" ends
// in "bak", and ".vkt" alone counts as having the extension.
INSTANTIATE_TEST_SUITE_P(
    Container, MemberSelection,
    ::testing::Values(SelectionCase{"TextFile", "readme.txt", nullptr},
                      SelectionCase{"FolderEntry", "mods/", nullptr},
                      SelectionCase{"InFolderUpperCase", "mods/Pack.VKT", "Pack.VKT"},
                      SelectionCase{"MixedCase", "PACK.vKt", "PACK.vKt"},
                      SelectionCase{"PlainName", "pack.vkt", "pack.vkt"},
                      SelectionCase{"BackslashFolders", "mods\\sub\\pack.vkt", "pack.vkt"},
                      SelectionCase{"AfterDriveColon", "c:pack.vkt", "pack.vkt"},
                      SelectionCase{"ExtensionOnly", ".vkt", ".vkt"},
                      SelectionCase{"VktThenAnotherExtension", "pack.vkt.bak", nullptr},
                      SelectionCase{"LongerExtension", "pack.vktx", nullptr},
                      SelectionCase{"NoExtension", "pack", nullptr},
                      SelectionCase{"EmptyExtension", "pack.", nullptr},
                      SelectionCase{"FolderNamedVkt", "mods.vkt/", nullptr},
                      SelectionCase{"FileInFolderNamedVkt", "mods.vkt/readme", nullptr}),
    [](const ::testing::TestParamInfo<SelectionCase>& param) {
      return std::string(param.param.label);
    });

// --- The walk ------------------------------------------------------------------
// On a game folder in memory: minizip reads the container through it too.

TEST(ContainerWalk, HandlesMembersInCentralDirectoryOrder) {
  MemoryFileSystem folder;
  std::string zip = ZipMaker()
                        .add("first.vkt", archiveWriting("one.txt", "1"))
                        .add("readme.txt", "text")
                        .add("second.vkt", archiveWriting("two.txt", "2"))
                        .bytes();
  // The data of first.vkt still comes first in the container, so a walk that followed the local
  // headers would print the two in the other order.
  reverseCentralDirectory(zip);
  folder.write("bundle.zip", zip);
  ScriptedConsole console;

  unzipContainer("bundle.zip", console, folder);

  EXPECT_EQ(console.output(),
            installed("second.vkt", "two.txt") + installed("first.vkt", "one.txt"));
  EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", "one.txt", "two.txt"}));
}

// Both members reduce to the same base name. No question appears between them and both files
// arrive, so what is left of the first member does not stand in the way of the second.
TEST(ContainerWalk, HandlesMembersWithTheSameBaseNameInTurn) {
  MemoryFileSystem folder;
  ZipMaker()
      .add("a/pack.vkt", archiveWriting("one.txt", "1"))
      .add("b/pack.vkt", archiveWriting("two.txt", "2"))
      .writeTo(folder, "bundle.zip");
  ScriptedConsole console;

  unzipContainer("bundle.zip", console, folder);

  EXPECT_EQ(console.output(), installed("pack.vkt", "one.txt") + installed("pack.vkt", "two.txt"));
  EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", "one.txt", "two.txt"}));
  EXPECT_EQ(folder.read("one.txt"), "1");
  EXPECT_EQ(folder.read("two.txt"), "2");
}

// The copy never takes the member's name, so an entry of that name is an
// ordinary new file, and stays.
TEST(ContainerWalk, AnEntryNamedLikeItsMemberIsInstalledAndStays) {
  MemoryFileSystem folder;
  ZipMaker()
      .add("mods/pack.vkt", archiveWriting("pack.vkt", "an entry of the member's name"))
      .writeTo(folder, "bundle.zip");
  ScriptedConsole console;

  unzipContainer("bundle.zip", console, folder);

  EXPECT_EQ(console.output(), installed("pack.vkt", "pack.vkt"));
  EXPECT_EQ(folder.read("pack.vkt"), "an entry of the member's name");
  EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", "pack.vkt"}));
}

TEST(ContainerWalk, UnzipsIntoTheWorkingFolderWhereverTheContainerIs) {
  // Both separators must lead to the same container. x.txt is expected at the top and not in
  // addons/, because members install into the game folder and not beside the container.
  for (const std::string path : {"addons/bundle.zip", "addons\\bundle.zip"}) {
    SCOPED_TRACE(path);
    MemoryFileSystem folder;
    ZipMaker().add("pack.vkt", archiveWriting("x.txt", "new")).writeTo(folder, "addons/bundle.zip");
    ScriptedConsole console;

    unzipContainer(path, console, folder);

    EXPECT_EQ(console.output(), installed("pack.vkt", "x.txt"));
    EXPECT_EQ(addedTo(folder), (Tree{"addons/", "addons/bundle.zip", "x.txt"}));
  }
}

TEST(ContainerWalk, DeletesAMemberThatIsNoUsableArchiveAfterInstallingIt) {
  // Ten bytes are enough to be taken for a VKT archive but not to hold one, which gives the report
  // of a damaged archive instead of an invalid one.
  const std::string cutShort = archiveWriting("x.txt", "new").substr(0, 10);
  struct Case {
    const char* label;
    std::string bytes;
    int method;
    std::string report;
  };
  // The two empty members differ in their data: a stored one has no bytes at all, while a deflated
  // one still has a short stream that inflates to nothing. Both must reach the installer as an
  // empty file.
  const Case cases[] = {
      {"text", "hello, world", Z_DEFLATED, "Not a valid VKT archive file\n"},
      {"empty, stored", "", 0, "Not a valid VKT archive file\n"},
      {"empty, deflated", "", Z_DEFLATED, "Not a valid VKT archive file\n"},
      {"archive cut short", cutShort, 0,
       "The VKT archive pack.vkt is damaged or incomplete; nothing was installed\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    MemoryFileSystem folder;
    ZipMaker().add("pack.vkt", item.bytes, item.method).writeTo(folder, "bundle.zip");
    ScriptedConsole console;

    unzipContainer("bundle.zip", console, folder);

    // The member itself unzipped well, so both of its lines are printed before the installer's
    // report, and the folder afterwards holds only the container.
    EXPECT_EQ(console.output(), "Unzipping -> pack.vkt\n extracting: pack.vkt\n" + item.report);
    EXPECT_EQ(addedTo(folder), Tree{"bundle.zip"});
  }
}

TEST(ContainerWalk, ReadsMemberNamesLongerThan255BytesWhole) {
  // Both names are 300 bytes long, past a buffer of 256. In the first, 52 + 1 + 247, the base name
  // is the long part; in the second, 291 + 1 + 8, cutting the name short would lose the base name
  // and its extension altogether.
  const std::string longBase = std::string(243, 'p') + ".vkt";
  const std::string names[] = {std::string(52, 'd') + "/" + longBase,
                               std::string(291, 'd') + "/pack.vkt"};
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), 300u);
    const std::string baseName(getBaseName(name));
    SCOPED_TRACE(baseName);
    MemoryFileSystem folder;
    ZipMaker().add(name, archiveWriting("x.txt", "new")).writeTo(folder, "bundle.zip");
    ScriptedConsole console;

    unzipContainer("bundle.zip", console, folder);

    EXPECT_EQ(console.output(), installed(baseName, "x.txt"));
    EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", "x.txt"}));
  }
}

TEST(ContainerWalk, AsksAgainForEachMemberAfterAnAlwaysAnswer) {
  MemoryFileSystem folder;
  folder.write("a1.txt", "old");
  folder.write("a2.txt", "old");
  folder.write("b.txt", "old");
  ZipMaker()
      .add("first.vkt", ArchiveBuilder().add("a1.txt", "new1").add("a2.txt", "new2").bytes())
      .add("second.vkt", archiveWriting("b.txt", "new3"))
      .writeTo(folder, "bundle.zip");
  // 'a' answers for a1.txt and covers a2.txt without a further question. The answer ends with its
  // archive, so b.txt asks again and gets 'n', which leaves it old. Two keys read is the proof
  // that a2.txt did not ask.
  ScriptedConsole console("an");

  unzipContainer("bundle.zip", console, folder);

  EXPECT_EQ(console.output(), "Unzipping -> first.vkt\n extracting: first.vkt\n" +
                                  testing::replacePromptFor("a1.txt") +
                                  " :: Extracting a1.txt\n"
                                  " :: Extracting a2.txt\n"
                                  "Unzipping -> second.vkt\n extracting: second.vkt\n" +
                                  testing::replacePromptFor("b.txt"));
  EXPECT_EQ(console.keysRead(), 2);
  EXPECT_EQ(folder.read("a1.txt"), "new1");
  EXPECT_EQ(folder.read("a2.txt"), "new2");
  EXPECT_EQ(folder.read("b.txt"), "old");
  EXPECT_EQ(addedTo(folder), (Tree{"a1.txt", "a2.txt", "b.txt", "bundle.zip"}));
}

// The container must be accepted as a valid one with nothing in it: a failure to open it would
// print an error, and silence is what is checked.
void expectNothingDoneFor(const std::string& container) {
  MemoryFileSystem folder;
  folder.write("bundle.zip", container);
  ScriptedConsole console;

  unzipContainer("bundle.zip", console, folder);

  EXPECT_EQ(console.output(), "");
  EXPECT_EQ(addedTo(folder), Tree{"bundle.zip"});
}

TEST(ContainerWalk, PrintsNothingForAContainerWithoutMembersAfterAStub) {
  // The stub moves the end record away from the start of the file, so this container is opened by
  // minizip in the ordinary way, unlike the bare end record below.
  expectNothingDoneFor("a self-extractor stub" + ZipMaker().bytes());
}

// The usual empty container is its 22-byte end record alone, which minizip
// cannot open by itself.
TEST(ContainerWalk, PrintsNothingForAContainerOfItsEndRecordAlone) {
  const std::string container = ZipMaker().bytes();
  // Makes sure that the maker really gives the bare end record; with anything in front of it the
  // test would pass without touching the special case.
  ASSERT_EQ(container.size(), 22u);
  expectNothingDoneFor(container);
}

TEST(ContainerWalk, ReportsAFileThatIsNoZipContainer) {
  const std::string whole = ZipMaker().add("pack.vkt", archiveWriting("x.txt", "new")).bytes();
  struct Case {
    const char* label;
    std::optional<std::string> content;  // none: no file at all
  };
  // Whatever keeps the container from opening, the walk gets a null handle, and minizip's answer
  // to that is -102, a bad parameter. The report therefore does not tell a missing file from a
  // broken one.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"text", "This is not a ZIP container.\n"},
      {"cut before its end record", whole.substr(0, endRecordOffset(whole))},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    MemoryFileSystem folder;
    if (item.content) folder.write("bundle.zip", *item.content);
    // Taken before the walk and compared after it, which also shows that a missing container is
    // not created by the attempt to open it.
    const Tree before = folder.tree();
    ScriptedConsole console;

    unzipContainer("bundle.zip", console, folder);

    EXPECT_EQ(console.output(), "error -102 with zipfile in unzGetGlobalInfo \n");
    EXPECT_EQ(folder.tree(), before);
  }
}

TEST(ContainerWalk, ReportsANullContainerAsMinizipDoes) {
  ScriptedConsole console;

  walkContainer(nullptr, console);

  EXPECT_EQ(console.output(), "error -102 with zipfile in unzGetGlobalInfo \n");
}

TEST(ContainerWalk, StopsAtADamagedCentralDirectory) {
  const std::string original = ZipMaker()
                                   .add("first.vkt", archiveWriting("one.txt", "1"))
                                   .add("second.vkt", archiveWriting("two.txt", "2"))
                                   .bytes();
  // The offsets come from the undamaged bytes, because memberOffsets throws once a signature is
  // gone. They hold for each case, since each damages a copy of the same length.
  const std::vector<MemberOffsets> offsets = memberOffsets(original);
  struct Case {
    const char* label;
    std::function<void(std::string&)> damage;
    std::string output;
  };
  // The step that meets the damage is the one reported: a bad first record fails when its
  // information is read, a bad second one when the walk moves on to it. By then the first member
  // is installed, and it stays installed.
  const Case cases[] = {
      {"first record unreadable", [&](std::string& zip) { zip.at(offsets[0].central) = 'X'; },
       "error -103 with zipfile in unzGetCurrentFileInfo\n"},
      {"second record unreadable", [&](std::string& zip) { zip.at(offsets[1].central) = 'X'; },
       installed("first.vkt", "one.txt") + "error -103 with zipfile in unzGoToNextFile\n"},
      {"more members counted than recorded",
       [&](std::string& zip) {
         const std::size_t end = endRecordOffset(zip);
         // The end record holds the count twice, for this disk and in total, and minizip refuses a
         // container where they differ. With 3 in both, the walk looks for a third record after
         // the second and finds the end record instead.
         putLittleEndian(zip, end + 8, 3, 2);
         putLittleEndian(zip, end + 10, 3, 2);
       },
       installed("first.vkt", "one.txt") + installed("second.vkt", "two.txt") +
           "error -103 with zipfile in unzGoToNextFile\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    MemoryFileSystem folder;
    std::string zip = original;
    item.damage(zip);
    folder.write("bundle.zip", zip);
    ScriptedConsole console;

    unzipContainer("bundle.zip", console, folder);

    EXPECT_EQ(console.output(), item.output);
    EXPECT_FALSE(folder.exists("first.vkt"));
    EXPECT_FALSE(folder.exists("second.vkt"));
  }
}

// --- Members that cannot be unzipped ------------------------------------------

// The first member, pack.vkt, is faulty; the second, next.vkt, is not.
struct FaultCase {
  const char* label;
  std::function<std::string()> container;
  int result;          // of extractMember on pack.vkt
  std::string report;  // what extractMember prints for pack.vkt
};

const std::string& smallPayload() {
  // Built once and shared, so that faults placed by offset and the container they are placed in
  // use the same bytes.
  static const std::string payload = archiveWriting("x.txt", "payload");
  return payload;
}

// Larger than two transfer buffers of 256 KiB.
const std::string& largePayload() {
  // 716800 bytes fill two buffers of 262144 and part of a third, so a fault can be put where much
  // of the copy has already been written.
  static const std::string payload = archiveWriting("x.txt", pseudoRandomBytes(700 * 1024));
  return payload;
}

ZipMaker withNextMember(ZipMaker maker) {
  return maker.add("next.vkt", archiveWriting("y.txt", "next"));
}

std::string alteredLastByte(std::string bytes) {
  // XOR with a value other than zero changes any byte, whatever it was: 00 becomes 5A and 5A
  // becomes 00. bytes must not be empty.
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
  return bytes;
}

// pack.vkt holding the small payload, dated kMemberStamp, then next.vkt.
std::string packThenNext(int method) {
  return withNextMember(ZipMaker().add("pack.vkt", smallPayload(), method, kMemberStamp.dosDate()))
      .bytes();
}

std::vector<FaultCase> faultCases() {
  // The faults strike at different moments. CRC faults show after the last byte, when the member
  // is closed; damaged or missing data shows while reading; an unknown method fails on opening,
  // before the file is made, which is why its report has no "extracting" line. The late deflate
  // fault comes after 10 * 65535 = 655350 good bytes, past two buffers of 262144.
  return {
      {"CrcFieldsDiffer",
       [] {
         std::string zip = packThenNext(Z_DEFLATED);
         flipCrc(zip, 0);
         return zip;
       },
       UNZ_CRCERROR, " extracting: pack.vkt\nerror -105 with zipfile in unzCloseCurrentFile\n"},
      {"StoredDataAltered",
       [] {
         std::string zip = packThenNext(0);
         // In a stored member the data is the payload itself, so the last payload byte lies at
         // size - 1. It inflates to nothing wrong in itself; only the CRC can tell.
         patchData(zip, 0, smallPayload().size() - 1, alteredLastByte(smallPayload()).back());
         return zip;
       },
       UNZ_CRCERROR, " extracting: pack.vkt\nerror -105 with zipfile in unzCloseCurrentFile\n"},
      {"DeflateDataDamagedAtItsStart",
       [] {
         std::string zip = packThenNext(Z_DEFLATED);
         // 0xFF as the first byte announces a block of deflate's reserved type, so the member
         // fails before it yields a byte.
         patchData(zip, 0, 0, '\xFF');
         return zip;
       },
       Z_DATA_ERROR, " extracting: pack.vkt\nerror -3 with zipfile in unzReadCurrentFile\n"},
      {"DeflateDataDamagedPastTwoBuffers",
       [] {
         const std::string& whole = largePayload();
         return withNextMember(
                    ZipMaker().addDeflated("pack.vkt", whole,
                                           storedDeflateBlocks(whole.substr(0, 10 * 0xFFFF)) +
                                               std::string(kInvalidDeflateBlock),
                                           kMemberStamp.dosDate()))
             .bytes();
       },
       Z_DATA_ERROR, " extracting: pack.vkt\nerror -3 with zipfile in unzReadCurrentFile\n"},
      {"DataEndsBeforeTheDeclaredSize",
       [] {
         std::string zip = packThenNext(0);
         // Stored data ends 100 bytes before the size says, and the early end must be told as an
         // error, not taken for a short but complete member.
         setUncompressedSize(zip, 0, storedSize(zip, 0) + 100);
         return zip;
       },
       UNZ_BADZIPFILE, " extracting: pack.vkt\nerror -103 with zipfile in unzReadCurrentFile\n"},
      {
          "UnsupportedMethod",
          [] {
            std::string zip = packThenNext(Z_DEFLATED);
            setMethod(zip, 0, 99);
            return zip;
          },
          UNZ_BADZIPFILE,
          "error -103 with zipfile in unzOpenCurrentFile\n",
      },
  };
}

// Each fault is tried with no pack.vkt in the game folder and over one.
const std::optional<std::string> kBefore[] = {std::nullopt, "kept as it was"};

// The copy extractMember is given to write, in the game folder.
constexpr char kCopy[] = "unzipped.copy";

// A failed member leaves whatever was under its base name as it was, and no
// copy: a failed copy is discarded whole.
void expectLeftBehind(const GameFolder& folder, const std::optional<std::string>& before) {
  EXPECT_EQ(folder.read("pack.vkt"), before);
  if (before) {
    // The time is checked besides the bytes, since stamping the file of the member's name by
    // mistake would leave its content unchanged.
    EXPECT_FALSE(hasModificationTime("pack.vkt", kMemberStamp));
  }
  EXPECT_FALSE(folder.exists(kCopy));
  // The walk picks a name of its own for its copy, so looking for kCopy is not enough there; a
  // leftover temporary file is what would give it away.
  EXPECT_FALSE(holdsTemporaryFile(folder.tree()));
}

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.label;
}

class FaultyMember : public ::testing::TestWithParam<FaultCase> {};

// next.vkt must install as if nothing had happened, and x.txt must be missing, which shows that
// the faulty member never reached the installer. Doing it with and without a file of the member's
// name shows that the fault does not fall on that file either.
TEST_P(FaultyMember, IsDiscardedAndTheWalkGoesOn) {
  const FaultCase& fault = GetParam();
  for (const std::optional<std::string>& before : kBefore) {
    SCOPED_TRACE(before.value_or("no pack.vkt before"));
    GameFolder folder;
    if (before) folder.write("pack.vkt", *before);
    folder.write("bundle.zip", fault.container());
    ScriptedConsole console;

    unzipContainer("bundle.zip", console);

    EXPECT_EQ(console.output(),
              "Unzipping -> pack.vkt\n" + fault.report + installed("next.vkt", "y.txt"));
    expectLeftBehind(folder, before);
    Tree expected{"bundle.zip", "y.txt"};
    if (before) expected.push_back("pack.vkt");
    // pack.vkt was added at the end, while the folder's names are listed in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(addedTo(folder), expected);  // x.txt absent: pack.vkt was not installed
  }
}

// Calls extractMember directly, so the walk's "Unzipping" line is absent from the expected output.
// Opening the container has already made pack.vkt current, so it needs no search.
TEST_P(FaultyMember, ExtractMemberGivesTheFailingCodeAndClosesTheMember) {
  const FaultCase& fault = GetParam();
  for (const std::optional<std::string>& before : kBefore) {
    SCOPED_TRACE(before.value_or("no pack.vkt before"));
    GameFolder folder;
    if (before) folder.write("pack.vkt", *before);
    folder.write("bundle.zip", fault.container());
    OpenContainer container("bundle.zip");
    ScriptedConsole console;

    EXPECT_EQ(extractMember(container.get(), console, kCopy), fault.result);

    EXPECT_EQ(console.output(), fault.report);
    expectLeftBehind(folder, before);
    // Closing the member must not move on to the next one, or the walk's own step forward would
    // skip a member.
    EXPECT_EQ(container.currentName(), "pack.vkt");
    // minizip answers a second close with a parameter error. UNZ_OK or a CRC error here would mean
    // that the member had been left open.
    EXPECT_EQ(unzCloseCurrentFile(container.get()), UNZ_PARAMERROR);  // nothing open any more
  }
}

INSTANTIATE_TEST_SUITE_P(Container, FaultyMember, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.label);
                         });

TEST(ContainerWalk, MembersWhoseNameWindowsReservesAreNeverWritten) {
  GameFolder folder;
#ifndef _WIN32
  // Elsewhere "nul.vkt" is an ordinary file name, so a file can be put there to show that the
  // refused member leaves it alone.
  folder.write("nul.vkt", "kept as it was");  // possible on this system only
#endif
  const std::string payload = archiveWriting("x.txt", "DEVICE");
  // The names vary in letter case, folder, separator and method, and one has a superscript digit
  // after "lpt", which is reserved just like the plain digit. Each holds the same installable
  // archive, so x.txt would appear if one got through.
  ZipMaker()
      .add("con.vkt", payload)
      .add("mods/Con.Vkt", payload, 0)
      .add("CONOUT$.vkt", payload)
      .add("nul.vkt", payload)
      .add("a\\com1.vkt", payload)
      .add("lpt\xB9.vkt", payload)
      .add("next.vkt", archiveWriting("y.txt", "next"))
      .writeTo(folder, "bundle.zip");
  // Keys are ready so that an unexpected question would be answered and counted; none may be read.
  ScriptedConsole console("yyyyyyy");

  unzipContainer("bundle.zip", console);

  // Member names are decoded from the add-on code page.
  const std::string superscriptMember = "lpt\xC2\xB9.vkt";
  EXPECT_EQ(console.output(),
            "Unzipping -> con.vkt\nerror opening con.vkt\n"
            "Unzipping -> Con.Vkt\nerror opening Con.Vkt\n"
            "Unzipping -> CONOUT$.vkt\nerror opening CONOUT$.vkt\n"
            "Unzipping -> nul.vkt\nerror opening nul.vkt\n"
            "Unzipping -> com1.vkt\nerror opening com1.vkt\n"
            "Unzipping -> " +
                superscriptMember + "\nerror opening " + superscriptMember + "\n" +
                installed("next.vkt", "y.txt"));
  EXPECT_EQ(console.keysRead(), 0);
  Tree expected{"bundle.zip", "y.txt"};
#ifndef _WIN32
  // Second place keeps the list in order: "bundle.zip", "nul.vkt", "y.txt".
  expected.insert(expected.begin() + 1, "nul.vkt");
  EXPECT_EQ(folder.read("nul.vkt"), "kept as it was");
#endif
  EXPECT_EQ(addedTo(folder), expected);
}

// --- What is at a member's name ---------------------------------------------------

#ifndef _WIN32
// Every file, folder and link in the folder with what it holds: a file's
// bytes, a link's text (never followed).
std::map<std::string, std::string> entriesOf(const GameFolder& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder.path())) {
    const std::string name = item.path().lexically_relative(folder.path()).generic_string();
    // Links are asked about first, because the test for a folder follows a link and would list a
    // link to a folder as the folder itself.
    if (item.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + folder.read(name).value_or("?");
    }
  }
  return entries;
}

// The member's copy is a file of the program's own: whatever the game folder
// holds under the member's name, in any letter case, stays as it was, and
// what is printed names the member all the same.
TEST(ContainerWalk, LeavesWhatIsAtTheMembersNameAsItWas) {
  const std::string payload = archiveWriting("x.txt", "new");
  // At 304 bytes the name is over the 255 that common file systems allow, so a copy under the
  // member's name could not even be created.
  const std::string longName = std::string(300, 'n') + ".vkt";
  struct Case {
    const char* label;
    std::function<void(const GameFolder&)> prepare;
    std::vector<std::string> members;  // each installs x.txt, the first creating it
  };
  const auto file = [](const GameFolder& folder) {
    folder.write("pack.vkt", "the player's own pack.vkt");
  };
  // The links are the telling cases: writing through one would change mine.vkt, or try to create a
  // file at the far end of the dangling one. In the case of two members, the second finds x.txt
  // already there.
  const Case cases[] = {
      {"a file", file, {"mods/pack.vkt"}},
      {"a file, two members of its name", file, {"a/pack.vkt", "b/pack.vkt"}},
      {"a file in another letter case",
       [](const GameFolder& folder) { folder.write("Pack.VKT", "the player's own Pack.VKT"); },
       {"pack.vkt"}},
      {"a read-only file",
       [&file](const GameFolder& folder) {
         file(folder);
         fs::permissions("pack.vkt", fs::perms::owner_read | fs::perms::group_read);
       },
       {"pack.vkt"}},
      {"a folder",
       [](const GameFolder& folder) { folder.write("pack.vkt/inside.txt", "in"); },
       {"pack.vkt"}},
      {"a link to a file",
       [](const GameFolder& folder) {
         folder.write("mine.vkt", "the player's own mine.vkt");
         fs::create_symlink("mine.vkt", "pack.vkt");
       },
       {"pack.vkt"}},
      {"a link that leads nowhere",
       [](const GameFolder&) { fs::create_symlink("elsewhere/missing.vkt", "pack.vkt"); },
       {"pack.vkt"}},
      {"nothing, a name too long for a file", [](const GameFolder&) {}, {longName}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    GameFolder folder;
    item.prepare(folder);
    // Taken after the preparation and before the container is written, so the comparison at the
    // end has to account for just two additions.
    const std::map<std::string, std::string> before = entriesOf(folder);
    ZipMaker zip;
    for (const std::string& member : item.members) zip.add(member, payload);
    zip.writeTo(folder, "bundle.zip");
    // The second member asks before it replaces x.txt.
    ScriptedConsole console("y");

    unzipContainer("bundle.zip", console);

    std::string expected;
    for (std::size_t i = 0; i < item.members.size(); ++i) {
      const std::string baseName(getBaseName(item.members[i]));
      // The first member creates x.txt without a question; a later one finds it and has to ask,
      // which is what the single 'y' is for. In cases with one member the key stays unread.
      expected += i == 0 ? installed(baseName, "x.txt")
                         : "Unzipping -> " + baseName + "\n extracting: " + baseName + "\n" +
                               testing::replacePromptFor("x.txt") + " :: Extracting x.txt\n";
    }
    EXPECT_EQ(console.output(), expected);
    std::map<std::string, std::string> after = entriesOf(folder);
    after.erase("bundle.zip");
    // What was there before must come back entry by entry, links as links and folders as folders,
    // with x.txt as the one addition.
    std::map<std::string, std::string> expectedAfter = before;
    expectedAfter["x.txt"] = "file new";
    EXPECT_EQ(after, expectedAfter);
  }
}
#endif

// --- Extracting one member -------------------------------------------------------

TEST(ExtractMember, WritesTheCurrentMemberToTheCopyGivenAndStampsIt) {
  struct Case {
    const char* label;
    std::string bytes;
    int method;
    Stamp stamp;
  };
  // Sizes are chosen around the 256 KiB buffer: 307217 bytes fill one and part of a second, 614400
  // fill two and part of a third, and 1 MiB fills four exactly, leaving no partial one at the end.
  // The stamps include a leap day and both ends of the range a ZIP date can hold, 1980 and 2107.
  const Case cases[] = {
      {"empty, stored", "", 0, kMemberStamp},
      {"empty, deflated", "", Z_DEFLATED, kMemberStamp},
      {"small, deflated", "a small member", Z_DEFLATED, Stamp{2010, 7, 15, 23, 59, 58}},
      {"over 256 KiB, deflated", pseudoRandomBytes(300 * 1024 + 17), Z_DEFLATED,
       Stamp{1980, 1, 1, 0, 0, 0}},
      {"over 256 KiB, stored", pseudoRandomBytes(600 * 1024), 0, Stamp{2004, 2, 29, 12, 0, 0}},
      {"1 MiB of one byte, deflated", std::string(1024 * 1024, 'z'), Z_DEFLATED,
       Stamp{2107, 12, 31, 23, 59, 58}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    GameFolder folder;
    ZipMaker()
        .add("readme.txt", "text")
        .add("mods/pack.vkt", item.bytes, item.method, item.stamp.dosDate())
        .writeTo(folder, "bundle.zip");
    OpenContainer container("bundle.zip");
    // The wanted member is the second, so this also shows that the current member is used and not
    // the first one.
    container.locate("mods/pack.vkt");
    ScriptedConsole console;

    EXPECT_EQ(extractMember(container.get(), console, kCopy), UNZ_OK);

    EXPECT_EQ(console.output(), " extracting: pack.vkt\n");
    EXPECT_EQ(folder.read(kCopy), item.bytes);
    // The stamp must still be there once the file is finished and put in place, since later
    // writing would replace the time with the present.
    EXPECT_TRUE(hasModificationTime(kCopy, item.stamp));
    EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip", kCopy}));
    EXPECT_EQ(container.currentName(), "mods/pack.vkt");
    EXPECT_EQ(unzCloseCurrentFile(container.get()), UNZ_PARAMERROR);  // nothing open any more
  }
}

TEST(ExtractMember, DiscardsAnOutputFileThatCannotBeWritten) {
  struct Case {
    const char* label;
    FaultPlan plan;
  };
  // One fault strikes while bytes are written, the other after the last of them. Both give
  // UNZ_ERRNO and the same text, because in both cases no complete copy came about.
  const Case cases[] = {
      {"write fails part-way", {.writesFailAfter = 10}},
      {"file cannot be put in place", {.commitFails = true}},
  };
  for (const Case& item : cases) {
    for (const std::optional<std::string>& before : kBefore) {
      SCOPED_TRACE(std::string(item.label) + ", " + before.value_or("no pack.vkt before"));
      GameFolder folder;
      if (before) folder.write("pack.vkt", *before);
      folder.write("bundle.zip", packThenNext(Z_DEFLATED));
      OpenContainer container("bundle.zip");
      ScriptedConsole console;
      int result = 0;
      {
        // The faulty layer lives only for the call, so the folder is examined after whatever it
        // still held has been let go.
        FaultyFileSystem faulty(testing::workingFolder(), item.plan);
        result = extractMember(container.get(), console, kCopy, faulty);
      }

      EXPECT_EQ(result, UNZ_ERRNO);
      EXPECT_EQ(console.output(), " extracting: pack.vkt\nerror in writing extracted file\n");
      expectLeftBehind(folder, before);
      EXPECT_EQ(unzCloseCurrentFile(container.get()), UNZ_PARAMERROR);  // nothing open any more
    }
  }
}

TEST(ContainerWalk, ReportsAContainerThatCannotBeReadPartWay) {
  GameFolder folder;
  ZipMaker()
      .add("pack.vkt", largePayload(), 0, kMemberStamp.dosDate())
      .writeTo(folder, "bundle.zip");
  ScriptedConsole console;
  {
    // Well past what opening the container reads (up to 64 KiB searched
    // from its end), well short of the 700 KiB member.
    FaultyFileSystem faulty(testing::workingFolder(), {.readsFailAfter = 650 * 1000});
    unzipContainer("bundle.zip", console, faulty);
  }

  EXPECT_EQ(console.output(),
            "Unzipping -> pack.vkt\n extracting: pack.vkt\n"
            "error -1 with zipfile in unzReadCurrentFile\n");
  expectLeftBehind(folder, std::nullopt);
  EXPECT_EQ(addedTo(folder), (Tree{"bundle.zip"}));
}

// --- Stamping --------------------------------------------------------------------

// The Windows stamping, which keeps the creation time too, is checked in
// platform/windows_test.cpp.
#ifndef _WIN32
constexpr timespec kKnownAccess{1000000000, 250000000};
// Differs from the access time in both parts, and neither has zero nanoseconds, so a swapped, lost
// or rounded time would show.
constexpr timespec kKnownModification{1100000000, 750000000};

TEST(SetFileDosTime, SetsTheModificationTimeAndKeepsTheAccessTime) {
  struct Case {
    const char* path;
    Stamp stamp;
  };
  const Case cases[] = {
      {"pack.vkt", kMemberStamp},
      {"sub\\pack.vkt", Stamp{2004, 2, 29, 23, 59, 58}},
      {"sub/pack.vkt", Stamp{1980, 1, 1, 0, 0, 0}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    GameFolder folder;
    std::string native = item.path;
    // The function under test takes paths with '\\' as well, while the calls that prepare and
    // check the file go straight to the system and need '/'.
    std::replace(native.begin(), native.end(), '\\', '/');
    folder.write(native, "content");
    // Must follow the write, which sets the modification time itself. The file is not read
    // afterwards, since that could move the access time.
    setTimes(native, kKnownAccess, kKnownModification);

    testing::workingFolder().setFileDosTime(item.path, item.stamp.dosDate());

    const struct stat status = statusOf(native);
    EXPECT_EQ(status.st_mtim.tv_sec, item.stamp.localTime());
    // The fraction the file had before must be cleared, not carried over to the new second.
    EXPECT_EQ(status.st_mtim.tv_nsec, 0);
    EXPECT_EQ(status.st_atim.tv_sec, kKnownAccess.tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, kKnownAccess.tv_nsec);
  }
}

TEST(SetFileDosTime, LeavesTheTimesOfAnInvalidDateAlone) {
  struct Case {
    const char* label;
    Stamp stamp;
  };
  // These values still fit the bit fields of a ZIP date: month 13 goes into four bits, hour 24
  // into five, and second 60 is kept as 30 in five. They have to be found by checking the date,
  // and 2003 and 2004 differ in having a 29 February. mktime would quietly turn 30 February into 1
  // March.
  const Case cases[] = {
      {"month 13", Stamp{2003, 13, 12, 14, 30, 10}},
      {"month 0", Stamp{2003, 0, 12, 14, 30, 10}},
      {"30 February", Stamp{2004, 2, 30, 14, 30, 10}},
      {"29 February of a common year", Stamp{2003, 2, 29, 14, 30, 10}},
      {"31 April", Stamp{2003, 4, 31, 14, 30, 10}},
      {"day 0", Stamp{2003, 3, 0, 14, 30, 10}},
      {"hour 24", Stamp{2003, 3, 12, 24, 30, 10}},
      {"minute 60", Stamp{2003, 3, 12, 14, 60, 10}},
      {"second 60", Stamp{2003, 3, 12, 14, 30, 60}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    GameFolder folder;
    folder.write("pack.vkt", "content");
    setTimes("pack.vkt", kKnownAccess, kKnownModification);

    testing::workingFolder().setFileDosTime("pack.vkt", item.stamp.dosDate());

    const struct stat status = statusOf("pack.vkt");
    // Both times keep their nanoseconds, which shows that the file was left alone and not given
    // its old times again in whole seconds.
    EXPECT_EQ(status.st_mtim.tv_sec, kKnownModification.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, kKnownModification.tv_nsec);
    EXPECT_EQ(status.st_atim.tv_sec, kKnownAccess.tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, kKnownAccess.tv_nsec);
  }
}
#endif

// --- Clean-up --------------------------------------------------------------------

TEST(ContainerWalk, ClosesTheContainerAndLeavesNoTemporaryFile) {
  GameFolder folder;
  // A folder under a member's name is no obstacle, because the copy goes elsewhere; blocked.vkt is
  // expected to install like a sound member.
  folder.makeFolder("blocked.vkt");
  const std::string& payload = smallPayload();
  std::string zip = ZipMaker()
                        .add("good.vkt", archiveWriting("x.txt", "new"))
                        .add("crc.vkt", payload, 0)
                        .add("damaged.vkt", payload)
                        .add("short.vkt", payload, 0)
                        .add("blocked.vkt", archiveWriting("z.txt", "z"))
                        .bytes();
  // Three ways of failing, one per member: at closing, at the first byte, and one byte short of
  // the declared size. None of the patches moves a record, so the indexes stay right throughout.
  flipCrc(zip, 1);
  patchData(zip, 2, 0, '\xFF');
  setUncompressedSize(zip, 3, storedSize(zip, 3) + 1);
  folder.write("bundle.zip", zip);
  {
    OpenContainer check("bundle.zip");
    // Guards the check after the walk, which would pass for nothing if the probe could not
    // recognise an open file.
    ASSERT_TRUE(isOpenInThisProcess("bundle.zip"));  // the check itself can see an open file
  }
  ScriptedConsole console;

  unzipContainer("bundle.zip", console);

  EXPECT_EQ(console.output(), installed("good.vkt", "x.txt") +
                                  "Unzipping -> crc.vkt\n extracting: crc.vkt\n"
                                  "error -105 with zipfile in unzCloseCurrentFile\n"
                                  "Unzipping -> damaged.vkt\n extracting: damaged.vkt\n"
                                  "error -3 with zipfile in unzReadCurrentFile\n"
                                  "Unzipping -> short.vkt\n extracting: short.vkt\n"
                                  "error -103 with zipfile in unzReadCurrentFile\n" +
                                  installed("blocked.vkt", "z.txt"));
  EXPECT_FALSE(isOpenInThisProcess("bundle.zip"));
  // On Windows a file that is still open cannot be removed this way, so this confirms the result
  // by other means.
  EXPECT_TRUE(fs::remove("bundle.zip"));
  const Tree tree = folder.tree();
  EXPECT_FALSE(holdsTemporaryFile(tree));
  EXPECT_EQ(addedTo(folder), (Tree{"blocked.vkt/", "x.txt", "z.txt"}));
}

// The peak is measured in a forked child.
#ifndef _WIN32
TEST(ContainerWalk, MemberFarLargerThanItsContainerIsStreamedWithFlatMemory) {
  GameFolder folder;
  // 200 MiB of zeros deflate at about a thousand to one, so the container stays below the 419430
  // bytes that the next check allows. Holding the inflated member in memory would exceed the limit
  // at the end more than twelve times over.
  constexpr std::size_t kInflated = 200 * 1024 * 1024;
  ZipMaker().add("bomb.vkt", std::string(kInflated, '\0')).writeTo(folder, "bundle.zip");
  ASSERT_LT(fs::file_size(folder.path() / "bundle.zip"), kInflated / 500);
  const auto run = testing::runInChildMeasuringPeak([] {
    ScriptedConsole console;
    unzipContainer("bundle.zip", console);
    // Expectations that fail in the child would not reach the parent's results, so the comparison
    // is passed on as an exit status. Zeros are no archive, so the member is inflated in full and
    // then turned down.
    return console.output() ==
                   "Unzipping -> bomb.vkt\n extracting: bomb.vkt\nNot a valid VKT archive file\n"
               ? 0
               : 1;
  });
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exitStatus, 0);
  EXPECT_FALSE(folder.exists("bomb.vkt"));
  // The limit is 16 MiB of growth, room for buffers and minizip's own state but far less than the
  // member.
  EXPECT_LT(run->peakGrowthKiB, 16 * 1024);
}
#endif

}  // namespace
}  // namespace vived
