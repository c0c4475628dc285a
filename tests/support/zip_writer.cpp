/*
 * Writes members one by one through minizip; after the first failure ok short-circuits the
 * remaining calls, while the loop runs on to its end.
 */
#include "support/zip_writer.h"

#include <minizip/zip.h>

namespace vived::testing {

bool writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const auto& [name, bytes] : members) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
    ok = ok &&
         (bytes.empty() ||
          zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK);
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  // zipClose stands before ok so that the handle is freed after a failure as well.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace vived::testing
