/*
 * Answers a path to an add-on with its path relative to the game folder, or with an error code. A
 * source that already lies in the game folder is answered where it is; another is checked by its
 * name, opened, checked by its first bytes and copied into the upload folder. The copy takes the
 * first numbered name that is free, unless an earlier one already holds the same bytes. One open
 * source file serves all these steps, so it is rewound before each compare and each copy.
 */
#include "window/addon_copy.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/game_paths.h"
#include "common/paths.h"
#include "common/windows_names.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "window/addon_catalog.h"
#include "window/messages.h"

namespace vived::window {
namespace {

namespace msg = messages;
namespace fs = std::filesystem;

// Enough to find a free name among copies handed again and again.
constexpr int kMostNumberedNames = 99;
// Two buffers of this size are all a compare holds, so large files are never in memory whole.
constexpr std::size_t kCompareBlock = 64 * 1024;

// source relative to the game folder, when it lies inside it.
std::optional<std::string> pathInGameFolder(const std::string& source) {
  std::error_code error;
  const std::string here = platform::gameFolderInUse().fullName();
  if (here.empty()) return std::nullopt;
  // Both paths are made canonical, links and ".." resolved, since the comparison below goes by
  // names alone.
  const fs::path folder = fs::weakly_canonical(platform::pathFromBytes(here), error);
  if (error) return std::nullopt;
  const fs::path file = fs::weakly_canonical(platform::pathFromBytes(source), error);
  if (error) return std::nullopt;
  const fs::path relative = file.lexically_relative(folder);
  // A file outside gives a path that climbs: /games/a.vkt seen from /games/play is ../a.vkt. Paths
  // with different roots give an empty one.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return platform::pathBytes(relative);
}

// Reads both files from where they stand, so the caller must have them at their start.
bool sameBytes(platform::ReadableFile& one, platform::ReadableFile& other) {
  if (one.size() != other.size()) return false;
  std::string a(kCompareBlock, '\0');
  std::string b(kCompareBlock, '\0');
  for (;;) {
    const std::int64_t n = one.read(a.data(), a.size());
    // A short or failed read of either file counts as a difference; that costs one more numbered
    // copy, not a wrong match.
    if (n < 0 || other.read(b.data(), static_cast<std::size_t>(std::max<std::int64_t>(n, 0))) != n)
      return false;
    if (n == 0) return true;
    if (a.compare(0, static_cast<std::size_t>(n), b, 0, static_cast<std::size_t>(n)) != 0)
      return false;
  }
}

bool startsAsAnAddOn(platform::ReadableFile& file) {
  char start[3] = {};
  const std::int64_t n = file.read(start, sizeof start);
  // Only the bytes read are looked at, so a file shorter than three bytes can still match "PK" but
  // not "VKT".
  const std::string_view magic(start, n > 0 ? static_cast<std::size_t>(n) : 0);
  return file.seekTo(0) && (magic.starts_with("VKT") || magic.starts_with("PK"));
}

enum class CopyOutcome { copied, taken, failed };

CopyOutcome copyInto(platform::FileSystem& files, platform::ReadableFile& source,
                     const std::string& target) {
  if (!source.seekTo(0)) return CopyOutcome::failed;
  // The bytes go to a staged file first; target gets them only at the commit.
  const std::unique_ptr<platform::StagedFile> staged = files.stage(target, true);
  if (!staged) return CopyOutcome::failed;
  if (staged->copyFrom(source, source.size()) != platform::CopyResult::copied ||
      !staged->finish()) {
    staged->discard();
    return CopyOutcome::failed;
  }
  // Never over a file that came meanwhile.
  if (files.entryKind(target) != platform::EntryKind::missing) {
    staged->discard();
    return CopyOutcome::taken;
  }
  switch (staged->commit()) {
    case platform::CommitResult::committed:
      return CopyOutcome::copied;
    // Reported as taken, not failed, so that the caller goes on to the next number.
    case platform::CommitResult::targetRefused:
      return CopyOutcome::taken;
    case platform::CommitResult::failed:
      break;
  }
  return CopyOutcome::failed;
}

}  // namespace

bool isAcceptableUploadName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  if (std::any_of(name.begin(), name.end(), isPathSeparator)) return false;
  return checkRelativePath(name) == PathCheck::ok && isAddOnFileName(name);
}

std::string numberedName(const std::string& name, int attempt) {
  if (attempt <= 1) return name;
  // The number goes before the last dot: "a.b.vkt" at attempt 2 gives "a.b (2).vkt"; without a dot
  // it goes at the end.
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == std::string::npos ? name.size() : dot;
  return name.substr(0, stem) + " (" + std::to_string(attempt) + ")" + name.substr(stem);
}

BroughtAddOn bringIntoGameFolder(platform::FileSystem& files, const std::string& source) {
  if (const std::optional<std::string> inside = pathInGameFolder(source)) {
    if (isInJournalFolder(*inside)) return {"", msg::kBadName};
    return {*inside};
  }
  const std::string name = platform::pathBytes(platform::pathFromBytes(source).filename());
  if (!isAcceptableUploadName(name)) return {"", msg::kBadName};
  const std::unique_ptr<platform::ReadableFile> file = files.openRegularFile(source);
  if (!file) return {"", msg::kCannotOpen};
  if (!startsAsAnAddOn(*file)) return {"", msg::kNotRecognised};
  if (!files.isEnterableFolder(kUploadFolder)) files.makeFolder(kUploadFolder);
  for (int attempt = 1; attempt <= kMostNumberedNames; ++attempt) {
    const std::string candidate = numberedName(name, attempt);
    const std::string target = std::string(kUploadFolder) + "/" + candidate;
    // The number makes the name longer, so the rules are checked again for each candidate.
    if (!isAcceptableUploadName(candidate)) break;
    if (files.entryKind(target) != platform::EntryKind::missing) {
      const std::unique_ptr<platform::ReadableFile> there = files.openRegularFile(target);
      // The same file brought twice is answered with its first copy.
      if (there && file->seekTo(0) && sameBytes(*file, *there)) return {target};
      continue;
    }
    switch (copyInto(files, *file, target)) {
      case CopyOutcome::copied:
        return {target};
      case CopyOutcome::taken:
        continue;
      case CopyOutcome::failed:
        return {"", msg::kCannotWrite};
    }
  }
  return {"", msg::kExists};
}

}  // namespace vived::window
