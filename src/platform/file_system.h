// The file system as the installer, the container walk, the settings lookup
// and the driver see it: one interface, with one implementation per system
// and layers over it (tests, plans, journals).
//
// Paths are byte strings in which both '/' and '\\' separate folders. A
// relative path is taken from the folder that the file system was opened on
// (the game folder); an absolute one is used as it is.
//
// A layer wraps another file system and sees every change by the path its
// caller named, before and after it happens: a file created or replaced
// (stage, then commit or commitBatch), a file removed (removeFile), a folder
// made (makeFolder). So a layer can keep a backup before a replacement, look
// without writing, or resolve names in its own way, and the installer never
// knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace vived::platform {

// The outcome of one operation: success, or the system's error code and its
// text.
struct Status {
  int code = 0;
  std::string reason;

  bool ok() const { return code == 0; }
  explicit operator bool() const { return ok(); }
  static Status success() { return {}; }
  static Status failure(int code, std::string reason) { return {code == 0 ? -1 : code, reason}; }
};

enum class CopyResult { copied, readFailed, writeFailed };

enum class CommitResult {
  committed,
  failed,         // the target is unchanged and the staged bytes are gone
  targetRefused,  // a target seen missing was there after all and cannot be replaced
};

// Told the number of bytes copied so far, now and then during a long copy.
using CopyProgress = std::function<void(std::int64_t copied)>;

// A file opened for binary reading, consumed forward.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to size bytes; 0 at the end of the file, -1 on a read error.
  virtual std::int64_t read(char* buffer, std::size_t size) = 0;
  // Moves the read position to an absolute offset.
  virtual bool seekTo(std::int64_t offset) = 0;
  // The file's size in bytes, or -1.
  virtual std::int64_t size() const = 0;
  // The read position, or -1.
  virtual std::int64_t position() const = 0;
  // From now on the bytes before the read position are not read again: the
  // file, a copy of the program's own that is removed afterwards, may give
  // their space back as it is read. Where the system cannot, nothing changes.
  virtual void dropBytesOnceRead() {}
};

// A file written so that its target is never seen half-written: the bytes
// are staged beside the target and replace it only on commit. Destroying an
// uncommitted file discards it, the target unchanged.
class StagedFile {
 public:
  virtual ~StagedFile() = default;

  // The target as the caller named it.
  virtual const std::string& target() const = 0;
  // Whether the target existed when the file was staged: its old bytes must
  // not be lost, so the new ones reach the disk before the target changes.
  virtual bool replacesExisting() const = 0;

  // Writes all of size bytes.
  virtual Status write(const char* data, std::size_t size) = 0;
  // Copies count bytes from source's read position, inside the kernel where
  // it can; source is left after what was read. readFailed when source ends
  // early or cannot be read.
  virtual CopyResult copyFrom(ReadableFile& source, std::int64_t count,
                              const CopyProgress& progress = {}) = 0;
  // No more bytes will come: the file waits for FileSystem::commitBatch().
  // On failure it is discarded.
  virtual Status finish() = 0;
  // Replaces the target now, durably first when it replaces an existing file.
  virtual CommitResult commit() = 0;
  // Drops the staged bytes; the target is unchanged.
  virtual void discard() = 0;
  // After a commit: the identity of the file now at the target, where the
  // system told it without looking the name up again; none otherwise.
  virtual std::optional<FileIdentity> committedIdentity() const { return std::nullopt; }
  // Before a commit, once all bytes are written: the identity the file will
  // have at the target, where the system keeps it through the commit; none
  // where it cannot tell yet.
  virtual std::optional<FileIdentity> stagedIdentity() const { return std::nullopt; }
  // A reader of the bytes written so far and of those still to come, with a
  // read position of its own, that stays valid through a commit or a
  // discard; none where the system cannot give one. Reading past what was
  // written gives the end of the file.
  virtual std::unique_ptr<ReadableFile> readWhileWritten() { return nullptr; }
  // Ends the staged file without a commit and gives its bytes as a file that
  // is never written again: a new staged file that copies it whole may then
  // take the file itself instead of its bytes, where the system can. None
  // where the bytes cannot be read back.
  virtual std::unique_ptr<ReadableFile> handOver() { return nullptr; }
};

// Ends what removeOnInterruption() began when it is destroyed.
class InterruptionGuard {
 public:
  virtual ~InterruptionGuard() = default;
};

// What is at a path, a final symbolic link not followed.
enum class EntryKind { missing, file, folder, other };

