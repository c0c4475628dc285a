// What the container walk decides, told as it decides it; the archives it
// installs tell theirs to an InstallObserver.
#pragma once

#include <string_view>

namespace vived {

// The minizip call that gave a failing result code.
enum class ZipStep { globalInfo, memberInfo, nextMember, openMember, readMember, closeMember };

class ContainerObserver {
 public:
  virtual ~ContainerObserver() = default;

  virtual void zipFailed(ZipStep step, int code) = 0;
  // A member with the extension "vkt", about to be unzipped and installed.
  virtual void unzipping(std::string_view baseName) = 0;
  // Its file is made and its bytes are about to be copied.
  virtual void extracting(std::string_view baseName) = 0;
  virtual void cannotCreate(std::string_view baseName) = 0;
  virtual void memberNotWritten() = 0;
  virtual void outOfMemory() = 0;
};

}  // namespace vived
