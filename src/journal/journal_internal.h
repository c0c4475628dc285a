// What journal.cpp and undo.cpp share: the schema's values and one change
// as read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/file_system.h"

namespace vived::journal {

// changes.after
inline constexpr int kAfterAbsent = 0;
inline constexpr int kAfterPresent = 1;
inline constexpr int kAfterUnknown = 2;  // announced, not yet seen done

// changes.key: where a path is its own key, as it mostly is, the key is
// stored empty; this gives the key either way, for a row of changes named c.
inline constexpr char kChangeKey[] = "coalesce(nullif(c.key, ''), c.path)";

// changes.undone: the state of one change's row
inline constexpr int kChangeInPlace = 0;
inline constexpr int kChangeUndone = 1;
inline constexpr int kChangeKept = 2;  // an undo left the file as it found it; the backup stays

struct Journal::Change {
  std::int64_t id = 0;
  std::int64_t installation = 0;
  std::string path;
  std::string key;
  bool hasBackup = false;  // the path held a file before: its bytes are in the backup
  int after = kAfterUnknown;
  int undone = kChangeInPlace;
  std::optional<platform::FileIdentity> backup;
  std::optional<std::int64_t> backupCrc;
  std::optional<platform::FileIdentity> written;
  std::optional<std::int64_t> writtenCrc;
  // The path held a symbolic link with this text: the backup is that link.
  std::optional<std::string> link;
  // The name the backup's original had, where a hand-over brought it to a
  // path spelled otherwise: it comes back under that name.
  std::optional<std::string> ownPath;
  const std::string& originalPath() const { return ownPath ? *ownPath : path; }
  // Nothing was there and nothing is left: a deletion that found nothing,
  // or a file that the installation made and deleted again.
  bool leftNothing() const { return !hasBackup && after == kAfterAbsent; }
};

// The columns of changes that changeFrom() reads, for a row named c; a
// journal without b_link or b_path (an older one that could not be given
// them) reads NULL in their place.
const std::string& changeColumns(bool linkColumn, bool ownPathColumn);
inline constexpr int kChangeColumnCount = 20;
Journal::Change changeFrom(const Statement& row);
// Whether the change's path holds what it left there, as verify tells it
// (the file's identity, or its CRC-32 where that is all there is).
FileState verifiedState(platform::FileSystem& files, const Journal::Change& change);

// installations.state of a forgotten installation whose row stays: the
// newest one's, so that its id is never given again (SQLite gives a new row
// one more than the largest id). Nothing else reads such a row. Far above
// the states an installation can be in, which may grow.
inline constexpr int kForgotten = 100;

int stateValue(InstallationState state);
InstallationState stateFrom(std::int64_t value);

// Removes a file of the game folder; whether it is gone.
bool removeFileOk(platform::FileSystem& files, const std::string& path);

// Moves the file at from to to, replacing a file there: one rename where
// the two are on one file system, else a flushed copy put in place by a
// rename beside to, and then from removed. False, with both as they were,
// when it cannot be done.
bool moveFile(platform::FileSystem& files, const std::string& from, const std::string& to);
// The same for the symbolic link at from, which is moved as itself and
// never followed: where a rename cannot move it, a link with its text is
// made at to and then from is removed.
bool moveLink(platform::FileSystem& files, const std::string& from, const std::string& to);
// Why the journal's folder cannot be used: .vived or .vived/backup is a
// link, or journal.db a link or not a file. None when each is sound or
// missing. Nothing is read or written through them otherwise.
std::optional<std::string> journalFolderProblem(platform::FileSystem& files);
// The same, and for the backup folder of one installation.
std::optional<std::string> backupFolderProblem(platform::FileSystem& files,
                                               std::int64_t installation);
// Why the file at path cannot be used as a backup: a link, or not a file.
// None when it is a plain file or missing.
std::optional<std::string> backupFileProblem(platform::FileSystem& files, const std::string& path);
// Why the backup of a deleted symbolic link cannot be used: anything but a
// link with the text recorded. None when it is that link or missing.
std::optional<std::string> linkBackupProblem(platform::FileSystem& files, const std::string& path,
                                             const std::string& text);
// The check that fits the change's backup: a link for a deleted link, a
// plain file otherwise.
std::optional<std::string> changeBackupProblem(platform::FileSystem& files,
                                               const Journal::Change& change,
                                               const std::string& path);

// Why the changes of installation cannot be undone on this system: a path
// that is no UTF-8, as an older Windows build wrote it in its ANSI code page,
// which only the Windows build knows (and converts). None on Windows.
std::optional<std::string> ansiPathProblem(std::int64_t installation,
                                           const std::vector<Journal::Change>& changes);

// The CRC-32 of a whole file; none when it cannot be read.
std::optional<std::uint32_t> fileCrc(platform::FileSystem& files, const std::string& path);
// The same, of what is left to read of an open file.
std::optional<std::uint32_t> crcOf(platform::ReadableFile& file);
// crc carried on over size more bytes.
std::uint32_t addToCrc(std::uint32_t crc, const char* data, std::size_t size);

// Finds the changes to one path across installations: what undo, verify
// and the views ask (with undone, which the views' pass over every path
// then reads from the index alone), and one installation's changes.
// The first reader of a journal builds them; installing then keeps them
// current, which costs little per file (an installation's rows go to the
// end of the index by installation and, its paths arriving mostly in
// order, to a few places in the index by path), where building them again
// after every install would cost the next reader a pass over every row.
// (changes_by_key indexed the stored key as it was, before an empty one
// stood for the path; changes_by_path_key the path without undone.)
inline constexpr char kDropOldKeyIndex[] =
    "DROP INDEX IF EXISTS changes_by_key; DROP INDEX IF EXISTS changes_by_path_key";
inline constexpr char kMakeKeyIndex[] =
    "DROP INDEX IF EXISTS changes_by_key; DROP INDEX IF EXISTS changes_by_path_key;"
    " CREATE INDEX IF NOT EXISTS changes_by_path"
    " ON changes(coalesce(nullif(key, ''), path), installation, undone);"
    " CREATE INDEX IF NOT EXISTS changes_by_installation ON changes(installation, id)";

}  // namespace vived::journal
