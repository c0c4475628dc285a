// The ahead log: new files and folders noted one write each just before
// they are made, between two commits of the database, and folded into the
// database by the next writer should the program die before its commit.
#include <charconv>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/game_paths.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "platform/file_system.h"

namespace vived::journal {
namespace {

// One record of the ahead log: a letter for its kind, numbers, then the
// path as its length and its bytes, so that any byte may stand in a path.
//   N installation change known dev ino size mtime ctime crc length path
//   F installation length path
// crc is -1 where it is not known. An older build wrote C records, the same
// without crc; they are still read.
std::string aheadRecord(char kind, std::initializer_list<std::int64_t> numbers,
                        std::string_view path) {
  std::string record(1, kind);
  for (std::int64_t number : numbers) record += ' ' + std::to_string(number);
  record += ' ' + std::to_string(path.size()) + ' ';
  record.append(path);
  record += '\n';
  return record;
}

struct AheadRecord {
  char kind = 0;
  std::vector<std::int64_t> numbers;
  std::string path;
};

std::size_t aheadNumbers(char kind) {
  switch (kind) {
    case 'N':
      return 9;
    case 'C':
      return 8;
    case 'F':
      return 1;
    default:
      return 0;
  }
}

// The whole records at the start of text; reading stops at the first that
// is not one (the log is outside input, like the database).
std::vector<AheadRecord> parseAheadLog(std::string_view text) {
  std::vector<AheadRecord> records;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  auto number = [&](std::int64_t& value) {
    if (at == end || *at != ' ') return false;
    ++at;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at) return false;
    at = next;
    return true;
  };
  while (at != end) {
    AheadRecord record;
    record.kind = *at++;
    const std::size_t count = aheadNumbers(record.kind);
    if (count == 0) break;
    record.numbers.resize(count);
    bool whole = true;
    for (std::int64_t& value : record.numbers) whole = whole && number(value);
    std::int64_t length = 0;
    whole = whole && number(length) && length > 0 && at != end && *at == ' ';
    if (!whole || end - at - 1 < length + 1 || at[1 + length] != '\n') break;
    record.path.assign(at + 1, static_cast<std::size_t>(length));
    at += 1 + length + 1;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

void Journal::aboutToLink(std::int64_t change, const std::string& path,
                          const std::optional<platform::FileIdentity>& identity,
                          std::optional<std::uint32_t> crc, bool logAheadToo) {
  if (!recording_ || change == 0) return;
  // The link or rename that puts the file in place moves its status-change
  // time: until the write is told done, that time is not known (0).
  std::optional<platform::FileIdentity> ahead = identity;
  if (ahead) ahead->changed = 0;
  if (ahead) recordAfter(change, path, crc, ahead);
  if (!logAheadToo || !ahead_) return;
  const platform::FileIdentity known = ahead.value_or(platform::FileIdentity{});
  const std::int64_t crcNumber = crc ? static_cast<std::int64_t>(*crc) : -1;
  logAhead(
      aheadRecord('N',
                  {installation_, change, identity ? 1 : 0, static_cast<std::int64_t>(known.device),
                   static_cast<std::int64_t>(known.inode), known.size, known.modified,
                   known.changed, crcNumber},
                  path));
}

void Journal::logFolderAhead(const std::string& folder) {
  logAhead(aheadRecord('F', {installation_}, folder));
}

void Journal::logAhead(std::string_view record) {
  if (ahead_ && ahead_->append(record)) aheadWritten_ = true;
}

void Journal::clearAheadLog() {
  if (aheadWritten_ && ahead_) ahead_->clear();
  aheadWritten_ = false;
}

// The copies of container members that killed runs left in the game folder:
// files of the program's own, told by their names. A link of that name is
// not one.
void Journal::removeLeftMemberCopies() {
  const std::optional<std::vector<std::string>> names = files().folderNames(".");
  if (!names) return;
  for (const std::string& name : *names) {
    if (isLeftMemberCopy(name) && files().entryKind(name) == platform::EntryKind::file) {
      files().removeFile(name);
    }
  }
}

bool Journal::recoverAhead() {
  convertAnsiPaths();
  foldKeys();
  removeLeftMemberCopies();
  std::string text;
  {
    std::unique_ptr<platform::ReadableFile> log = files().openForReading(kAheadLog);
    if (!log) return true;
    std::vector<char> buffer(64 * 1024);
    for (std::int64_t got = 0; (got = log->read(buffer.data(), buffer.size())) > 0;) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  const std::vector<AheadRecord> records = parseAheadLog(text);
  if (records.empty()) {
    files().removeFile(kAheadLog);
    return true;
  }
  // Only an installation that never ended takes records; a change already
  // recorded is completed, never replaced.
  Statement interrupted = db_.prepare("SELECT 1 FROM installations WHERE id = ?1 AND state = ?2");
  Statement complete = db_.prepare(
      "UPDATE changes SET after = ?3, a_dev = ?4, a_ino = ?5, a_size = ?6, a_mtime = ?7,"
      " a_ctime = ?8, a_crc = ?11 WHERE id = ?1 AND installation = ?2 AND after = ?9");
  Statement insert = db_.prepare(
      "INSERT OR IGNORE INTO changes(id, installation, path, key, before, after,"
      " a_dev, a_ino, a_size, a_mtime, a_ctime, a_crc)"
      " VALUES(?1, ?2, ?9, ?10, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?11)");
  Statement folder = db_.prepare(
      "INSERT INTO folders(installation, path, key) SELECT ?1, ?2, ?3"
      " WHERE NOT EXISTS (SELECT 1 FROM folders WHERE installation = ?1 AND path = ?2)");
  Transaction folding(db_, Transaction::Lock::immediate);
  if (!folding.isOpen()) return false;
  bool written = true;
  for (const AheadRecord& record : records) {
    const std::int64_t installation = record.numbers[0];
    interrupted.bind(1, installation).bind(2, stateValue(InstallationState::interrupted));
    const bool open = interrupted.step();
    interrupted.reset();
    if (!open) continue;
    const std::string key = pathKey(record.path);
    if (record.kind == 'F') {
      written = written && folder.bind(1, installation).bind(2, record.path).bind(3, key).run();
      continue;
    }
    // The written file's identity, where it was known ahead.
    const bool known = record.numbers[2] != 0;
    auto bindWritten = [&](Statement& statement) -> Statement& {
      statement.bind(1, record.numbers[1]).bind(2, installation);
      statement.bind(3, known ? kAfterPresent : kAfterUnknown);
      for (std::size_t i = 0; known && i < 5; ++i) {
        statement.bind(4 + static_cast<int>(i), record.numbers[3 + i]);
      }
      const bool crcKnown = known && record.kind == 'N' && record.numbers[8] >= 0;
      if (crcKnown) statement.bind(11, record.numbers[8]);
      return statement;
    };
    if (known) written = written && bindWritten(complete).bind(9, kAfterUnknown).run();
    const std::string storedKey = key == record.path ? std::string() : key;
    written = written && bindWritten(insert).bind(9, record.path).bind(10, storedKey).run();
  }
  if (!folding.commitIf(written)) return false;  // rolled back as it ends
  files().removeFile(kAheadLog);
  return true;
}

}  // namespace vived::journal
