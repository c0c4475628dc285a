/*
 * Turns what was found in an archive or container into the words the commands show. Flags, states
 * and findings have short fixed names, and findings and file errors also have full sentences built
 * from the message texts. The names object chosen at the start, from an option or from the working
 * folder's settings, is passed along so that stored paths are decoded in one way throughout. Text
 * output escapes control bytes in file paths, while JSON gets the path as it is.
 */
#include "vkt/report.h"

#include <minizip/unzip.h>

#include <optional>

#include "common/text.h"
#include "encoding/code_page.h"
#include "game/facts.h"
#include "vkt/command.h"
#include "vkt/messages.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// The order here is the order in which flags appear in both text and JSON.
constexpr FlagName kFlagNames[] = {
    {requireFile, "requireFile"},
    {requireFolder, "requireFolder"},
    {deleteFile, "deleteFile"},
};

// Must cover the same flags as the table above. A flag missing here would be shown by name and
// again in hexadecimal; one missing from the table would not be shown at all.
constexpr std::uint32_t kKnownFlags = requireFile | requireFolder | deleteFile;

// Control characters are written as a code, so a tab gives \x09, and others in quotes, so a
// question mark gives '?'. The cast comes first because char may be signed, and a byte such as E9
// would then be negative and pass as a control character.
std::string shownCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 ? formatText("\\x%02X", byte) : formatText("'%c'", c);
}

// A name of an entry is decoded from the archive's code page; a member's
// name is decoded already.
std::string reservedNameText(const Finding& finding, const AddOnNames& names) {
  const std::string name =
      finding.entry ? names.printable(finding.detail) : AddOnNames::printableName(finding.detail);
  // The test for empty is needed because back() on an empty string is undefined. The last byte
  // decides the message: a name ending in a dot or space gets its own, and otherwise the name
  // counts as reserved.
  const char last = finding.detail.empty() ? '\0' : finding.detail.back();
  return formatText(last == ' ' || last == '.' ? msg::kEndsInDotOrSpace : msg::kReservedName,
                    name.c_str());
}

}  // namespace

// Joins the names with plus signs, as in requireFile+deleteFile. Unknown bits follow together as
// one hexadecimal number, and no bits at all give a text of their own instead of an empty string.
std::string flagNames(std::uint32_t flags) {
  std::string names;
  for (const FlagName& flag : kFlagNames) {
    if ((flags & flag.bit) == 0) continue;
    if (!names.empty()) names += '+';
    names += flag.name;
  }
  if ((flags & ~kKnownFlags) != 0) {
    if (!names.empty()) names += '+';
    names += formatText("0x%X", flags & ~kKnownFlags);
  }
  return names.empty() ? msg::kNoFlags : names;
}

// Writes an array of the known names only; zero flags give an empty array.
void writeFlagNamesJson(JsonWriter& json, std::uint32_t flags) {
  json.beginArray();
  for (const FlagName& flag : kFlagNames) {
    if ((flags & flag.bit) != 0) json.text(flag.name);
  }
  json.endArray();
}

