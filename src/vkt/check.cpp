// vkt check: damage and paths that do not install the same everywhere.
#include <algorithm>

#include "common/text.h"
#include "vkt/commands.h"
#include "vkt/messages.h"
#include "vkt/report.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "check";

// Takes the worst finding: none gives kSuccess, and a single damage outweighs any number of
// warnings. This relies on the order kSuccess < kWarnings < kFailure, which are the exit statuses
// 0, 1 and 2.
int statusOf(const std::vector<Finding>& findings) {
  int status = kSuccess;
  for (const Finding& finding : findings) {
    status = std::max(status, isDamage(finding.kind) ? kFailure : kWarnings);
  }
  return status;
}

const char* statusName(int status) {
  switch (status) {
    case kSuccess:
      return "clean";
    case kWarnings:
      return "warnings";
    default:
      return "damaged";
  }
}

const char* severityOf(const Finding& finding) {
  return isDamage(finding.kind) ? msg::kSeverityDamage : msg::kSeverityWarning;
}

// Prints a line for each finding and then one closing line chosen by statusOf. The label is made
// printable once, up front, and used in all of them.
void printFindings(const InspectedArchive& archive, const std::vector<Finding>& findings,
                   const AddOnNames& names, std::ostream& out) {
  const std::string label = AddOnNames::printableName(archive.label);
  for (const Finding& finding : findings) {
    const std::string message = findingMessage(finding, archive, names);
    // Findings about the archive as a whole carry no entry. Entries are counted from 0 in the
    // finding and from 1 in the output, so index 1 is printed as entry 2.
    if (finding.entry) {
      out << formatText(msg::kFindingOfEntry, label.c_str(), asCount(*finding.entry + 1),
                        shownPath(archive.entries[*finding.entry], names).c_str(),
                        severityOf(finding), message.c_str());
    } else {
      out << formatText(msg::kFindingOfArchive, label.c_str(), severityOf(finding),
                        message.c_str());
    }
  }
  switch (statusOf(findings)) {
    case kSuccess:
      out << formatText(msg::kCheckClean, label.c_str(), asCount(archive.entries.size()),
                        names.codePage().number());
      break;
    case kWarnings:
      // No finding is damage in this case, so findings.size() is the number of warnings. Only the
      // word for warnings changes with the count.
      out << (findings.size() == 1
                  ? formatText(msg::kCheckOneWarning, label.c_str(),
                               asCount(archive.entries.size()), names.codePage().number())
                  : formatText(msg::kCheckWarnings, label.c_str(), asCount(findings.size()),
                               asCount(archive.entries.size()), names.codePage().number()));
      break;
    default:
      out << formatText(msg::kCheckDamaged, label.c_str());
  }
}

// The keys for entry and other are left out when the finding has none, so a program reading the
// JSON must allow for their absence. Numbers are counted from 1, as in the text output.
void writeFindingJson(JsonWriter& json, const Finding& finding, const InspectedArchive& archive,
                      const AddOnNames& names) {
  json.beginObject();
  json.key("kind").text(findingName(finding.kind));
  json.key("severity").text(severityOf(finding));
  if (finding.entry) {
    json.key("entry").number(static_cast<std::int64_t>(*finding.entry + 1));
    // A stored path is bytes in the archive's code page, so names goes along to decode it.
    json.key("path").archiveText(entryPath(archive.entries[*finding.entry]), names);
  }
  if (finding.other) {
    json.key("other").number(static_cast<std::int64_t>(*finding.other + 1));
    json.key("otherPath").archiveText(entryPath(archive.entries[*finding.other]), names);
  }
  json.key("message").text(findingMessage(finding, archive, names));
  json.endObject();
}

// The name is written as it stands in label, not through printableName as in the text output. The
// member key appears only for an archive from a container.
void writeArchiveJson(JsonWriter& json, const InspectedArchive& archive,
                      const std::vector<Finding>& findings, const AddOnNames& names) {
  json.beginObject();
  json.key("name").text(archive.label);
  if (!archive.member.empty()) json.key("member").text(archive.member);
  json.key("state").text(stateName(archive.state));
  json.key("status").text(statusName(statusOf(findings)));
  json.key("entries").number(static_cast<std::int64_t>(archive.entries.size()));
  json.key("findings").beginArray();
  for (const Finding& finding : findings) writeFindingJson(json, finding, archive, names);
  json.endArray();
  json.endObject();
}

}  // namespace

// Inspects the file, checks all its archives, and only then prints, either as JSON or as text. The
// result is the worst status met on the way.
int runCheck(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line =
      parseCommandLine(kCommand, msg::kCheckUsage, arguments,
                       {{"json", 0, false, false}, {"code-page", 0, true, false}}, out, err);
  // Without parsed there is nothing left to run, and the parser's own status is the exit status.
  if (!line.parsed) return line.status;
  if (line.parsed->operands.size() != 1) return reportBadUsage(kCommand, msg::kOneFile, err);
  const std::string& path = line.parsed->operands.front();
  const std::optional<AddOnNames> asked = namesAsAsked(kCommand, *line.parsed, err);
  if (!asked) return kBadUsage;
  // Refers into asked, which therefore has to stay in scope to the end.
  const AddOnNames& names = *asked;
  const InspectedFile file = inspectFile(path, names);
  if (!reportFileState(kCommand, path, file, err)) return kFailure;
  // The starting status comes from the file itself, and the loop below can only raise it. A file
  // not fully read thus stays at kFailure even when its archives are clean, and a container
  // without archives gets kWarnings although the loop has nothing to judge.
  int status = file.state != FileState::read ? kFailure
               : holdsNoArchive(file)        ? kWarnings
                                             : kSuccess;
  // findings[i] belongs to file.archives[i]; both output loops rely on the lists having the same
  // order and length.
  std::vector<std::vector<Finding>> findings;
  for (const InspectedArchive& archive : file.archives) {
    findings.push_back(checkArchive(archive, names));
    status = std::max(status, statusOf(findings.back()));
  }
  // The overall status stands before the archives in the JSON, so all checks must be finished by
  // now.
  if (line.parsed->has("json")) {
    JsonWriter json;
    json.beginObject();
    writeFileJson(json, path, file);
    json.key("status").text(statusName(status));
    json.key("codePage").number(names.codePage().number());
    json.key("archives").beginArray();
    for (std::size_t i = 0; i < file.archives.size(); ++i) {
      writeArchiveJson(json, file.archives[i], findings[i], names);
    }
    json.endArray().endObject();
    out << json.str() << '\n';
    return status;
  }
  if (holdsNoArchive(file)) out << formatText(msg::kNoArchives, escapeControlBytes(path).c_str());
  for (std::size_t i = 0; i < file.archives.size(); ++i) {
    printFindings(file.archives[i], findings[i], names, out);
  }
  return status;
}

}  // namespace vived::vkt
