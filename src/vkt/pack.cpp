// vkt pack: a folder into a VKT archive, streamed, with the checks of vkt
// check first.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "archive/archive_builder.h"
#include "archive/archive_writer.h"
#include "common/paths.h"
#include "common/text.h"
#include "encoding/add_on_names.h"
#include "encoding/code_page.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "terminal/progress.h"
#include "vkt/commands.h"
#include "vkt/findings.h"
#include "vkt/glob.h"
#include "vkt/json.h"
#include "vkt/messages.h"
#include "vkt/report.h"

namespace vived::vkt {
namespace {

namespace fs = std::filesystem;
namespace msg = messages;

constexpr std::string_view kCommand = "pack";
constexpr std::size_t kOutputBuffer = 1024 * 1024;
// What the installer's readers of the layout hold: 999 bytes of text.
constexpr std::size_t kLongestText = 999;

struct PackOptions {
  fs::path folder;
  std::string output;
  std::string description;
  std::vector<std::string> deletions;
  std::vector<std::string> requireFile;
  std::vector<std::string> requireFolder;
  bool force = false;
  bool verbose = false;
  bool quiet = false;
  bool json = false;
  unsigned codePage = kDefaultCodePage;
  std::vector<std::string> excludes;       // the defaults first, unless dropped
  std::vector<std::string> givenExcludes;  // those of --exclude alone
};

// What the walk of the folder saw besides the files, for the warnings.
struct FolderWalk {
  std::vector<std::string> emptyFolders;      // relative, '/' separators
  std::set<std::string> excludesThatMatched;  // of the --exclude patterns
};

// The files that make a folder a game folder, and the game's settings: an
// add-on that writes them replaces the game's own. In their letter-case keys.
const std::vector<std::string_view> kGameFiles = {"tarnholm.exe", "ijl15.dll", "data/tarnid.dat",
                                                  "inf/app.ini"};

// Left out unless --no-default-excludes: a version control folder and
// editors' backup files.
const std::vector<std::string> kDefaultExcludes = {".git/", "*~"};

// A pattern with a '/' inside is matched against the path from FOLDER, else
// against each name on it; one ending in '/' only against folders.
bool isExcluded(const std::vector<std::string>& patterns, std::string_view path) {
  for (const std::string& given : patterns) {
    const bool foldersOnly = !given.empty() && given.back() == '/';
    const std::string_view pattern =
        foldersOnly ? std::string_view(given).substr(0, given.size() - 1) : given;
    const bool wholePath = pattern.find('/') != std::string_view::npos;
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      const bool isFolder = end != std::string_view::npos;
      if (!isFolder) end = path.size();
      const std::string_view name = path.substr(start, end - start);
      const std::string_view upTo = path.substr(0, end);
      if ((isFolder || !foldersOnly) && globMatches(pattern, wholePath ? upTo : name)) return true;
      start = end + 1;
    }
  }
  return false;
}

struct FoundFile {
  std::string path;    // relative to the folder, '/' separators
  std::string stored;  // path as the archive stores it, in the add-ons' code page
  fs::path source;
  std::uintmax_t size = 0;
};

// An error of the command, or none.
using Problem = std::optional<std::string>;

// The output's path relative to folder when it lies inside it, so that it
// does not pack itself; empty otherwise.
fs::path outputInside(const fs::path& folder, const fs::path& output) {
  std::error_code code;
  const fs::path base = fs::weakly_canonical(folder, code);
  if (code) return {};
  const fs::path target = fs::weakly_canonical(output, code);
  if (code) return {};
  fs::path relative = target.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return {};
  return relative;
}

void noteExcludesMatching(const PackOptions& options, std::string_view path, FolderWalk& walk) {
  for (const std::string& pattern : options.givenExcludes) {
    if (isExcluded({pattern}, path)) walk.excludesThatMatched.insert(pattern);
  }
}

// Every regular file below folder, sorted by path; symbolic links and other
// special files are passed over with a note.
Problem findFiles(const PackOptions& options, std::vector<FoundFile>& found, FolderWalk& walk,
                  std::ostream& err) {
  std::set<std::string> folders;
  std::set<std::string> holdingSomething;
  const fs::path skip = outputInside(options.folder, platform::pathFromBytes(options.output));
  std::error_code code;
  fs::recursive_directory_iterator it(options.folder, code);
  // The folder last met: where a failing step into it is named.
  fs::path lastFolder = options.folder;
  for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    const fs::path relative = it->path().lexically_relative(options.folder);
    holdingSomething.insert(platform::pathBytes(relative.parent_path()));
    if (fs::is_directory(status)) {
      lastFolder = it->path();
      folders.insert(platform::pathBytes(relative));
      continue;
    }
    if (!fs::is_regular_file(status)) {
      err << formatText(msg::kSkippedSpecial,
                        escapeControlBytes(platform::pathBytes(relative)).c_str());
      continue;
    }
    if (relative == skip) continue;
    noteExcludesMatching(options, platform::pathBytes(relative), walk);
    if (isExcluded(options.excludes, platform::pathBytes(relative))) continue;
    FoundFile file{platform::pathBytes(relative), {}, it->path(), it->file_size(code)};
    if (code) break;
    found.push_back(std::move(file));
  }
  if (code) {
    const fs::path where = it == fs::recursive_directory_iterator() ? lastFolder : it->path();
    return formatText(msg::kCannotReadFolder,
                      escapeControlBytes(platform::pathBytes(where)).c_str(),
                      code.message().c_str());
  }
  for (const std::string& folder : folders) {
    if (holdingSomething.count(folder) == 0 && !isExcluded(options.excludes, folder + "/")) {
      walk.emptyFolders.push_back(folder);
    }
  }
  // std::string compares as unsigned bytes.
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  return std::nullopt;
}