enum class LinkResult { linked, noHardLinks, failed };

// An exclusive lock on a file, held until it is destroyed or the process
// ends (a crashed holder loses it with its process).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// refused: the path holds something other than a plain file (a link, a
// folder, a device), whose lock would keep no other program out.
enum class LockOutcome { held, busy, failed, refused };

// A file that is only ever appended to, each append in one write, so that
// a process killed at any moment leaves whole records behind.
class AppendOnlyFile {
 public:
  virtual ~AppendOnlyFile() = default;
  virtual bool append(std::string_view record) = 0;
  // Empties the file.
  virtual bool clear() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // None for a missing file, a folder, or one that cannot be read.
  virtual std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                                       Status* why = nullptr) = 0;
  // Stages a file for target. Fails when the target exists but cannot be
  // opened for writing (a folder, a read-only file) or when no file can be
  // made in its folder. With targetSeenMissing the caller has just found no
  // file it can read there, and the checks of an existing target wait for
  // the commit, which gives targetRefused when they fail.
  virtual std::unique_ptr<StagedFile> stage(const std::string& target, bool targetSeenMissing,
                                            Status* why = nullptr) = 0;
  // Commits files that finish() set aside, in order, after making them all
  // durable: one flush for the batch where the system allows it, one per
  // file where it does not. One result per file.
  virtual std::vector<CommitResult> commitBatch(const std::vector<StagedFile*>& files) = 0;

  // Opens path only when it is a regular file (or a link to one), without
  // waiting on a FIFO or reading a device.
  virtual std::unique_ptr<ReadableFile> openRegularFile(const std::string& path,
                                                        Status* why = nullptr) = 0;

  // True when path opens for reading and is not a folder.
  virtual bool isReadableFile(const std::string& path) = 0;
  // True when something other than a folder is at path, whether or not it
  // can be read: a file that a new one would replace.
  virtual bool isPresentFile(const std::string& path) = 0;
  // True when path is a folder that can be entered.
  virtual bool isEnterableFolder(const std::string& path) = 0;
  // Makes one folder.
  virtual Status makeFolder(const std::string& path) = 0;
  // Removes a file; never a folder.
  virtual Status removeFile(const std::string& path) = 0;
  // Sets the file's last-write time (and its creation time where the system
  // keeps one) to an MS-DOS date (high 16 bits) and time (low 16 bits) read
  // as local time, keeping its last-access time. A stamp that is not a valid
  // MS-DOS date and time, or a file that cannot be stamped, leaves the
  // file's times as they were.
  virtual void setFileDosTime(const std::string& path, std::uint32_t dosDate) = 0;
  // Marks a file of the program's own that an interruption removes, as it
  // removes staged files, while the guard lives (the caller removes the file
  // itself otherwise).
  virtual std::unique_ptr<InterruptionGuard> removeOnInterruption(const std::string& path) = 0;
  // Whether files staged here may be written and committed on other threads
  // while this file system goes on being used on its own: true only where
  // every layer down to the system is safe so.
  virtual bool commitsOnOtherThreads() const { return false; }
  // The file system below now shows other names than this one saw made and
  // removed (a plan dropped changes it had recorded): what a layer learnt of
  // the names there is learnt again.
  virtual void forgetNamesLearnt() {}

  // --- What the install journal and undo need besides -----------------------
  // Paths as above; no name is looked up in another letter case: the journal
  // names files as they are on disk. Layers pass these on unchanged.

  // What is at path.
  virtual EntryKind entryKind(const std::string& path) = 0;
  // True when path itself is a symbolic link, or on Windows any reparse point
  // (a junction, a mount point): something that may lead anywhere.
  virtual bool isLink(const std::string& path) = 0;
  // The text of the symbolic link at path, as it was made (never resolved);
  // none when path is no symbolic link, or where the journal keeps no links
  // (Windows).
  virtual std::optional<std::string> readLink(const std::string& path) = 0;
  // Makes a symbolic link at path holding text; path must not exist. False
  // where it cannot be made, and where the journal keeps no links (Windows).
  virtual bool makeLink(const std::string& text, const std::string& path) = 0;
  // The identity of the regular file at path; none for anything else.
  virtual std::optional<FileIdentity> fileIdentity(const std::string& path) = 0;
  // True when the file at path has another name as well (a hard link).
  virtual bool hasOtherNames(const std::string& path) = 0;
  // Gives the file at existing a second name; the new name must not exist.
  // noHardLinks where the file system has none, or where the two names are
  // on different file systems.
  virtual LinkResult hardLink(const std::string& existing, const std::string& link) = 0;
  // Whether the system keeps the file from being removed or replaced by its
  // own attribute (Windows: read-only); never on POSIX systems, where the
  // folder's rights decide.
  virtual bool isProtectedFile(const std::string& path) = 0;
  // Copies a file to a new name (which must not exist) and flushes the copy.
  virtual bool copyFileDurably(const std::string& from, const std::string& to) = 0;
  // Renames from to to, replacing a file at to in one step.
  virtual bool renameOver(const std::string& from, const std::string& to) = 0;
  // Makes the file's bytes durable.
  virtual bool syncFile(const std::string& path) = 0;
  // Makes the names in the folder that holds path durable (where the system
  // has a way; a no-op elsewhere).
  virtual bool syncFolderOf(const std::string& path) = 0;
  // Makes the folder unless it is there; hidden where the system has such an
  // attribute. True when the folder exists afterwards.
  virtual bool makeHiddenFolder(const std::string& path) = 0;
  // Removes a folder only when it is empty. True when it is gone.
  virtual bool removeEmptyFolder(const std::string& path) = 0;
  // Removes a file of the journal's own, also one marked read-only.
  virtual bool removeOwnFile(const std::string& path) = 0;
  // The names in a folder, without "." and ".."; none when it cannot be read.
  virtual std::optional<std::vector<std::string>> folderNames(const std::string& path) = 0;
  // True when the folder exists and a new file can be made in it.
  virtual bool folderIsWritable(const std::string& path) = 0;
  // Whether a file of this name can be made here at all: on Windows no name
  // holds a control byte or any of < > " | ? *, which other systems allow.
  virtual bool canHoldName(const std::string& path) = 0;
  // Whether the file system compares names without regard to letter case.
  virtual bool namesIgnoreCase() = 0;
  // Opens the file at path for appending, making it when missing; none when
  // it cannot be, or when path is a link.
  virtual std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path) = 0;
  // Locks the file at path (making it when missing) for this process alone.
  // Where another process holds it: with wait, waits for it; without, gives
  // none and busy. A link at path is never followed: refused, as is
  // anything there that is not a plain file.
  virtual std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait,
                                             LockOutcome& outcome) = 0;
  // The path as the game folder's files are found by it: where the system
  // compares names by their bytes, each component that exists in another
  // letter case is given as it is spelled on disk; elsewhere path itself.
  virtual std::string spelledOnDisk(const std::string& path) = 0;
  // Whether commitBatch() flushes the whole file system of the game folder
  // before its renames (so a journal written just before is flushed with
  // it), rather than each staged file alone.
  virtual bool batchCommitFlushesFileSystem() const = 0;
};

