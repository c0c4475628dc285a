#include "container/zip_file_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vived {
namespace {

// minizip seeks before each of its small reads, also where it reads on from
// where it stopped: the stream keeps its own position and, where reads follow
// one another, reads ahead in larger pieces, so that the file sees one read
// per piece and no seeks.
constexpr std::size_t kReadAhead = 256 * 1024;

struct ZipStream {
  std::unique_ptr<platform::ReadableFile> file;
  bool failed = false;
  std::vector<char> ahead;        // read from the file, from aheadStart on
  std::int64_t aheadStart = 0;    // the file offset of ahead's first byte
  std::int64_t position = 0;      // where minizip reads next
  std::int64_t filePosition = 0;  // the file's own read position
  std::int64_t readEnd = -1;      // where the last read ended
};

ZipStream* asStream(voidpf stream) {
  return static_cast<ZipStream*>(stream);
}

voidpf openStream(voidpf files, const void* path, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* stream = new (std::nothrow) ZipStream;
  if (stream == nullptr) return nullptr;
  stream->file =
      static_cast<platform::FileSystem*>(files)->openForReading(static_cast<const char*>(path));
  if (!stream->file) {
    delete stream;
    return nullptr;
  }
  try {
    stream->ahead.reserve(kReadAhead);  // resized within this from then on
  } catch (const std::bad_alloc&) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// Reads from the file at the stream's position; 0 at its end, -1 on an error.
std::int64_t readFile(ZipStream& zip, char* out, std::size_t size) {
  if (zip.filePosition != zip.position) {
    if (!zip.file->seekTo(zip.position)) return -1;
    zip.filePosition = zip.position;
  }
  const std::int64_t n = zip.file->read(out, size);
  if (n > 0) zip.filePosition += n;
  return n;
}

// The bytes at the stream's position that were read ahead: up to size of
// them, copied to out.
std::size_t takeAhead(ZipStream& zip, char* out, std::size_t size) {
  const std::int64_t aheadEnd = zip.aheadStart + static_cast<std::int64_t>(zip.ahead.size());
  if (zip.position < zip.aheadStart || zip.position >= aheadEnd) return 0;
  const auto from = static_cast<std::size_t>(zip.position - zip.aheadStart);
  const std::size_t count = std::min(size, zip.ahead.size() - from);
  std::memcpy(out, zip.ahead.data() + from, count);
  zip.position += static_cast<std::int64_t>(count);
  return count;
}

// Refills the read-ahead from the stream's position; false at the end of the
// file or on an error.
bool readAhead(ZipStream& zip) {
  zip.ahead.resize(kReadAhead);
  zip.aheadStart = zip.position;
  const std::int64_t n = readFile(zip, zip.ahead.data(), kReadAhead);
  zip.ahead.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n < 0) zip.failed = true;
  return n > 0;
}

uLong readStream(voidpf, voidpf stream, void* buffer, uLong size) {
  ZipStream& zip = *asStream(stream);
  char* out = static_cast<char*>(buffer);
  // Read ahead only where minizip reads on from where it stopped; a look
  // elsewhere (the search for the end record) reads what it asks for.
  const bool onward = zip.position == zip.readEnd;
  std::size_t total = 0;
  while (total < size) {
    const std::size_t taken = takeAhead(zip, out + total, size - total);
    total += taken;
    if (taken > 0) continue;
    if (!onward || size - total >= kReadAhead) {
      const std::int64_t n = readFile(zip, out + total, size - total);
      if (n < 0) zip.failed = true;
      if (n <= 0) break;
      zip.position += n;
      total += static_cast<std::size_t>(n);
    } else if (!readAhead(zip)) {
      break;
    }
  }
  zip.readEnd = zip.position;
  return static_cast<uLong>(total);
}

uLong writeStream(voidpf, voidpf, const void*, uLong) {
  return 0;
}  // containers are only read

ZPOS64_T tellStream(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(asStream(stream)->position);
}

// Moves the stream's position only; the file follows when it is next read.
long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ZipStream& zip = *asStream(stream);
  std::int64_t target = static_cast<std::int64_t>(offset);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target += zip.position;
      break;
    case ZLIB_FILEFUNC_SEEK_END: {
      const std::int64_t size = zip.file->size();
      if (size < 0) return -1;
      target += size;
      break;
    }
    default:
      return -1;
  }
  if (target < 0) return -1;
  zip.position = target;
  return 0;
}

int closeStream(voidpf, voidpf stream) {
  delete asStream(stream);
  return 0;
}

int testStreamError(voidpf, voidpf stream) {
  return asStream(stream)->failed ? 1 : 0;
}

}  // namespace

zlib_filefunc64_def fileFunctionsOver(platform::FileSystem& files) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openStream;
  functions.zread_file = readStream;
  functions.zwrite_file = writeStream;
  functions.ztell64_file = tellStream;
  functions.zseek64_file = seekStream;
  functions.zclose_file = closeStream;
  functions.zerror_file = testStreamError;
  functions.opaque = &files;
  return functions;
}

}  // namespace vived
