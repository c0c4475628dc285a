// Writes through a journal as the installer does, for the journal's tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "support/game_folder.h"

namespace vived::testing {

inline std::uint32_t crcOf(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

// Writes path as the installer does: announced, staged beside it, the
// journal committed, then put in place and told, with the bytes' CRC-32
// unless hashed is false (as for a file too large to hash).
inline void writeThroughJournal(journal::Journal& journal, const std::string& path,
                                const std::string& content, bool hashed = true) {
  platform::FileSystem& files = workingFolder();
  const bool exists = fileExists(files, path);
  exists ? journal.beforeReplace(path) : journal.beforeCreate(path);
  createFolders(files, path);
  std::unique_ptr<platform::StagedFile> file = files.stage(path, !exists);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(content.data(), content.size()));
  journal.commit();
  ASSERT_EQ(file->commit(), platform::CommitResult::committed);
  journal.afterWrite(path, hashed ? std::optional<std::uint32_t>(crcOf(content)) : std::nullopt);
}

}  // namespace vived::testing
