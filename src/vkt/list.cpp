// vkt list: the description and entry table of each archive in a file.
#include <algorithm>

#include "common/text.h"
#include "vkt/commands.h"
#include "vkt/messages.h"
#include "vkt/report.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

// Prints what a file's archives hold, in one of three forms: a table, bare paths, or JSON, which
// wins when both options are given. runList reads the command line, inspects the file once and
// walks its archives in the chosen form. On the way it gathers in one flag whether all of it was
// read whole, and statusOfListing turns that flag into the exit status. The table and the JSON
// share one test of whether an archive's entries can be shown.
constexpr std::string_view kCommand = "list";

// Entries can be known although the archive is damaged: data cut short leaves the table intact,
// and an unreadable archive counts if some entries were read before the failure.
bool tableWasRead(const InspectedArchive& archive) {
  return archive.state == ArchiveState::whole || archive.state == ArchiveState::dataCutShort ||
         (archive.state == ArchiveState::unreadable && !archive.entries.empty());
}

// Disabled entries and sizes of zero or less add nothing: enabled sizes 100 and -1 with a disabled
// 50 give 100.
std::int64_t dataBytes(const std::vector<ArchiveEntry>& entries) {
  std::int64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.isEnabled() && entry.dataSize > 0) total += entry.dataSize;
  }
  return total;
}

std::string enabledText(const ArchiveEntry& entry) {
  return entry.isEnabled() ? std::string(msg::kEnabledYes)
                           : formatText(msg::kEnabledNo, entry.enabled);
}

void printTable(const InspectedArchive& archive, const AddOnNames& names, std::ostream& out) {
  // Starts at the heading's own length, 5, so the column is never narrower than its title, then
  // grows to the longest flag text.
  std::size_t flagsWidth = std::string_view("flags").size();
  for (const ArchiveEntry& entry : archive.entries) {
    flagsWidth = std::max(flagsWidth, flagNames(entry.flags).size());
  }
  // A printf width given as an argument has to be an int, not a size_t.
  const int width = static_cast<int>(flagsWidth);
  out << formatText(msg::kListHeading, "size", "enabled", width, "flags", "path");
  for (const ArchiveEntry& entry : archive.entries) {
    out << formatText(msg::kListRow, entry.dataSize, enabledText(entry).c_str(), width,
                      flagNames(entry.flags).c_str(), shownPath(entry, names).c_str());
  }
  // The entry count includes disabled entries, while the byte total leaves them out.
  out << formatText(msg::kListTotals, asCount(archive.entries.size()),
                    static_cast<long long>(dataBytes(archive.entries)), names.codePage().number());
}

// Gives whether the archive was read whole.
bool printArchive(const InspectedArchive& archive, const AddOnNames& names, std::ostream& out,
                  std::ostream& err) {
  out << formatText(msg::kListArchive, AddOnNames::printableName(archive.label).c_str());
  if (archive.header.descriptionLength > 0 && tableWasRead(archive)) {
    const std::string description =
        names.printable(untilZeroByte(archive.header.description), true);
    out << formatText(msg::kListDescription, description.c_str());
  }
  if (tableWasRead(archive)) printTable(archive, names, out);
  if (archive.state == ArchiveState::whole) return true;
  // The entries that could be read are already on out; the first finding gives the reason on err,
  // with a general text when there is none.
  const std::vector<Finding> damage = checkArchive(archive);
  const std::string reason =
      damage.empty() ? msg::kUnreadable : findingMessage(damage.front(), archive, names);
  reportError(kCommand,
              formatText(msg::kListDamaged, AddOnNames::printableName(archive.label).c_str(),
                         reason.c_str()),
              err, kFailure);
  return false;
}

// Writes the flags and the enabled state both decoded and as raw numbers, so a consumer can see
// values that the names or the boolean do not tell apart.
void writeEntryJson(JsonWriter& json, const ArchiveEntry& entry, const AddOnNames& names) {
  json.beginObject();
  json.key("path").archiveText(entryPath(entry), names);
  json.key("size").number(entry.dataSize);
  json.key("flags");
  writeFlagNamesJson(json, entry.flags);
  json.key("flagBits").number(entry.flags);
  json.key("enabled").boolean(entry.isEnabled());
  json.key("enabledByte").number(entry.enabled);
  json.endObject();
}

void writeArchiveJson(JsonWriter& json, const InspectedArchive& archive, const AddOnNames& names) {
  json.beginObject();
  json.key("name").text(archive.label);
  if (!archive.member.empty()) json.key("member").text(archive.member);
  json.key("state").text(stateName(archive.state));
  // Without a readable table these keys are left out altogether, so a missing "entries" differs
  // from the empty array of a whole archive with no entries.
  if (tableWasRead(archive)) {
    json.key("description").archiveText(untilZeroByte(archive.header.description), names);
    json.key("entries").beginArray();
    for (const ArchiveEntry& entry : archive.entries) writeEntryJson(json, entry, names);
    json.endArray();
    json.key("dataBytes").number(dataBytes(archive.entries));
  }
  json.endObject();
}

// 2 when something could not be read; 1 for a container without archives.
int statusOfListing(const InspectedFile& file, bool whole) {
  // Damage is tested first, so it outranks the milder status for a file without archives.
  if (!whole) return kFailure;
  return holdsNoArchive(file) ? kWarnings : kSuccess;
}

}  // namespace

int runList(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line = parseCommandLine(
      kCommand, msg::kListUsage, arguments,
      {{"json", 0, false, false}, {"names", 0, false, false}, {"code-page", 0, true, false}}, out,
      err);
  // No parsed line means the command is over already, and line.status holds its result.
  if (!line.parsed) return line.status;
  if (line.parsed->operands.size() != 1) return reportBadUsage(kCommand, msg::kOneFile, err);
  const std::string& path = line.parsed->operands.front();
  const std::optional<AddOnNames> asked = namesAsAsked(kCommand, *line.parsed, err);
  if (!asked) return kBadUsage;
  const AddOnNames& names = *asked;
  const InspectedFile file = inspectFile(path, names);
  if (!reportFileState(kCommand, path, file, err)) return kFailure;
  // False from the start if the file itself was not fully read, even when each archive found in it
  // is whole.
  bool whole = file.state == FileState::read;
  if (line.parsed->has("json")) {
    JsonWriter json;
    json.beginObject();
    writeFileJson(json, path, file);
    json.key("codePage").number(names.codePage().number());
    json.key("archives").beginArray();
    for (const InspectedArchive& archive : file.archives) {
      writeArchiveJson(json, archive, names);
      whole = whole && archive.state == ArchiveState::whole;
    }
    json.endArray().endObject();
    // The document is built in memory and written in one go after the last archive.
    out << json.str() << '\n';
    return statusOfListing(file, whole);
  }
  if (line.parsed->has("names")) {
    for (const InspectedArchive& archive : file.archives) {
      for (const ArchiveEntry& entry : archive.entries) {
        out << formatText(msg::kListName, shownPath(entry, names).c_str());
      }
      whole = whole && archive.state == ArchiveState::whole;
    }
    return statusOfListing(file, whole);
  }
  if (holdsNoArchive(file)) out << formatText(msg::kNoArchives, escapeControlBytes(path).c_str());
  for (std::size_t i = 0; i < file.archives.size(); ++i) {
    if (i > 0) out << '\n';
    // printArchive stands to the left of && so that it runs for each archive; with whole first,
    // one damaged archive would keep the later ones from being printed.
    whole = printArchive(file.archives[i], names, out, err) && whole;
  }
  return statusOfListing(file, whole);
}

}  // namespace vived::vkt
