// The journal's own folder, refused when it could lead out of the game folder.
#include <string>

#include "common/text.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/messages.h"
#include "platform/journal_fs.h"

namespace vived::journal {
namespace {

namespace msg = journal_messages;

// A folder that is missing is made when needed, and anything but a folder
// there makes that fail in its turn; a link could lead anywhere.
std::optional<std::string> folderProblem(const std::string& folder) {
  if (platform::isLink(folder)) return formatText(msg::kLinkedFolder, folder.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> journalFolderProblem() {
  for (const std::string folder : {kFolder, kBackupFolder}) {
    if (auto problem = folderProblem(folder)) return problem;
  }
  return backupFileProblem(kDatabase);
}

std::optional<std::string> backupFolderProblem(std::int64_t installation) {
  if (auto problem = journalFolderProblem()) return problem;
  return folderProblem(std::string(kBackupFolder) + "/" + std::to_string(installation));
}

std::optional<std::string> backupFileProblem(const std::string& path) {
  const platform::EntryKind kind = platform::entryKind(path);
  if (kind == platform::EntryKind::missing) return std::nullopt;
  if (kind != platform::EntryKind::file || platform::isLink(path)) {
    return formatText(msg::kNotPlainFile, path.c_str());
  }
  return std::nullopt;
}

std::optional<std::string> linkBackupProblem(const std::string& path, const std::string& text) {
  if (platform::entryKind(path) == platform::EntryKind::missing) return std::nullopt;
  // Its text is compared, never followed: a backup that was replaced by
  // another link, or by a file, is refused as any unsafe backup is.
  if (platform::readLink(path) != text) return formatText(msg::kNotRecordedLink, path.c_str());
  return std::nullopt;
}

std::optional<std::string> changeBackupProblem(const Journal::Change& change,
                                               const std::string& path) {
  return change.link ? linkBackupProblem(path, *change.link) : backupFileProblem(path);
}

}  // namespace vived::journal
