/*
 * Writes an archive front to back: header, entry table, then the data blocks in table order.
 * ArchiveWriter expects writeHead(), one writeBlock() for each enabled entry, then finish(); next_
 * marks the entry whose data are due. packFolder() lists the files, checks them against the limits
 * and drives the writer. As the table with its sizes goes out before the data, a file whose size
 * changes after the listing makes the whole packing fail.
 */
#include "archive_writer.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "archive/archive_builder.h"

namespace vived {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 1024 * 1024;
constexpr std::size_t kOutputBuffer = 1024 * 1024;

bool fitsLayout(std::string_view description, const std::vector<TableEntry>& entries) {
  if (description.size() > kLongestStoredName || entries.size() > kMostEntries) return false;
  return std::all_of(entries.begin(), entries.end(), [](const TableEntry& entry) {
    return entry.storedName.size() <= kLongestStoredName && entry.dataSize >= 0;
  });
}

}  // namespace

ArchiveWriter::ArchiveWriter(std::ostream& out) : out_(out) {}

bool ArchiveWriter::writeHead(std::string_view description, std::vector<TableEntry> entries) {
  // Checked before the first byte goes out, so a refusal leaves the stream as it was.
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

// Entries that are not enabled stay in the table but have no block. With enabled values 0, 1, 0,
// 1, next_ stops at 1, then 3, then 4, which is the end.
void ArchiveWriter::skipToEnabled() {
  while (next_ < entries_.size() && entries_[next_].enabled != 1) ++next_;
}

// The pointer reaches into entries_, so it holds only until the next writeHead().
const TableEntry* ArchiveWriter::nextBlock() const {
  return next_ < entries_.size() ? &entries_[next_] : nullptr;
}

// Copies exactly dataSize bytes: 2.5 MiB take reads of 1, 1 and 0.5 MiB, and an empty entry reads
// nothing and succeeds. After a failure next_ has not moved, but the bytes already copied remain
// in the output, so the block cannot simply be tried again.
bool ArchiveWriter::writeBlock(std::istream& in) {
  const TableEntry* entry = nextBlock();
  if (entry == nullptr) return false;
  if (buffer_.empty()) buffer_.resize(kCopyBuffer);
  std::int64_t left = entry->dataSize;
  while (left > 0) {
    const auto want = static_cast<std::streamsize>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size())));
    in.read(buffer_.data(), want);
    const std::streamsize got = in.gcount();
    // A short read still hands over what it got; only the read after it, which gets nothing, ends
    // the copy.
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
  // Flushing first brings out write errors that the stream's buffer was still hiding. An enabled
  // entry without its block also makes this false.
  out_.flush();
  return nextBlock() == nullptr && static_cast<bool>(out_);
}

namespace {

struct FoundFile {
  std::string path;  // relative, '/' separators
  fs::path source;
  std::uintmax_t size = 0;
};

// Every regular file below folder, or an error.
bool findFiles(const fs::path& folder, const fs::path& skip, std::vector<FoundFile>& found,
               std::string& error) {
  std::error_code code;
  fs::recursive_directory_iterator it(folder, code);
  for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    // symlink_status does not follow links, so a symbolic link to a file is left out, as folders
    // are.
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    if (!fs::is_regular_file(status)) continue;
    fs::path relative = it->path().lexically_relative(folder);
    // A found file's relative path is not empty, so an empty skip leaves nothing out.
    if (relative == skip) continue;
    FoundFile file;
    file.source = it->path();
    file.path = relative.generic_string();
    file.size = it->file_size(code);
    if (code) break;
    found.push_back(std::move(file));
  }
  if (code) {
    // A failed increment turns the iterator into the end iterator, which must not be dereferenced;
    // the folder is named instead.
    error = "cannot read " +
            (it == fs::recursive_directory_iterator() ? folder : it->path()).string() + ": " +
            code.message();
    return false;
  }
  // The order of a folder walk is unspecified; sorting by path makes the entry order repeatable.
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  return true;
}

