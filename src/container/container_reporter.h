// The container walk's and the installer's decisions as texts on the
// console: the one reporter of the program.
#pragma once

#include "archive/install_reporter.h"
#include "container/container_observer.h"

namespace vived {

class ConsoleReporter : public InstallReporter, public ContainerObserver {
 public:
  explicit ConsoleReporter(Console& console, const AddOnNames& names = defaultAddOnNames())
      : InstallReporter(console, names) {}

  void zipFailed(ZipStep step, int code) override;
  void unzipping(std::string_view baseName) override;
  void extracting(std::string_view baseName) override;
  void cannotCreate(std::string_view baseName) override;
  void memberNotWritten() override;
  void outOfMemory() override;

  using InstallReporter::cannotCreate;
};

}  // namespace vived