bool matchesAny(const std::vector<std::string>& patterns, std::string_view path) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [path](const std::string& pattern) { return globMatches(pattern, path); });
}

TableEntry entryFor(std::string_view path, std::int64_t size, std::uint32_t flags) {
  return {ArchiveBuilder::kLeadingByte + std::string(path), static_cast<std::int32_t>(size), flags,
          1};
}

// The table: the deletions in the order given, then the files.
std::vector<TableEntry> planTable(const PackOptions& options, const std::vector<FoundFile>& files) {
  std::vector<TableEntry> table;
  table.reserve(options.deletions.size() + files.size());
  for (const std::string& path : options.deletions) table.push_back(entryFor(path, 0, deleteFile));
  for (const FoundFile& file : files) {
    std::uint32_t flags = 0;
    if (matchesAny(options.requireFile, file.path)) flags |= requireFile;
    if (matchesAny(options.requireFolder, file.path)) flags |= requireFolder;
    table.push_back(entryFor(file.stored, static_cast<std::int64_t>(file.size), flags));
  }
  return table;
}

Problem checkLimits(const PackOptions& options, const std::vector<FoundFile>& files,
                    const std::vector<TableEntry>& table) {
  if (options.description.size() > kLongestText) return std::string(msg::kDescriptionTooLong);
  if (table.size() > kMostEntries) return std::string(msg::kTooManyEntries);
  for (const FoundFile& file : files) {
    if (file.size > static_cast<std::uintmax_t>(kLargestBlock)) {
      return formatText(msg::kFileTooLarge,
                        escapeControlBytes(platform::pathBytes(file.source)).c_str(),
                        static_cast<unsigned long long>(file.size));
    }
  }
  for (const TableEntry& entry : table) {
    if (entry.storedName.size() > kLongestText) {
      return formatText(msg::kNameTooLong, escapeControlBytes(entry.storedName.substr(1)).c_str());
    }
  }
  return std::nullopt;
}

// Stores each name, and the description, in the add-ons' code page; names
// it cannot hold, and names holding a '\\', are warned about and stored as
// they are. Gives the number of warnings.
std::size_t encodeNames(PackOptions& options, std::vector<FoundFile>& files, std::ostream& err) {
  const CodePage codePage(options.codePage);
  std::size_t warnings = 0;
  for (FoundFile& file : files) {
    const std::string shown = AddOnNames::printableName(file.path);
    if (file.path.find('\\') != std::string::npos) {
      err << formatText(msg::kBackslashInName, shown.c_str());
      ++warnings;
    }
    std::optional<std::string> stored = codePage.fromUtf8(file.path);
    if (!stored) {
      err << formatText(msg::kCannotEncode, shown.c_str(), codePage.number());
      ++warnings;
    }
    file.stored = stored.value_or(file.path);
  }
  return warnings;
}

Problem encodeDescription(PackOptions& options) {
  const CodePage codePage(options.codePage);
  std::optional<std::string> stored = codePage.fromUtf8(options.description);
  if (!stored) return formatText(msg::kCannotEncodeDescription, codePage.number());
  options.description = std::move(*stored);
  return std::nullopt;
}