// Copies count bytes from source into target through a buffer of
// bufferSize bytes in user space, where reads and writes fail apart: for
// file systems, or sources, that have no faster way.
CopyResult copyThroughBuffer(ReadableFile& source, StagedFile& target, std::int64_t count,
                             const CopyProgress& progress, std::size_t bufferSize);

// Commits each file in turn, for a batch already made durable.
std::vector<CommitResult> commitEach(const std::vector<StagedFile*>& files);

// The system's file system, relative paths taken from folder ("." for the
// working folder).
std::unique_ptr<FileSystem> openFileSystem(const std::string& folder);

// A layer put right over the system's file system, below what finds names in
// another letter case: it sees every path as it is spelled on disk.
using OnDiskLayer = std::function<std::unique_ptr<FileSystem>(std::unique_ptr<FileSystem>)>;
std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk);

// As above, for a layer that changes the folder only in its own eyes (a plan
// records changes instead of making them): names in another letter case are
// then found among the names the layer shows, which namesSeen gives from the
// system's own look-up. Windows finds names itself and does not ask.
struct NameLookup;
using NamesSeen = std::function<NameLookup(NameLookup onDisk)>;
std::unique_ptr<FileSystem> openFileSystem(const std::string& folder, const OnDiskLayer& onDisk,
                                           const NamesSeen& namesSeen);

// How many staged files may wait at once for their commit; an interrupt
// removes the temporary files of these many.
inline constexpr std::size_t kPendingTemporarySlots = 256;

// Marks the temporary file of a staged file: "<target>.vived-tmp-<process
// id>-<counter>", or, where that would be too long for the file system,
// "vived-tmp-<process id>-<counter>" in the target's folder.
inline constexpr std::string_view kTemporaryMark = "vived-tmp-";

}  // namespace vived::platform
