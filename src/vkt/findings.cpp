#include "vkt/findings.h"

#include <algorithm>
#include <map>

#include "archive/installer.h"
#include "common/letter_case.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "container/container.h"
#include "journal/journal.h"

namespace vived::vkt {
namespace {

// The key under which the file system finds the path: decoded as the
// installer decodes it, letters folded as names are found in any case.
std::string foldedKey(std::string_view path, const AddOnNames& names) {
  return letterCaseKey(names.onDisk(pathKey(path, false)));
}

// A ':' after a drive letter leads out; any other is a character Windows
// refuses in a name.
bool leadsOutOnlyByColon(std::string_view path) {
  if (path.find(':') == std::string_view::npos) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::string withoutColons(path);
  std::replace(withoutColons.begin(), withoutColons.end(), ':', '_');
  return isInsideGameFolder(withoutColons);
}

void findNameProblems(std::size_t index, std::string_view path, const AddOnNames& names,
                      std::vector<Finding>& found) {
  // A ':' is refused as a way out of the folder; it is told as the
  // character Windows cannot hold when nothing else leads out.
  if (!isInsideGameFolder(path) && !leadsOutOnlyByColon(path)) {
    found.push_back({FindingKind::outside, index, {}, {}});
  }
  if (isInJournalFolder(path)) {
    found.push_back({FindingKind::intoVivedFolder, index, {}, {}});
  } else if (namesJournalFolder(path)) {  // as a file: the install makes the folder first
    found.push_back({FindingKind::intoVivedFolder, index, {}, "itself"});
  }
  if (!path.empty() && isPathSeparator(path.back())) {
    found.push_back({FindingKind::noFileName, index, {}, {}});
  }
  for (const std::string_view component : PathComponents(path)) {
    if (isReservedWindowsComponent(component)) {
      found.push_back({FindingKind::reservedName, index, {}, std::string(component)});
    }
    // Measured as the file system is given the name.
    const std::size_t length = names.onDisk(component).size();
    if (length > kLongestWindowsComponent) {
      found.push_back({FindingKind::longComponent, index, {}, std::to_string(length)});
    }
  }
  std::string reported;
  for (char c : path) {
    if (isForbiddenInWindowsName(c) && reported.find(c) == std::string::npos) {
      reported.push_back(c);
      found.push_back({FindingKind::forbiddenCharacter, index, {}, std::string(1, c)});
    }
  }
  if (path.size() > kLongestWindowsPath) {
    found.push_back({FindingKind::longPath, index, {}, std::to_string(path.size())});
  }
}

void damageOfBlocks(const InspectedArchive& archive, std::vector<Finding>& found) {
  std::int64_t end = archive.dataStart;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    const ArchiveEntry& entry = archive.entries[i];
    if (!entry.isEnabled()) continue;
    if (entry.dataSize < 0) {
      // Where the later blocks lie is not known any more.
      found.push_back({FindingKind::negativeSize, i, {}, std::to_string(entry.dataSize)});
      return;
    }
    end += entry.dataSize;
    if (archive.size >= 0 && end > archive.size) {
      found.push_back({FindingKind::blockCutShort, i, {}, std::to_string(end - archive.size)});
    }
  }
}

}  // namespace

bool isDamage(FindingKind kind) {
  switch (kind) {
    case FindingKind::notArchive:
    case FindingKind::headerDamaged:
    case FindingKind::tableDamaged:
    case FindingKind::unreadable:
    case FindingKind::negativeSize:
    case FindingKind::blockCutShort:
      return true;
    default:
      return false;
  }
}

std::string pathKey(std::string_view path, bool foldCase) {
  return foldCase ? pathCaseKey(path) : joinedPath(path);
}

namespace {

// A file where an earlier entry made a folder, or a folder on the way to
// this file where an earlier entry wrote a file.
void findFileAndFolder(std::size_t index, const std::string& folded,
                       std::map<std::string, std::size_t>& files,
                       std::map<std::string, std::size_t>& folders, std::vector<Finding>& found) {
  if (const auto folder = folders.find(folded); folder != folders.end()) {
    found.push_back({FindingKind::fileAndFolder, index, folder->second, {}});
  }
  for (std::size_t slash = folded.find('/'); slash != std::string::npos;
       slash = folded.find('/', slash + 1)) {
    const std::string above = folded.substr(0, slash);
    if (const auto file = files.find(above); file != files.end()) {
      found.push_back({FindingKind::fileAndFolder, index, file->second, {}});
    }
    folders.emplace(above, index);
  }
  files.emplace(folded, index);
}

}  // namespace

std::vector<Finding> findPathProblems(const std::vector<ArchiveEntry>& entries,
                                      const AddOnNames& names) {
  std::vector<Finding> found;
  std::map<std::string, std::size_t> writtenExactly;
  std::map<std::string, std::size_t> writtenFolded;
  std::map<std::string, std::size_t> files;
  std::map<std::string, std::size_t> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (!entry.isEnabled()) continue;
    const std::string_view path = entryPath(entry);
    findNameProblems(i, path, names, found);
    if (entry.has(deleteFile)) continue;
    const std::string folded = foldedKey(path, names);
    const auto [exact, newExact] = writtenExactly.emplace(pathKey(path, false), i);
    const auto [sameFolded, newFolded] = writtenFolded.emplace(folded, i);
    if (!newExact) {
      found.push_back({FindingKind::duplicate, i, exact->second, {}});
    } else if (!newFolded) {
      found.push_back({FindingKind::caseCollision, i, sameFolded->second, {}});
    }
    findFileAndFolder(i, folded, files, folders, found);
  }
  return found;
}

std::vector<Finding> checkArchive(const InspectedArchive& archive, const AddOnNames& names) {
  std::vector<Finding> found;
  switch (archive.state) {
    case ArchiveState::notArchive:
      return {{FindingKind::notArchive, {}, {}, {}}};
    case ArchiveState::headerDamaged:
      return {{FindingKind::headerDamaged, {}, {}, {}}};
    case ArchiveState::tableDamaged:
      return {{FindingKind::tableDamaged, {}, {}, {}}};
    case ArchiveState::unreadable:
      if (archive.entries.empty()) return {{FindingKind::unreadable, {}, {}, {}}};
      found.push_back({FindingKind::unreadable, {}, {}, {}});
      break;
    case ArchiveState::dataCutShort:
      damageOfBlocks(archive, found);
      if (found.empty()) found.push_back({FindingKind::unreadable, {}, {}, {}});
      break;
    case ArchiveState::whole:
      break;
  }
  // vived cannot make its copy of a member whose name Windows reserves.
  const std::string_view member = getBaseName(archive.member);
  if (!member.empty() && hasReservedWindowsComponent(member)) {
    found.push_back({FindingKind::reservedName, {}, {}, std::string(member)});
  }
  std::vector<Finding> paths = findPathProblems(archive.entries, names);
  found.insert(found.end(), paths.begin(), paths.end());
  return found;
}

}  // namespace vived::vkt
