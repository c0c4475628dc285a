// The system's calls behind the journal's part of FileSystem (see
// file_system.h), for the system's file systems of this folder only: file
// identities, hard links, renames over an existing name, flushing files and
// folders, and reading folders. Paths are relative to the working folder or
// absolute, with '/' or '\\' as separators, as in platform.h. Everything
// outside src/platform asks a FileSystem instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace vived::platform {

// What is at path, without following a final symbolic link.
EntryKind entryKind(const std::string& path);

// True when path itself is a symbolic link, or on Windows any reparse point
// (a junction, a mount point): something that may lead anywhere.
bool isLink(const std::string& path);

// The text of the symbolic link at path, as it was made (never resolved);
// none when path is no symbolic link, or on systems where the journal does
// not keep links (Windows).
std::optional<std::string> readLink(const std::string& path);

// Makes a symbolic link at path holding text; path must not exist. False
// where it cannot be made, and on systems where the journal does not keep
// links (Windows).
bool makeLink(const std::string& text, const std::string& path);

// The identity of the regular file at path; none for anything else.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// True when the file at path has another name as well (a hard link).
bool hasOtherNames(const std::string& path);

// Gives the file at existing a second name; the new name must not exist.
// noHardLinks where the file system has none, or where the two names are
// on different file systems.
LinkResult hardLink(const std::string& existing, const std::string& link);

// Whether the system keeps the file from being removed or replaced by its
// own attribute (Windows: read-only); never on POSIX systems, where the
// folder's rights decide.
bool isProtectedFile(const std::string& path);

// Copies a file to a new name (which must not exist) and flushes the copy.
bool copyFileDurably(const std::string& from, const std::string& to);

// Renames from to to, replacing a file at to in one step.
bool renameOver(const std::string& from, const std::string& to);

// Makes the file's bytes durable.
bool syncFile(const std::string& path);

// Makes the names in the folder that holds path durable (where the system
// has a way; a no-op elsewhere).
bool syncFolderOf(const std::string& path);

// Makes the folder unless it is there; hidden where the system has such an
// attribute. True when the folder exists afterwards.
bool makeHiddenFolder(const std::string& path);

// Removes a folder only when it is empty. True when it is gone.
bool removeEmptyFolder(const std::string& path);

// Removes a file of the journal's own, also one marked read-only.
bool removeOwnFile(const std::string& path);

// The names in a folder, without "." and ".."; none when it cannot be read.
std::optional<std::vector<std::string>> folderNames(const std::string& path);

// True when the folder exists and a new file can be made in it.
bool folderIsWritable(const std::string& path);

// Whether a file of this name can be made here at all: on Windows no name
// holds a control byte or any of < > " | ? *, which other systems allow.
bool canHoldName(const std::string& path);

// Whether the file system compares names without regard to letter case.
bool namesIgnoreCase();

// Opens the file at path for appending, making it when missing; none when it
// cannot be, or when path is a link.
std::unique_ptr<AppendOnlyFile> openAppendOnly(const std::string& path);

// Locks the file at path (making it when missing) for this process alone.
// Where another process holds it: with wait, waits for it; without, gives
// none and busy. The lock is the one the Windows build takes (a byte-range
// lock on the first byte), so that it also keeps out the Windows program
// running under Wine. A link at path is never followed: refused, as is
// anything there that is not a plain file.
std::unique_ptr<FileLock> lockFile(const std::string& path, bool wait, LockOutcome& outcome);
// The path as the game folder's files are found by it: where the system
// compares names by their bytes, each component that exists in another
// letter case is given as it is spelled on disk; elsewhere path itself.
std::string spelledOnDisk(const std::string& path);

// Whether FileSystem::commitBatch() flushes the whole file system of the game
// folder before its renames (so a journal written just before is flushed
// with it), rather than each staged file alone.
bool batchCommitFlushesFileSystem();

}  // namespace vived::platform
