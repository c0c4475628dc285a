/*
 * Turns each decision of an installation into a console message, and turns key presses into
 * answers. It keeps no record of earlier events: the installer calls it in the order of the
 * entries and itself remembers a standing answer. Names from the archive are made printable
 * through names_, while the archive's own path goes through a static function of AddOnNames. Both
 * the replace question and the acknowledgement hold up the installation until a key is read.
 */
#include "archive/install_reporter.h"

#include <string>

#include "archive/messages.h"
#include "common/text.h"

namespace vived {
namespace {

namespace msg = archive_messages;

}  // namespace

void InstallReporter::cannotOpen(std::string_view archivePath) {
  // The temporary string lives until print() returns, which is long enough for the pointer taken
  // from it.
  console_.print(msg::kCannotOpen, AddOnNames::printableName(archivePath).c_str());
}

void InstallReporter::notAnArchive() {
  console_.print(msg::kNotArchive);
}

void InstallReporter::archiveDamaged(std::string_view archivePath) {
  console_.print(msg::kDamaged, AddOnNames::printableName(archivePath).c_str());
}

// The installer calls this only for a description length above zero, with the text already cut at
// its first zero byte.
void InstallReporter::description(std::string_view text) {
  console_.print(msg::kDescription, names_.printable(text, true).c_str());
}

void InstallReporter::outsideGameFolder(const EntryName& entry, bool deletion) {
  console_.print(deletion ? msg::kOutsideDelete : msg::kOutsideWrite, shown(entry.path).c_str());
}

void InstallReporter::inOwnFolder(const EntryName& entry, bool deletion) {
  console_.print(deletion ? msg::kOwnFolderDelete : msg::kOwnFolderWrite,
                 shown(entry.path).c_str());
}

void InstallReporter::reservedName(const EntryName& entry, bool deletion) {
  console_.print(deletion ? msg::kReservedDelete : msg::kReservedWrite, shown(entry.path).c_str());
}

void InstallReporter::deleting(const EntryName& entry) {
  console_.print(msg::kDeleting, shown(entry.path).c_str());
}

// An entry that requires both its folder and its file can be told twice, first for the folder and
// then for the file.
void InstallReporter::skipped(const EntryName& entry, SkipReason reason) {
  switch (reason) {
    case SkipReason::folderMissing:
      console_.print(msg::kFolderMissing, shown(entry.path).c_str());
      break;
    case SkipReason::fileMissing:
      console_.print(msg::kFileMissing, shown(entry.path).c_str());
      break;
    case SkipReason::neverReplace:
      console_.print(msg::kSkipping, shown(entry.path).c_str());
      break;
    case SkipReason::declined:
      break;  // the answer on the line above says it
  }
}

// The key is compared as one byte; any other key replaces.
ReplaceAnswer InstallReporter::replaceQuestion(const EntryName& entry) {
  console_.print(msg::kReplacePrompt, shown(entry.path).c_str());
  const int key = console_.readKey();
  // Printed before the key is looked at, so it follows every answer.
  console_.print(msg::kAfterAnswer);
  // Only the low byte counts: 0x16E is taken as 0x6E, the letter n.
  switch (static_cast<char>(key)) {
    case 'n':
    case 'N':
      return ReplaceAnswer::no;
    case 'a':
    case 'A':
      // The installer keeps this answer and the one below for its remaining entries, so the
      // question is not asked again.
      return ReplaceAnswer::always;
    case 'v':
    case 'V':
      return ReplaceAnswer::never;
    default:
      return ReplaceAnswer::yes;
  }
}

// New files and replacements get the same text, so the second argument is unused.
void InstallReporter::written(const EntryName& entry, bool) {
  console_.print(msg::kExtracting, shown(entry.path).c_str());
}

// After an unreadable archive the installer stops; after an unwritable file it goes on with the
// next entry.
void InstallReporter::failed(const EntryName& entry, EntryFailure failure) {
  console_.print(failure == EntryFailure::archiveUnreadable ? msg::kReadFailed : msg::kWriteFailed,
                 shown(entry.path).c_str());
}

// Shows the stored name, with its leading byte, where the other messages show the path without it.
void InstallReporter::cannotCreate(const EntryName& entry) {
  console_.print(msg::kCannotCreate, shown(entry.stored).c_str());
}

void InstallReporter::waitForAcknowledgement() {
  console_.print(msg::kPressToContinue);
  // Any key will do; its value is dropped.
  console_.readKey();
}

}  // namespace vived
