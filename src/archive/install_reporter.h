// The installer's decisions as texts on the console, and the replace
// question and the acknowledgement answered by key presses.
#pragma once

#include "common/console.h"
#include "common/install_observer.h"
#include "encoding/add_on_names.h"

namespace vived {

class InstallReporter : public InstallObserver {
 public:
  // names decodes entry paths, stored names and the description for printing.
  explicit InstallReporter(Console& console, const AddOnNames& names = defaultAddOnNames())
      : console_(console), names_(names) {}

  void cannotOpen(std::string_view archivePath) override;
  void notAnArchive() override;
  void archiveDamaged(std::string_view archivePath) override;
  void description(std::string_view text) override;
  void outsideGameFolder(const EntryName& entry, bool deletion) override;
  void inOwnFolder(const EntryName& entry, bool deletion) override;
  void reservedName(const EntryName& entry, bool deletion) override;
  void deleting(const EntryName& entry) override;
  void skipped(const EntryName& entry, SkipReason reason) override;
  ReplaceAnswer replaceQuestion(const EntryName& entry) override;
  void written(const EntryName& entry, bool replaced) override;
  void failed(const EntryName& entry, EntryFailure failure) override;
  void cannotCreate(const EntryName& entry) override;
  void waitForAcknowledgement() override;

 protected:
  Console& console() { return console_; }

 private:
  std::string shown(std::string_view raw) const { return names_.printable(raw); }

  Console& console_;
  const AddOnNames& names_;
};

}  // namespace vived
