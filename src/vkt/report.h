// The texts that list and check share: names of states, flags and findings,
// and the file-level errors.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "encoding/add_on_names.h"
#include "vkt/archives.h"
#include "vkt/findings.h"
#include "vkt/json.h"
#include "vkt/options.h"

namespace vived::vkt {

// "requireFile+requireFolder", "deleteFile", "-" for none; other bits as hex.
std::string flagNames(std::uint32_t flags);
void writeFlagNamesJson(JsonWriter& json, std::uint32_t flags);

// "whole", "not-archive", "header-damaged", "table-damaged", "data-cut-short",
// "unreadable".
const char* stateName(ArchiveState state);

// "not-archive", ..., "case-collision", "duplicate".
const char* findingName(FindingKind kind);
// The finding as a sentence, entries named by their 1-based number and path.
std::string findingMessage(const Finding& finding, const InspectedArchive& archive,
                           const AddOnNames& names = defaultAddOnNames());

// A count as the messages print it ("%llu", which every C library knows).
inline unsigned long long asCount(std::size_t count) {
  return count;
}

// An entry's path as printed on a terminal: decoded from the add-ons' code
// page, control characters escaped.
std::string shownPath(const ArchiveEntry& entry, const AddOnNames& names = defaultAddOnNames());

// The add-ons' code page as an install in the working folder decodes it: the
// game folder's setting, else 1252.
AddOnNames namesOfWorkingFolder();

// The number of a code page that names can be decoded from and stored in;
// 0 for any other value.
unsigned parseCodePageNumber(const std::string& value);

// The names of --code-page N when given, else those of the working folder;
// none, told as a bad usage, for a code page that is not known.
std::optional<AddOnNames> namesAsAsked(std::string_view command, const ParsedArguments& parsed,
                                       std::ostream& err);

// Reports a file that could not be read as a whole on err; gives true when
// the file's archives can be reported (also those of a container whose walk
// broke off).
bool reportFileState(std::string_view command, const std::string& path, const InspectedFile& file,
                     std::ostream& err);

// A ZIP container read whole that holds no VKT archive.
inline bool holdsNoArchive(const InspectedFile& file) {
  return file.archives.empty() && file.kind == FileKind::container && file.state == FileState::read;
}

// "cannot open PATH: REASON", the reason as the system gives it when path
// is opened through files.
std::string cannotOpenText(platform::FileSystem& files, const std::string& path);

// What a minizip result code means for a container, in a few words.
const char* zipProblemText(int code);

// The JSON members that name the file and its kind.
void writeFileJson(JsonWriter& json, const std::string& path, const InspectedFile& file);

}  // namespace vived::vkt
