// The journal's own folder, refused when it could lead out of the game folder.
#include <string>

#include "common/text.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/messages.h"
#include "platform/file_system.h"

namespace vived::journal {
namespace {

namespace msg = journal_messages;

// A folder that is missing is made when needed, and anything but a folder
// there makes that fail in its turn; a link could lead anywhere.
std::optional<std::string> folderProblem(platform::FileSystem& files, const std::string& folder) {
  if (files.isLink(folder)) return formatText(msg::kLinkedFolder, folder.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> journalFolderProblem(platform::FileSystem& files) {
  for (const std::string folder : {kFolder, kBackupFolder}) {
    if (auto problem = folderProblem(files, folder)) return problem;
  }
  return backupFileProblem(files, kDatabase);
}

std::optional<std::string> backupFolderProblem(platform::FileSystem& files,
                                               std::int64_t installation) {
  if (auto problem = journalFolderProblem(files)) return problem;
  return folderProblem(files, std::string(kBackupFolder) + "/" + std::to_string(installation));
}

std::optional<std::string> backupFileProblem(platform::FileSystem& files, const std::string& path) {
  const platform::EntryKind kind = files.entryKind(path);
  if (kind == platform::EntryKind::missing) return std::nullopt;
  if (kind != platform::EntryKind::file || files.isLink(path)) {
    return formatText(msg::kNotPlainFile, path.c_str());
  }
  return std::nullopt;
}

std::optional<std::string> linkBackupProblem(platform::FileSystem& files, const std::string& path,
                                             const std::string& text) {
  if (files.entryKind(path) == platform::EntryKind::missing) return std::nullopt;
  // Its text is compared, never followed: a backup that was replaced by
  // another link, or by a file, is refused as any unsafe backup is.
  if (files.readLink(path) != text) return formatText(msg::kNotRecordedLink, path.c_str());
  return std::nullopt;
}

std::optional<std::string> changeBackupProblem(platform::FileSystem& files,
                                               const Journal::Change& change,
                                               const std::string& path) {
  return change.link ? linkBackupProblem(files, path, *change.link)
                     : backupFileProblem(files, path);
}

}  // namespace vived::journal
