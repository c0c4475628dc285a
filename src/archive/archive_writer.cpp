/*
 * Streams an archive in a fixed order of calls: writeHead once, writeBlock for each enabled entry
 * in table order, then finish. Between calls, next_ stands at the entry whose block is due, or at
 * the end when none is left. Block data passes through one buffer of 1 MiB.
 */
#include "archive/archive_writer.h"

#include <algorithm>

#include "archive/archive_builder.h"

namespace vived {
namespace {

constexpr std::size_t kCopyBuffer = 1024 * 1024;

// The head's sizes and count are narrowed to smaller signed fields later, so they are checked here
// first.
bool fitsLayout(std::string_view description, const std::vector<TableEntry>& entries) {
  if (description.size() > kLongestStoredName || entries.size() > kMostEntries) return false;
  return std::all_of(entries.begin(), entries.end(), [](const TableEntry& entry) {
    return entry.storedName.size() <= kLongestStoredName && entry.dataSize >= 0;
  });
}

}  // namespace

ArchiveWriter::ArchiveWriter(std::ostream& out) : out_(out) {}

bool ArchiveWriter::writeHead(std::string_view description, std::vector<TableEntry> entries) {
  // Refusing before the first write leaves the output and the writer's state untouched, so the
  // caller may try again.
  if (!fitsLayout(description, entries)) return false;
  std::string head;
  appendArchiveHeader(head, description, static_cast<std::int32_t>(entries.size()));
  out_.write(head.data(), static_cast<std::streamsize>(head.size()));
  // The table goes out in pieces: it can be large for many small files.
  std::string record;
  for (const TableEntry& entry : entries) {
    record.clear();
    appendEntryRecord(record, entry.storedName, entry.dataSize, entry.flags, entry.enabled);
    out_.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  entries_ = std::move(entries);
  next_ = 0;
  skipToEnabled();
  return static_cast<bool>(out_);
}

void ArchiveWriter::skipToEnabled() {
  while (next_ < entries_.size() && entries_[next_].enabled != 1) ++next_;
}

const TableEntry* ArchiveWriter::nextBlock() const {
  return next_ < entries_.size() ? &entries_[next_] : nullptr;
}

bool ArchiveWriter::writeBlock(std::istream& in) {
  const TableEntry* entry = nextBlock();
  if (entry == nullptr) return false;
  if (buffer_.empty()) buffer_.resize(kCopyBuffer);
  std::int64_t left = entry->dataSize;
  // A block of 2,500,000 bytes goes out as 1,048,576 twice and then 402,848. A size of 0 reads
  // nothing and still completes the entry.
  while (left > 0) {
    const auto want = static_cast<std::streamsize>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size())));
    in.read(buffer_.data(), want);
    const std::streamsize got = in.gcount();
    // next_ does not move on failure, so finish reports false too, although part of the block may
    // already be written.
    if (got <= 0) return false;
    out_.write(buffer_.data(), got);
    if (!out_) return false;
    left -= got;
  }
  ++next_;
  skipToEnabled();
  return true;
}

bool ArchiveWriter::finish() {
  out_.flush();
  return nextBlock() == nullptr && static_cast<bool>(out_);
}

}  // namespace vived