bool isGameFile(std::string_view path) {
  const std::string key = pathCaseKey(path);
  return std::find(kGameFiles.begin(), kGameFiles.end(), key) != kGameFiles.end();
}

bool isReadmeAtTop(std::string_view path) {
  return path.find('/') == std::string_view::npos && path.size() >= 6 &&
         asciiEqualNoCase(path.substr(0, 6), "readme");
}

std::size_t warnOfUnusedGlobs(const char* option, const std::vector<std::string>& patterns,
                              const std::function<bool(const std::string&)>& used,
                              std::ostream& err) {
  std::size_t warnings = 0;
  for (const std::string& pattern : patterns) {
    if (used(pattern)) continue;
    err << formatText(msg::kGlobMatchesNothing, option, escapeControlBytes(pattern).c_str());
    ++warnings;
  }
  return warnings;
}

// What an author most likely did not mean: the game's own files, a readme
// that would land in the game folder, folders left out, patterns that match
// nothing, nothing to pack. Gives the number of warnings.
std::size_t warnOfAuthorSlips(const PackOptions& options, const std::vector<FoundFile>& files,
                              const FolderWalk& walk, std::ostream& err) {
  std::size_t warnings = 0;
  for (const FoundFile& file : files) {
    const std::string shown = AddOnNames::printableName(file.path);
    if (isGameFile(file.path)) {
      err << formatText(msg::kGameFile, shown.c_str());
      ++warnings;
    }
    if (isReadmeAtTop(file.path)) {
      err << formatText(msg::kReadmeAtTop, shown.c_str());
      ++warnings;
    }
  }
  for (const std::string& folder : walk.emptyFolders) {
    err << formatText(msg::kEmptyFolder, AddOnNames::printableName(folder).c_str());
    ++warnings;
  }
  const auto matchesAFile = [&files](const std::string& pattern) {
    return std::any_of(files.begin(), files.end(), [&pattern](const FoundFile& file) {
      return globMatches(pattern, file.path);
    });
  };
  warnings += warnOfUnusedGlobs("require-file", options.requireFile, matchesAFile, err);
  warnings += warnOfUnusedGlobs("require-folder", options.requireFolder, matchesAFile, err);
  warnings += warnOfUnusedGlobs(
      "exclude", options.givenExcludes,
      [&walk](const std::string& pattern) { return walk.excludesThatMatched.count(pattern) > 0; },
      err);
  if (files.empty() && options.deletions.empty()) {
    err << formatText(msg::kNoFiles,
                      escapeControlBytes(platform::pathBytes(options.folder)).c_str());
    ++warnings;
  }
  return warnings;
}

// The findings of vkt check about the planned table, printed on err as
// vkt check prints them; gives their number.
std::size_t reportFindings(const PackOptions& options, const std::vector<TableEntry>& table,
                           std::ostream& err) {
  InspectedArchive planned;
  planned.label = options.output;
  for (const TableEntry& row : table) {
    ArchiveEntry entry;
    entry.name = row.storedName;
    entry.dataSize = row.dataSize;
    entry.flags = row.flags;
    // The stored byte is signed, and the reader widens it so too (format.cpp).
    entry.enabled = row.enabled;  // NOLINT(bugprone-signed-char-misuse)
    planned.entries.push_back(std::move(entry));
  }
  const AddOnNames names(options.codePage);
  const std::vector<Finding> findings = findPathProblems(planned.entries, names);
  const std::string label = escapeControlBytes(planned.label);
  for (const Finding& finding : findings) {
    err << formatText(msg::kFindingOfEntry, label.c_str(), asCount(*finding.entry + 1),
                      shownPath(planned.entries[*finding.entry], names).c_str(),
                      msg::kSeverityWarning, findingMessage(finding, planned, names).c_str());
  }
  return findings.size();
}

