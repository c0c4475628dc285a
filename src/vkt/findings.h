// What vkt check finds in an archive, decided apart from how it is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "encoding/add_on_names.h"
#include "vkt/archives.h"

namespace vived::vkt {

enum class FindingKind {
  // Damage: the installer would act on no entry of the archive.
  notArchive,
  headerDamaged,
  tableDamaged,
  unreadable,
  negativeSize,   // an entry's data size is below zero
  blockCutShort,  // an entry's block ends past the end of the archive
  // Warnings, for enabled entries only (the installer ignores the others).
  outside,             // the path could reach outside the game folder
  intoVivedFolder,     // the path leads into the game folder's .vived folder
  reservedName,        // a device name, or a trailing dot or space
  forbiddenCharacter,  // < > : " | ? * or a control byte
  longComponent,       // a name of more than 255 bytes
  longPath,            // a path of more than 259 bytes
  caseCollision,       // one file on Windows with an earlier entry's
  duplicate,           // an earlier entry writes the same path
  fileAndFolder,       // a name that an earlier entry makes a file and this one a folder, or
                       // the other way round
  noFileName,          // the path ends in a separator
};

struct Finding {
  FindingKind kind;
  std::optional<std::size_t> entry;  // index into the entry table, when about one entry
  std::optional<std::size_t> other;  // the earlier entry, for caseCollision, duplicate and
                                     // fileAndFolder
  std::string detail;                // the reserved name, the character, or the length in bytes
};

bool isDamage(FindingKind kind);

// The findings about the paths of the entries, in table order.
// Names are decoded by names, as the installer decodes them.
std::vector<Finding> findPathProblems(const std::vector<ArchiveEntry>& entries,
                                      const AddOnNames& names = defaultAddOnNames());

// Damage first, then the path findings of an archive whose table was read.
std::vector<Finding> checkArchive(const InspectedArchive& archive,
                                  const AddOnNames& names = defaultAddOnNames());

// A path's key for comparing it with others: its components joined by '/',
// without empty and "." components; with foldCase, in the letter-case key
// (common/paths.h), for a path in UTF-8.
std::string pathKey(std::string_view path, bool foldCase);

}  // namespace vived::vkt
