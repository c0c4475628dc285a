// The install of a member that is still being inflated, held back until the
// member is known sound: a member whose data turn out damaged installs
// nothing and tells nothing, as when it was inflated whole first.
//
// What shows is held: new files are written to staged files of their own
// and put in place only then, folders are only noted, and what the observer
// is told waits. Whatever cannot be held that way waits for the member
// instead: a replacement or a removal, a question or a wait for a key, a
// look at a name that a held file or the copy itself takes, and anything
// past the bounds below. Then what was held is put in place and told, in
// the order it happened, through the file system and the observer given, and
// the install goes on through them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/install_observer.h"
#include "container/growing_copy.h"
#include "platform/file_system.h"

namespace vived {

class HeldInstall {
 public:
  // memberSound waits for the member's end and tells whether it is sound;
  // it is asked once. copyName is the name of the program's own that the
  // copy is staged under in the game folder.
  HeldInstall(platform::FileSystem& files, InstallObserver& installs, GrowingCopy& copy,
              std::string copyName, std::function<bool()> memberSound);
  ~HeldInstall();
  HeldInstall(const HeldInstall&) = delete;
  HeldInstall& operator=(const HeldInstall&) = delete;

  // What the installer is given.
  platform::FileSystem& files();
  InstallObserver& observer();

  // Learns whether the member is sound, unless it is known already; then
  // puts in place and tells what was held, or drops it.
  void settle();

  class Core;

 private:
  struct Layers;

  std::unique_ptr<Core> core_;
  std::unique_ptr<Layers> layers_;
};

}  // namespace vived
