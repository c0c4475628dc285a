// The files that plan and install act on: a VKT archive, or the VKT archives
// in a ZIP container, each member read as a stream and never unzipped to disk
// nor held whole in memory.
#pragma once

#include <minizip/unzip.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived::vkt {

enum class FileKindFound { missing, archive, container, notRecognised };

// By content, as list and check recognise it: "PK" starts a container,
// "VKT" an archive.
FileKindFound recogniseFile(platform::FileSystem& files, const std::string& path);

// The open member of a container, inflated as it is read. Read forward; a
// seek back opens the member again.
class StreamedMember final : public platform::ReadableFile {
 public:
  StreamedMember(unzFile container, std::int64_t size) : container_(container), size_(size) {}
  std::int64_t read(char* buffer, std::size_t size) override;
  bool seekTo(std::int64_t offset) override;
  std::int64_t size() const override { return size_; }
  std::int64_t position() const override { return position_; }
  // Reads the rest and closes the member, which checks its CRC: minizip's
  // code of the first failure, or UNZ_OK.
  int finish();

 private:
  unzFile container_;
  std::int64_t size_;
  std::int64_t position_ = 0;
  int error_ = UNZ_OK;
};

struct ContainerMember {
  // Decoded as the installer decodes it: UTF-8 when the member's flags say
  // so, else from the add-ons' code page.
  std::string name;
  std::string baseName;                   // what the installer names it by
  std::unique_ptr<StreamedMember> bytes;  // none when it could not be opened
  int zipError = 0;                       // minizip's code when it could not, or when
                                          // reading it failed in the end
  // A name Windows reserves: the installer's copy of it could not be made,
  // so it is not read.
  bool reservedName = false;
};

// Called for each VKT member in central-directory order; then, once the
// member was read to its end and its CRC checked, the same member is given to
// read (zipError set when that failed).
using MemberVisitor = std::function<void(ContainerMember& member)>;

// Walks the container, member names decoded by names; gives minizip's code
// when its directory cannot be walked (UNZ_OK otherwise, an empty container
// included).
int forEachVktMember(platform::FileSystem& files, const std::string& path, const AddOnNames& names,
                     const MemberVisitor& visit, const MemberVisitor& read = {});

}  // namespace vived::vkt
