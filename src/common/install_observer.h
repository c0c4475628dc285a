// What the installer decides, told as it decides it. The installer prints
// nothing and reads no key: an observer turns the decisions into texts and
// answers (InstallReporter on the console), or into a plan, a journal or a
// policy.
#pragma once

#include <string_view>

namespace vived {

// One entry of an archive: its path, and its stored name as the refusal
// texts show it (the leading byte included).
struct EntryName {
  std::string_view path;
  std::string_view stored;
};

enum class SkipReason {
  folderMissing,  // the entry asks for its folder and there is none
  fileMissing,    // the entry asks for an existing file and there is none
  neverReplace,   // the standing answer is never to replace
  declined,       // the answer to this entry's question was no
};

enum class ReplaceAnswer { yes, no, always, never };

enum class EntryFailure {
  archiveUnreadable,  // the entry's bytes could not be read: the rest is left alone
  fileUnwritable,     // the file could not be written or put in place
};

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;

  // The archive as a whole.
  virtual void cannotOpen(std::string_view archivePath) = 0;
  virtual void notAnArchive() = 0;
  // Damaged or incomplete: nothing was acted on.
  virtual void archiveDamaged(std::string_view archivePath) = 0;
  // The archive's description, up to any zero byte.
  virtual void description(std::string_view text) = 0;

  // The header and the entry table are sound and the entries are about to
  // be acted on; then the last of them was acted on. Told once each.
  virtual void archiveBegins(std::string_view /*archivePath*/) {}
  virtual void archiveEnds() {}

  // Entries.
  virtual void outsideGameFolder(const EntryName& entry, bool deletion) = 0;
  // The path leads into vived's own folder in the game folder; an observer
  // that does not tell the two apart takes it as a path outside.
  virtual void inOwnFolder(const EntryName& entry, bool deletion) {
    outsideGameFolder(entry, deletion);
  }
  // Windows reserves a name on the entry's path (a device there): refused on
  // every system alike.
  virtual void reservedName(const EntryName& entry, bool deletion) = 0;
  // Told before the file is removed, then with the outcome.
  virtual void deleting(const EntryName& entry) = 0;
  virtual void deleted(const EntryName&, bool /*removed*/) {}
  virtual void skipped(const EntryName& entry, SkipReason reason) = 0;
  // The file exists: is it replaced?
  virtual ReplaceAnswer replaceQuestion(const EntryName& entry) = 0;
  // The file is in place with the entry's bytes; replaced when it replaced
  // an existing one.
  virtual void written(const EntryName& entry, bool replaced) = 0;
  virtual void failed(const EntryName& entry, EntryFailure failure) = 0;
  // The file can be neither created nor replaced (no folder for it, a
  // folder or a read-only file in its place).
  virtual void cannotCreate(const EntryName& entry) = 0;
  // The user is to acknowledge what was just told before the install goes on.
  virtual void waitForAcknowledgement() = 0;
};

}  // namespace vived
