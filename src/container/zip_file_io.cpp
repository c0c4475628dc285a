#include "container/zip_file_io.h"

#include <new>
#include <string>

#include <memory>

namespace vived {
namespace {

struct ZipStream {
  std::unique_ptr<platform::ReadableFile> file;
  bool failed = false;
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
  return stream;
}

uLong readStream(voidpf, voidpf stream, void* buffer, uLong size) {
  ZipStream* zip = asStream(stream);
  char* out = static_cast<char*>(buffer);
  uLong total = 0;
  while (total < size) {
    const std::int64_t n = zip->file->read(out + total, size - total);
    if (n < 0) zip->failed = true;
    if (n <= 0) break;
    total += static_cast<uLong>(n);
  }
  return total;
}

uLong writeStream(voidpf, voidpf, const void*, uLong) {
  return 0;
}  // containers are only read

ZPOS64_T tellStream(voidpf, voidpf stream) {
  const std::int64_t position = asStream(stream)->file->position();
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  platform::ReadableFile& file = *asStream(stream)->file;
  std::int64_t target = static_cast<std::int64_t>(offset);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target += file.position();
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      target += file.size();
      break;
    default:
      return -1;
  }
  return target >= 0 && file.seekTo(target) ? 0 : -1;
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