// The archive's path relative to folder when it lies inside it, so that it
// does not pack itself; empty otherwise.
fs::path archiveInside(const fs::path& folder, const fs::path& archive) {
  std::error_code code;
  const fs::path base = fs::weakly_canonical(folder, code);
  if (code) return {};
  // The weak form accepts an archive that does not exist yet, and resolves links and ".." so that
  // both paths compare alike.
  const fs::path target = fs::weakly_canonical(archive, code);
  if (code) return {};
  fs::path relative = target.lexically_relative(base);
  // For the folder /g, the archive /g/out/a.vkt gives out/a.vkt, while /h/a.vkt gives ../h/a.vkt
  // and so counts as outside.
  if (relative.empty() || *relative.begin() == "..") return {};
  return relative;
}

std::string checkLimits(const std::vector<FoundFile>& files) {
  if (files.size() > kMostEntries) return "too many files for one archive";
  for (const FoundFile& file : files) {
    if (file.size > static_cast<std::uintmax_t>(kLargestBlock)) {
      return file.source.string() + " is " + std::to_string(file.size) +
             " bytes; an archive entry holds at most " + std::to_string(kLargestBlock) + " bytes";
    }
    // The extra 1 is the leading byte that writeArchive() puts before each path.
    if (file.path.size() + 1 > kLongestStoredName) {
      return file.source.string() + ": the path is longer than an archive entry name can be";
    }
  }
  return {};
}

PackResult writeArchive(const std::vector<FoundFile>& files, const fs::path& archive) {
  PackResult result;
  // Declared before the stream, so that it outlives it: the stream's destructor may still write
  // from this buffer.
  std::vector<char> outputBuffer(kOutputBuffer);
  std::ofstream out;
  // Must come before open(): libstdc++ ignores a buffer set on an open file.
  out.rdbuf()->pubsetbuf(outputBuffer.data(), static_cast<std::streamsize>(outputBuffer.size()));
  out.open(archive, std::ios::binary | std::ios::trunc);
  if (!out) {
    result.error = "cannot create " + archive.string();
    return result;
  }
  std::vector<TableEntry> entries;
  entries.reserve(files.size());
  for (const FoundFile& file : files) {
    TableEntry entry;
    entry.storedName = ArchiveBuilder::kLeadingByte + file.path;
    // The narrowing relies on checkLimits() having turned away larger files.
    entry.dataSize = static_cast<std::int32_t>(file.size);
    entries.push_back(std::move(entry));
  }
  ArchiveWriter writer(out);
  if (!writer.writeHead({}, std::move(entries))) {
    result.error = "cannot write " + archive.string();
    return result;
  }
  for (const FoundFile& file : files) {
    std::ifstream in(file.source, std::ios::binary);
    if (!in) {
      result.error = "cannot open " + file.source.string();
      return result;
    }
    const bool copied = writer.writeBlock(in);
    // writeBlock() fails for a bad output as well as for short input, so the output is tested
    // first to blame the right file.
    if (!out) {
      result.error = "cannot write " + archive.string();
      return result;
    }
    // A file that shrank or grew since it was listed would not match its entry.
    if (!copied || in.peek() != std::ifstream::traits_type::eof()) {
      result.error = file.source.string() + " changed while it was packed";
      return result;
    }
    result.dataBytes += file.size;
  }
  if (!writer.finish()) {
    result.error = "cannot write " + archive.string();
    return result;
  }
  // Closing can still fail, so ok is set only after it.
  out.close();
  if (!out) {
    result.error = "cannot write " + archive.string();
    return result;
  }
  result.ok = true;
  result.entries = files.size();
  return result;
}

}  // namespace

PackResult packFolder(const fs::path& folder, const fs::path& archive) {
  PackResult result;
  std::error_code code;
  if (!fs::is_directory(folder, code)) {
    result.error = folder.string() + " is not a folder";
    return result;
  }
  std::vector<FoundFile> files;
  if (!findFiles(folder, archiveInside(folder, archive), files, result.error)) return result;
  result.error = checkLimits(files);
  if (!result.error.empty()) return result;
  result = writeArchive(files, archive);
  // The stream is closed by now, so the partial archive can go; code is not read, and the packing
  // error stays the one reported.
  if (!result.ok) fs::remove(archive, code);
  return result;
}

}  // namespace vived
