/*
 * Copies a source into a staged file chunk by chunk, commits staged files one after another,
 * shapes paths and temporary names, checks DOS stamps and tracks temporary files awaiting their
 * rename. The functions share no state except g_pending, whose slots are claimed and cleared by
 * atomic exchange. It holds bare pointers, so a path's characters must stay in place from
 * remember() until forget().
 */
#include "platform/file_system_common.h"

#include <algorithm>
#include <vector>

#include "common/paths.h"
#include "common/windows_names.h"

namespace vived::platform {

// A count of zero or less reads nothing and gives copied. A count of 10 with a bufferSize of 4
// asks for 4, 4 and 2 bytes; a short read only leaves more for later rounds, since done grows by
// what arrived.
CopyResult copyThroughBuffer(ReadableFile& source, StagedFile& target, std::int64_t count,
                             const CopyProgress& progress, std::size_t bufferSize) {
  std::vector<char> buffer;  // allocated once, used for every chunk
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, static_cast<std::int64_t>(bufferSize)));
    if (buffer.empty()) buffer.resize(want);  // the largest chunk is the first
    const std::int64_t got = source.read(buffer.data(), want);
    if (got <= 0) return CopyResult::readFailed;  // a read error, or the source ended early
    if (!target.write(buffer.data(), static_cast<std::size_t>(got))) {
      return CopyResult::writeFailed;
    }
    done += got;
    if (progress) progress(done);
  }
  return CopyResult::copied;
}

// A failed commit does not stop the rest, and result i belongs to files[i].
std::vector<CommitResult> commitEach(const std::vector<StagedFile*>& files) {
  std::vector<CommitResult> results;
  for (StagedFile* file : files) results.push_back(file->commit());
  return results;
}

}  // namespace vived::platform

namespace vived::platform::common {

std::string inFolder(const std::string& folder, const std::string& path) {
  // The colon is tested by position alone, so "c:x" counts as absolute too.
  const bool absolute =
      (!path.empty() && isPathSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
  if (folder.empty() || folder == "." || absolute) return path;
  return folder + "/" + path;
}

std::string withSeparator(std::string path, char separator) {
  for (char& c : path) {
    if (isPathSeparator(c)) c = separator;
  }
  return path;
}

std::string temporaryNameFor(const std::string& target, std::string_view folderEnds,
                             std::uint64_t processId, unsigned counter,
                             bool (*longNameFits)(const std::string& target, std::size_t baseLength,
                                                  std::size_t added)) {
  const std::string unique =
      std::string(kTemporaryMark) + std::to_string(processId) + "-" + std::to_string(counter);
  const std::size_t end = target.find_last_of(folderEnds);
  const std::string folder = end == std::string::npos ? std::string() : target.substr(0, end + 1);
  const std::size_t baseLength = target.size() - folder.size();
  // A name beside the target that Windows reserves ("con.x" gives "con.x...",
  // still "con") would reach a device there: the folder's own name serves.
  const std::string beside = target + "." + unique;
  // The 1 counts the dot: "lake.dat" with a 14-character unique part asks about 8 and 15.
  if (longNameFits(target, baseLength, 1 + unique.size()) &&
      !isReservedWindowsComponent(std::string_view(beside).substr(folder.size()))) {
    return beside;
  }
  return folder + unique;
}

namespace {

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// 0x2E6C73C5 splits into 0x2E6C, the day 2003-03-12, and 0x73C5, the time 14:30:10.
std::optional<DosStamp> decodeDosStamp(std::uint32_t dosDate) {
  const unsigned date = dosDate >> 16;
  const unsigned time = dosDate & 0xFFFFu;
  DosStamp stamp;
  stamp.year = static_cast<int>(date >> 9) + 1980;
  stamp.month = static_cast<int>((date >> 5) & 0x0Fu);
  stamp.day = static_cast<int>(date & 0x1Fu);
  stamp.hour = static_cast<int>(time >> 11);
  stamp.minute = static_cast<int>((time >> 5) & 0x3Fu);
  stamp.second = static_cast<int>(time & 0x1Fu) * 2;
  // The month's range is tested before daysInMonth() runs, because that function indexes its table
  // with month - 1 unchecked.
  if (stamp.month < 1 || stamp.month > 12 || stamp.day < 1 ||
      stamp.day > daysInMonth(stamp.year, stamp.month) || stamp.hour > 23 || stamp.minute > 59 ||
      stamp.second > 59) {
    return std::nullopt;
  }
  return stamp;
}

bool PendingTemporaries::remember(const char* path) {
  for (auto& slot : slots_) {
    // Set anew for each slot, because a failed exchange overwrites it with the pointer found
    // there.
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return true;
  }
  return false;
}

// Compares addresses, not text, so it needs the very pointer that was remembered. One call clears
// at most one slot.
void PendingTemporaries::forget(const char* path) {
  for (auto& slot : slots_) {
    const char* expected = path;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

namespace {

// Constant-initialised, so that it is there before any handler can run.
constinit PendingTemporaries g_pending;

}  // namespace

PendingTemporaries& pendingTemporaries() {
  return g_pending;
}

}  // namespace vived::platform::common