const char* stateName(ArchiveState state) {
  switch (state) {
    case ArchiveState::whole:
      return "whole";
    case ArchiveState::notArchive:
      return "not-archive";
    case ArchiveState::headerDamaged:
      return "header-damaged";
    case ArchiveState::tableDamaged:
      return "table-damaged";
    case ArchiveState::dataCutShort:
      return "data-cut-short";
    case ArchiveState::unreadable:
      return "unreadable";
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new state is not handled.
  return "unreadable";
}

// Short names for use in output, spelled like the enumerators with hyphens, except that
// longComponent gives long-name.
const char* findingName(FindingKind kind) {
  switch (kind) {
    case FindingKind::notArchive:
      return "not-archive";
    case FindingKind::headerDamaged:
      return "header-damaged";
    case FindingKind::tableDamaged:
      return "table-damaged";
    case FindingKind::unreadable:
      return "unreadable";
    case FindingKind::negativeSize:
      return "negative-size";
    case FindingKind::blockCutShort:
      return "block-cut-short";
    case FindingKind::outside:
      return "outside";
    case FindingKind::intoVivedFolder:
      return "into-vived-folder";
    case FindingKind::reservedName:
      return "reserved-name";
    case FindingKind::forbiddenCharacter:
      return "forbidden-character";
    case FindingKind::longComponent:
      return "long-name";
    case FindingKind::longPath:
      return "long-path";
    case FindingKind::caseCollision:
      return "case-collision";
    case FindingKind::duplicate:
      return "duplicate";
    case FindingKind::fileAndFolder:
      return "file-and-folder";
    case FindingKind::noFileName:
      return "no-file-name";
  }
  return "unreadable";
}

std::string shownPath(const ArchiveEntry& entry, const AddOnNames& names) {
  return names.printable(entryPath(entry));
}

// Returns 0 for whatever cannot be used. Checking for digits first refuses "-1" and " 1252", which
// stoul would accept, and five digits at most keep the number below 100000, so the conversion
// cannot overflow.
unsigned parseCodePageNumber(const std::string& value) {
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const auto number = static_cast<unsigned>(std::stoul(value));
  return isSupportedCodePage(number) ? number : 0;
}

// An explicit option wins over the settings of the working folder. An empty result means that the
// error is already written, so the caller has only to stop.
std::optional<AddOnNames> namesAsAsked(std::string_view command, const ParsedArguments& parsed,
                                       std::ostream& err) {
  const std::optional<std::string> given = parsed.value("code-page");
  if (!given) return namesOfWorkingFolder();
  const unsigned number = parseCodePageNumber(*given);
  if (number == 0) {
    reportBadUsage(command, formatText(msg::kBadCodePage, escapeControlBytes(*given).c_str()), err);
    return std::nullopt;
  }
  return AddOnNames(number);
}

AddOnNames namesOfWorkingFolder() {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  return addOnNamesIn(*files);
}

// The three kinds that compare two entries need finding.other to be set to a valid index into the
// archive's entries. Entries are numbered from 1 in the text, so index 0 is shown as 1.
std::string findingMessage(const Finding& finding, const InspectedArchive& archive,
                           const AddOnNames& names) {
  const char* detail = finding.detail.c_str();
  switch (finding.kind) {
    case FindingKind::notArchive:
      return msg::kNotArchive;
    case FindingKind::headerDamaged:
      return msg::kHeaderDamaged;
    case FindingKind::tableDamaged:
      return msg::kTableDamaged;
    case FindingKind::unreadable:
      return msg::kUnreadable;
    case FindingKind::negativeSize:
      return formatText(msg::kNegativeSize, detail);
    case FindingKind::blockCutShort:
      return formatText(msg::kBlockCutShort, detail);
    case FindingKind::outside:
      return msg::kOutside;
    case FindingKind::intoVivedFolder:
      // The detail tells two cases apart: empty for a path that leads into the folder, filled for
      // one that is the folder itself.
      return finding.detail.empty() ? msg::kIntoVivedFolder : msg::kIsVivedFolder;
    case FindingKind::reservedName:
      return reservedNameText(finding, names);
    case FindingKind::forbiddenCharacter:
      // at(0) throws if the detail is empty, so this kind must come with its character.
      return formatText(msg::kForbiddenCharacter, shownCharacter(finding.detail.at(0)).c_str());
    case FindingKind::longComponent:
      return formatText(msg::kLongComponent, detail);
    case FindingKind::longPath:
      return formatText(msg::kLongPath, detail);
    case FindingKind::caseCollision:
      return formatText(msg::kCaseCollision, asCount(*finding.other + 1),
                        shownPath(archive.entries[*finding.other], names).c_str());
    case FindingKind::duplicate:
      return formatText(msg::kDuplicate, asCount(*finding.other + 1),
                        shownPath(archive.entries[*finding.other], names).c_str());
    case FindingKind::fileAndFolder:
      return formatText(msg::kFileAndFolder, asCount(*finding.other + 1),
                        shownPath(archive.entries[*finding.other], names).c_str());
    case FindingKind::noFileName:
      return msg::kNoFileName;
  }
  return {};
}

// Returns whether there is something to go on with. A damaged container is reported and still
// returns true, so a caller must not take true to mean that no error was written.
bool reportFileState(std::string_view command, const std::string& path, const InspectedFile& file,
                     std::ostream& err) {
  const std::string shown = escapeControlBytes(path);
  switch (file.state) {
    case FileState::read:
      return true;
    case FileState::cannotOpen:
      reportError(command,
                  file.reason.empty()
                      ? formatText(msg::kCannotOpen, shown.c_str())
                      : formatText(msg::kCannotOpenBecause, shown.c_str(), file.reason.c_str()),
                  err, kFailure);
      return false;
    case FileState::notRecognised:
      reportError(command, formatText(msg::kNotRecognised, shown.c_str()), err, kFailure);
      return false;
    case FileState::containerDamaged:
      reportError(command,
                  formatText(msg::kContainerDamaged, shown.c_str(), zipProblemText(file.zipError)),
                  err, kFailure);
      return true;
  }
  return false;
}

// Adds keys to an object the caller has opened and will close. The two container keys appear only
// when it is damaged.
void writeFileJson(JsonWriter& json, const std::string& path, const InspectedFile& file) {
  json.key("file").text(path);
  json.key("kind").text(file.kind == FileKind::container ? "container" : "archive");
  if (file.state == FileState::containerDamaged) {
    json.key("containerError").number(file.zipError);
    json.key("containerProblem").text(zipProblemText(file.zipError));
  }
}

std::string cannotOpenText(platform::FileSystem& files, const std::string& path) {
  const std::string shown = escapeControlBytes(path);
  platform::Status why;
  // Opens the file again just to learn the reason. If that now succeeds, or fails without a
  // reason, the shorter message is used.
  if (files.openForReading(path, &why) || why.reason.empty()) {
    return formatText(msg::kCannotOpen, shown.c_str());
  }
  return formatText(msg::kCannotOpenBecause, shown.c_str(), why.reason.c_str());
}

// Expects a minizip error code. The default takes in every other value, even the one for success,
// so call it only after a failure.
const char* zipProblemText(int code) {
  switch (code) {
    case UNZ_ERRNO:
      return msg::kZipUnreadable;
    case UNZ_CRCERROR:
      return msg::kZipMemberCrc;
    default:
      return msg::kZipDirectoryUnreadable;
  }
}

}  // namespace vived::vkt