// A stream buffer that writes through a staged file.
class StagedFileBuffer : public std::streambuf {
 public:
  explicit StagedFileBuffer(platform::StagedFile& file) : file_(file), buffer_(kOutputBuffer) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const auto count = static_cast<std::size_t>(pptr() - pbase());
    if (count > 0 && !failed_) {
      const platform::Status written = file_.write(pbase(), count);
      if (!written.ok()) {
        failed_ = true;
        reason_ = written.reason;
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
  }

 public:
  // Why the last write failed, as the system says; empty when none did.
  const std::string& reason() const { return reason_; }

 private:
  platform::StagedFile& file_;
  std::vector<char> buffer_;
  bool failed_ = false;
  std::string reason_;
};

std::string cannotWrite(const std::string& shownOutput, const std::string& reason) {
  if (reason.empty()) return formatText(msg::kCannotWrite, shownOutput.c_str());
  return formatText(msg::kCannotWriteBecause, shownOutput.c_str(), reason.c_str());
}

Problem copyBlocks(ArchiveWriter& writer, const std::vector<FoundFile>& files,
                   const std::ostream& out, const StagedFileBuffer& buffer,
                   const std::string& shownOutput, std::ostream* told, bool quiet) {
  // On a terminal, a long pack shows how far it is, as an install does.
  std::int64_t total = 0;
  for (const FoundFile& file : files) total += static_cast<std::int64_t>(file.size);
  std::optional<ProgressLine> progress;
  if (!quiet && told == nullptr) progress.emplace(total);
  std::int64_t done = 0;
  for (const FoundFile& file : files) {
    if (told != nullptr)
      *told << formatText(msg::kPacking, AddOnNames::printableName(file.path).c_str());
    std::ifstream in(file.source, std::ios::binary);
    const std::string shown = escapeControlBytes(platform::pathBytes(file.source));
    if (!in) return formatText(msg::kCannotReadFile, shown.c_str());
    const bool copied = writer.writeBlock(in);
    if (!out) return cannotWrite(shownOutput, buffer.reason());
    // A file that shrank or grew since it was listed would not match its entry.
    if (!copied || in.peek() != std::ifstream::traits_type::eof()) {
      return formatText(msg::kChanged, shown.c_str());
    }
    done += static_cast<std::int64_t>(file.size);
    if (progress) progress->update(done);
  }
  return std::nullopt;
}

// Writes the archive under a temporary name and renames it over the output
// when it is complete; nothing is left behind on failure.
Problem writeArchive(const PackOptions& options, const std::vector<FoundFile>& files,
                     std::vector<TableEntry> table, std::ostream& told) {
  const std::string shown = escapeControlBytes(options.output);
  // The output is named as given: from the working folder, or absolute.
  const std::unique_ptr<platform::FileSystem> here = platform::openFileSystem(".");
  platform::Status why;
  std::unique_ptr<platform::StagedFile> file = here->stage(options.output, false, &why);
  if (!file) {
    std::error_code code;
    // A folder in the way is refused as a file that cannot be replaced.
    const std::string reason = fs::is_directory(platform::pathFromBytes(options.output), code)
                                   ? std::generic_category().message(EISDIR)
                                   : why.reason;
    if (reason.empty()) return formatText(msg::kCannotCreate, shown.c_str());
    return formatText(msg::kCannotCreateBecause, shown.c_str(), reason.c_str());
  }
  StagedFileBuffer buffer(*file);
  std::ostream out(&buffer);
  ArchiveWriter writer(out);
  if (!writer.writeHead(options.description, std::move(table))) {
    return cannotWrite(shown, buffer.reason());
  }
  // Deletions own an empty block each.
  for (std::size_t i = 0; i < options.deletions.size(); ++i) {
    std::istringstream none;
    if (!writer.writeBlock(none)) return cannotWrite(shown, buffer.reason());
  }
  if (Problem problem =
          copyBlocks(writer, files, out, buffer, shown, options.verbose ? &told : nullptr,
                     options.quiet || options.json)) {
    return problem;
  }
  if (!writer.finish()) return cannotWrite(shown, buffer.reason());
  if (file->commit() != platform::CommitResult::committed) {
    return formatText(msg::kCannotWrite, shown.c_str());
  }
  return std::nullopt;
}

unsigned codePageOfWorkingFolder() {
  return namesOfWorkingFolder().codePage().number();
}

std::optional<PackOptions> readOptions(const ParsedArguments& parsed, std::ostream& err) {
  if (parsed.operands.size() != 1) {
    reportBadUsage(kCommand, msg::kOneFolder, err);
    return std::nullopt;
  }
  const std::optional<std::string> output = parsed.value("output");
  if (!output || output->empty()) {
    reportBadUsage(kCommand, msg::kNoOutput, err);
    return std::nullopt;
  }
  PackOptions options;
  options.folder = platform::pathFromBytes(parsed.operands.front());
  options.output = *output;
  options.description = parsed.value("description").value_or(std::string());
  options.deletions = parsed.values("delete");
  options.requireFile = parsed.values("require-file");
  options.requireFolder = parsed.values("require-folder");
  options.force = parsed.has("force");
  options.quiet = parsed.has("quiet");
  options.json = parsed.has("json");
  options.verbose = parsed.has("verbose") && !options.quiet && !options.json;
  if (!parsed.has("no-default-excludes")) options.excludes = kDefaultExcludes;
  options.givenExcludes = parsed.values("exclude");
  for (std::string& pattern : parsed.values("exclude")) options.excludes.push_back(pattern);
  if (const std::optional<std::string> number = parsed.value("code-page")) {
    const unsigned codePage = parseCodePageNumber(*number);
    if (codePage == 0) {
      reportBadUsage(kCommand, formatText(msg::kBadCodePage, number->c_str()), err);
      return std::nullopt;
    }
    options.codePage = codePage;
  } else {
    options.codePage = codePageOfWorkingFolder();
  }
  return options;
}

// What was written, for programs: the archive, its code page, and each
// entry in table order.
std::string packedJson(const PackOptions& options, const std::vector<FoundFile>& files,
                       std::size_t entries, unsigned long long dataBytes) {
  JsonWriter json;
  json.beginObject();
  json.key("output").text(options.output);
  json.key("codePage").number(options.codePage);
  json.key("entries").number(static_cast<std::int64_t>(entries));
  json.key("dataBytes").number(static_cast<std::int64_t>(dataBytes));
  json.key("deletions").beginArray();
  for (const std::string& path : options.deletions) json.text(path);
  json.endArray();
  json.key("files").beginArray();
  for (const FoundFile& file : files) {
    json.beginObject();
    json.key("path").text(file.path);
    json.key("size").number(static_cast<std::int64_t>(file.size));
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.str();
}

const std::vector<OptionRule> kPackOptions = {
    {"output", 'o', true, false},      {"description", 0, true, false},
    {"delete", 0, true, true},         {"require-file", 0, true, true},
    {"require-folder", 0, true, true}, {"force", 0, false, false},
    {"code-page", 0, true, false},     {"exclude", 0, true, true},
    {"verbose", 'v', false, false},    {"no-default-excludes", 0, false, false},
    {"quiet", 'q', false, false},      {"json", 0, false, false},
};

}  // namespace

int runPack(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line = parseCommandLine(kCommand, msg::kPackUsage, arguments, kPackOptions, out, err);
  if (!line.parsed) return line.status;
  std::optional<PackOptions> options = readOptions(*line.parsed, err);
  if (!options) return kBadUsage;
  std::error_code code;
  if (!fs::is_directory(options->folder, code)) {
    return reportError(kCommand,
                       formatText(msg::kNotAFolder,
                                  escapeControlBytes(platform::pathBytes(options->folder)).c_str()),
                       err, kFailure);
  }
  std::vector<FoundFile> files;
  FolderWalk walk;
  Problem problem = findFiles(*options, files, walk, err);
  if (!problem) problem = encodeDescription(*options);
  const std::size_t encodingWarnings = problem ? 0 : encodeNames(*options, files, err);
  std::vector<TableEntry> table = planTable(*options, files);
  if (!problem) problem = checkLimits(*options, files, table);
  if (problem) return reportError(kCommand, *problem, err, kFailure);
  const std::size_t warnings = encodingWarnings + reportFindings(*options, table, err) +
                               warnOfAuthorSlips(*options, files, walk, err);
  if (warnings > 0 && !options->force) {
    return reportError(kCommand,
                       warnings == 1 ? std::string(msg::kRefusedOne)
                                     : formatText(msg::kRefused, asCount(warnings)),
                       err, kWarnings);
  }
  const std::size_t entries = table.size();
  problem = writeArchive(*options, files, std::move(table), out);
  if (problem) return reportError(kCommand, *problem, err, kFailure);
  unsigned long long dataBytes = 0;
  for (const FoundFile& file : files) dataBytes += file.size;
  const std::string shown = escapeControlBytes(options->output);
  if (options->json) {
    out << packedJson(*options, files, entries, dataBytes) << '\n';
  } else if (!options->quiet) {
    out << (entries == 1 ? formatText(msg::kPackedOne, shown.c_str(), dataBytes)
                         : formatText(msg::kPacked, shown.c_str(), asCount(entries), dataBytes));
  }
  return kSuccess;
}

}  // namespace vived::vkt
