// The file system an installation uses: the system's file system of the game
// folder with the install journal layered over it, so that every file an
// installation creates, replaces or deletes is recorded, with a backup of
// the old bytes, before it changes. The installer and the container walk
// know nothing of it; what only the installer's decisions show (an entry
// kept or skipped, where an archive begins and ends) comes through the
// observer that observe() layers over theirs.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "common/install_observer.h"
#include "journal/writer_lock.h"
#include "platform/file_system_layer.h"

namespace vived::journal {

class InstallFileSystem : public platform::FileSystemLayer {
 public:
  using FileSystemLayer::FileSystemLayer;
  // An observer that tells the journal what reporter is told, then tells
  // reporter.
  // Hand it to installArchive() (or the container walk) with this file
  // system; changes outside its archives are not journaled.
  virtual std::unique_ptr<InstallObserver> observe(InstallObserver& reporter) = 0;
  // Takes the game folder's writer lock now, ahead of the first archive
  // (which takes it otherwise, waiting for it). busy only with noWait.
  virtual platform::LockOutcome lockFolder(Waiting waiting) = 0;
  // Writes and closes the journal, leaving it as one file, and releases
  // the writer lock: the installations are over. A later archive opens and
  // locks them again.
  virtual void closeJournal() = 0;
  // The add-on file that the archives installed next come from (a .vkt, or
  // the .zip that holds them): the journal records its bytes' hash with
  // each, which tells the add-on again later under any name. Read here,
  // in one pass of its own.
  virtual void noteAddOn(const std::string& path) = 0;
};

// The game folder is the working folder. The writer lock is taken and the
// journal opened when the first archive begins, so that a run that installs
// nothing leaves no journal behind. When it cannot be written, one line on err says why and
// the installation goes on as without it; so does it after a later failure.
// below, when given, is put right over each system's file system that the
// installation and its journal open (a test's faults, counted).
std::unique_ptr<InstallFileSystem> openInstallFileSystem(
    std::ostream& err, const platform::OnDiskLayer& below = platform::OnDiskLayer());

}  // namespace vived::journal
