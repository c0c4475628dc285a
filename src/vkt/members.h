// The files that plan and install act on: a VKT archive, or the VKT archives
// in a ZIP container, each member read into memory and never unzipped to
// disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace vived::vkt {

enum class FileKindFound { missing, archive, container, notRecognised };

// By content, as list and check recognise it: "PK" starts a container,
// "VKT" an archive.
FileKindFound recogniseFile(platform::FileSystem& files, const std::string& path);

// A file held in memory, read as a ReadableFile.
class MemoryReadableFile final : public platform::ReadableFile {
 public:
  explicit MemoryReadableFile(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t read(char* buffer, std::size_t size) override;
  bool seekTo(std::int64_t offset) override;
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t position() const override { return static_cast<std::int64_t>(position_); }

 private:
  std::vector<char> bytes_;
  std::size_t position_ = 0;
};

struct ContainerMember {
  std::string name;                           // as stored
  std::string baseName;                       // what the installer names it by
  std::unique_ptr<MemoryReadableFile> bytes;  // none when it could not be read
  int zipError = 0;                           // minizip's code when it could not
  // A name Windows reserves: the installer's copy of it could not be made,
  // so it is not read.
  bool reservedName = false;
};

// Called for each VKT member in central-directory order.
using MemberVisitor = std::function<void(ContainerMember& member)>;

// Walks the container; gives minizip's code when its directory cannot be
// walked (UNZ_OK otherwise, an empty container included).
int forEachVktMember(platform::FileSystem& files, const std::string& path,
                     const MemberVisitor& visit);

}  // namespace vived::vkt
