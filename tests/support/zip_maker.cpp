/*
 * Collects members in memory and writes them through minizip in the order added. The marking calls
 * change the member added last, so they must follow an add. Members with ready-made deflated data
 * or a wrong CRC are written raw: minizip then takes the size and CRC from here instead of working
 * them out. bytes() goes by way of a temporary file, because writeTo() needs a path.
 */
#include "support/zip_maker.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#define VIVED_PROCESS_ID _getpid
#else
#include <unistd.h>
#define VIVED_PROCESS_ID getpid
#endif

namespace vived::testing {

std::uint32_t dosDateOf(int year, int month, int day, int hour, int minute, int second) {
  // 2011-09-04 gives 31 << 9 | 9 << 5 | 4 = 0x3F24, and 08:15:42 gives 8 << 11 | 15 << 5 | 21 =
  // 0x41F5, so the stamp is 0x3F2441F5. An odd second is rounded down.
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

ZipMaker& ZipMaker::add(std::string name, std::string bytes, int method,
                        std::optional<std::uint32_t> dosDate, int level) {
  // A level of 0 or more wins whatever the method; a negative one leaves the choice to the method.
  const int chosen = level >= 0 ? level : method == kStored ? 0 : Z_DEFAULT_COMPRESSION;
  members_.push_back({std::move(name), std::move(bytes), method, chosen,
                      dosDate.value_or(dosDateOf(2011, 9, 4, 8, 15, 42)), std::nullopt});
  return *this;
}

ZipMaker& ZipMaker::addDeflated(std::string name, std::string declared, std::string deflated,
                                std::uint32_t dosDate) {
  members_.push_back({std::move(name), std::move(declared), kDeflated, Z_DEFAULT_COMPRESSION,
                      dosDate, std::move(deflated)});
  return *this;
}

ZipMaker& ZipMaker::markNameUtf8() {
  members_.back().nameUtf8 = true;
  return *this;
}

ZipMaker& ZipMaker::declareWrongCrc() {
  // A wrong CRC needs a raw write, and only a stored member's plain bytes can go out raw as they
  // are.
  if (members_.back().method != kStored) throw std::logic_error("only a stored member");
  members_.back().wrongCrc = true;
  return *this;
}

namespace {
constexpr uLong kUtf8NameFlag = 1u << 11;
}  // namespace

void ZipMaker::writeMember(void* zip, const Member& member) {
  const std::string& name = member.name;
  zip_fileinfo info{};
  info.dosDate = member.dosDate;
  // A stored member's bytes are its data: written raw, its CRC is the one given.
  const bool raw = member.deflated.has_value() || member.wrongCrc;
  // Negative window bits mean bare deflate data without zlib's header, as ZIP members hold them.
  if (zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, member.method,
                           member.level, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                           nullptr, 0, 0, member.nameUtf8 ? kUtf8NameFlag : 0) != ZIP_OK) {
    throw std::runtime_error("zipOpenNewFileInZip4 failed for " + name);
  }
  const std::string& data = member.deflated ? *member.deflated : member.bytes;
  if (!data.empty() &&
      zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
    throw std::runtime_error("zipWriteInFileInZip failed for " + name);
  }
  // Taken over the declared bytes, not over the deflated data; only the raw close uses it.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(member.bytes.data()),
                    static_cast<uInt>(member.bytes.size()));
  // One flipped bit is enough to make the CRC differ from the true one.
  if (member.wrongCrc) crc ^= 1;
  const int closed = raw ? zipCloseFileInZipRaw(zip, static_cast<uLong>(member.bytes.size()), crc)
                         : zipCloseFileInZip(zip);
  if (closed != ZIP_OK) throw std::runtime_error("closing failed for " + name);
}

bool ZipMaker::writeTo(const std::string& path) const {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  try {
    for (const Member& member : members_) {
      writeMember(zip, member);
    }
  } catch (const std::runtime_error&) {
    // Unwinding does not free minizip's handle, so it is closed here before the failure is
    // reported.
    zipClose(zip, nullptr);
    return false;
  }
  // Closing writes the central directory, so the container is complete only if this succeeds too.
  return zipClose(zip, nullptr) == ZIP_OK;
}

bool writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members) {
  ZipMaker zip;
  for (const auto& [name, bytes] : members) zip.add(name, bytes);
  return zip.writeTo(path);
}

std::string ZipMaker::bytes() const {
  namespace fs = std::filesystem;
  // The process id keeps test programs that run side by side out of each other's file; later calls
  // in one process reuse the name.
  const fs::path path =
      fs::temp_directory_path() / ("vived-zipmaker-" + std::to_string(VIVED_PROCESS_ID()) + ".zip");
  if (!writeTo(path.string())) throw std::runtime_error("cannot make a ZIP container");
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Windows does not delete a file that is still open here.
  in.close();
  fs::remove(path);
  return bytes;
}

}  // namespace vived::testing
