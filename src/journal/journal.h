// The install journal: what each installation did to the game folder, with
// backups of the files it replaced or deleted, so that any installation can
// be undone later in any order. It lives in the game folder (the working
// folder): the database .vived/journal.db and the backups under
// .vived/backup/<installation id>/<change id>.
//
// Write-ahead rules. A crash at any moment leaves the journal consistent
// with the folder, which means: no file's old bytes are ever out of reach of
// the journal, and every change the journal records as done has been done.
//
//  - Replace: beforeReplace() links (or, without hard links, copies and
//    flushes) the old file into the backup folder and records the backup,
//    before the caller writes anything. The caller calls commit() before it
//    renames the new file over the old one, and makes the journal durable
//    with that same rename batch (commit(Flush::now), or its own flush of the
//    whole file system after commit()). A crash before the rename leaves the
//    old file in place and a backup that is the very same file; undo sees
//    that and only drops the backup. A crash after it leaves a record whose
//    new version is not known: undo then keeps the file and reports it, and
//    the backup stays (--force restores it).
//  - Delete: deleteWithBackup() records the deletion, commits and flushes the
//    journal, and only then renames the file into the backup folder; that
//    rename is the deletion. A crash between the two leaves the file where
//    it was and a record that undo treats as done (the file is there).
//    A symbolic link is deleted the same way as itself, never followed: the
//    backup is the link (made again from its text where a rename cannot
//    move it), its text recorded, and undo puts the same link back, after
//    the installation's files and folders.
//  - Create: beforeCreate() records the intent in the open transaction.
//    A creation carried out before the next commit() may be lost from the
//    journal by a crash; the file is then left behind by undo, but no old
//    bytes are at stake. A caller that batches creations as it batches
//    replacements (commit() before linking the batch) makes this strict too.
//  - An undo marks the installation as being undone, then restores one file
//    at a time, each by one rename that is flushed, and records each when it
//    is done. Every step first looks at the folder, so running the undo
//    again after an interruption finishes the job without doing a step
//    twice.
//
// Entries are written in batches, one SQLite transaction each (WAL mode),
// so that the journal costs little next to the files themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/game_paths.h"
#include "common/tag_table.h"
#include "journal/database.h"
#include "platform/file_system.h"

namespace vived::journal {

// The journal's folder in the game folder, and its parts.
inline constexpr const char* kFolder = kJournalFolderName;
inline constexpr char kDatabase[] = ".vived/journal.db";
inline constexpr char kBackupFolder[] = ".vived/backup";
// Where forget moves the player's changed files that undo --force kept
// beside a backup: .vived/kept/<installation>/<change>.changed.
inline constexpr char kKeptFolder[] = ".vived/kept";
// New files and folders noted ahead of their making, between two commits of
// the database (see aboutToLink()).
inline constexpr char kAheadLog[] = ".vived/journal.ahead";
// Room kept on the journal's disk, given up when the disk is full so that
// the journal can still record that it failed.
inline constexpr char kReserve[] = ".vived/journal.reserve";
inline constexpr std::size_t kReserveBytes = 64 * 1024;

// How paths are compared: separators made '/', empty and "." parts dropped,
// letters in their letter-case key (common/paths.h), the same on every
// system.
std::string pathKey(std::string_view path);

// Why an entry changed nothing.
enum class Passed { kept, skipped, refused };

enum class DeleteResult { deleted, missing, failed };

enum class Flush {
  later,  // the caller flushes the whole file system before the change
  now,    // the journal flushes itself and its backup folder
};

enum class InstallationState {
  interrupted,   // began and never ended: recorded changes can be undone
  inPlace,       // ended, not undone
  undoing,       // an undo began and did not end: run it again
  undone,        // every change undone
  partlyUndone,  // undone but for changed files that were kept
  // The journal failed part-way: later changes were made without a record,
  // and backups may be there that no record names.
  journalFailed,
};

struct InstallationSummary {
  std::int64_t id = 0;
  std::int64_t time = 0;  // seconds since 1970, UTC
  std::string archive;
  int created = 0;
  int replaced = 0;
  int deleted = 0;
  InstallationState state = InstallationState::inPlace;
  bool canUndo() const { return state != InstallationState::undone; }
};

enum class UndoStep {
  removed,        // a created file deleted
  restored,       // old bytes back (or a deleted file back)
  handedOver,     // a later installation changed the path: the file stays
  keptChanged,    // changed since: the file stays, the backup is kept
  forced,         // changed since, restored anyway; the changed file kept
  forcedRemoval,  // a created file changed since, removed anyway into the backup folder
  removedFolder,  // a folder the installation made, now empty
  failed,         // the restore could not be carried out; backup kept
  backupGone,     // the backup is no longer there: nothing to restore from
  removeFailed,   // a created file could not be removed (read-only or held open)
  refused,        // the journal names no path inside the game folder: passed over
  unnameable,     // this system cannot hold a file of that name: passed over
  unrecorded,     // a backup that no change names (the journal failed): kept; with no
                  // backup, the changes made after the journal failed, named nowhere
};

struct UndoEvent {
  UndoStep step = UndoStep::restored;
  std::string path;
  std::string backup;             // the backup kept, or where the changed file went
  std::int64_t installation = 0;  // handedOver: the later installation
};

// What an undo forces: files changed since the installation are restored
// anyway (--force), all of them or those named. Paths are as the undo's
// events name them, so that a preview's paths can be chosen from.
struct UndoOptions {
  bool dryRun = false;  // decide and tell every step, change nothing
  bool forceAll = false;
  std::set<std::string> forcePaths;
  // Told after each change undone, with how many there are to undo.
  std::function<void(std::size_t done, std::size_t total)> progress;
  bool forces(const std::string& path) const { return forceAll || forcePaths.count(path) != 0; }
};

enum class UndoResult {
  done,
  notFound,
  alreadyUndone,
  journalFailed,
  journalUnreadable,  // problem says why; nothing was changed
};

struct UndoReport {
  UndoResult result = UndoResult::done;
  std::vector<UndoEvent> events;
  std::string problem;
  bool keptSomething() const;
  // Whether --force would restore something that was kept.
  bool forceWouldHelp() const;
};

enum class FileState { unchanged, changed, missing, unknown, backupMissing, refused };

struct VerifiedFile {
  std::int64_t installation = 0;
  std::string path;
  FileState state = FileState::unchanged;
};

enum class ForgetResult { forgotten, notFound, failed, unreadable };

// What forget() says besides its result.
struct ForgetReport {
  // Files in the installation's backup folder that no change names (left
  // by an installation whose journal failed): kept, never deleted.
  std::vector<std::string> kept;
  // The changed files that undo --force kept (path, where it is now):
  // moved out of the backups rather than deleted.
  std::vector<std::pair<std::string, std::string>> changedKept;
  std::string problem;     // unreadable: why
  std::int64_t freed = 0;  // bytes of the backups deleted
};

// An add-on file as the journal knows it: its name as it was given, and
// the CRC-32 and size of its bytes, which tell it again under another name.
struct AddOnFile {
  std::string name;
  std::uint32_t crc = 0;
  std::int64_t size = 0;
  bool sameBytes(const AddOnFile& other) const { return crc == other.crc && size == other.size; }
};
// Reads the file at path (relative to the working folder, or absolute);
// none when it cannot be read.
std::optional<AddOnFile> hashAddOnFile(const std::string& path);
// The same, read through files.
std::optional<AddOnFile> hashAddOnFile(platform::FileSystem& files, const std::string& path);

// --- Views of the journal, as records; views.h renders them -------------

// What an entry of an installation did at its path.
enum class FileOutcome { created, replaced, deleted, kept, skipped, refused };
// Where an undo of the installation left the change.
enum class ChangeUndo { inPlace, undone, kept };

struct InstalledFile {
  std::string path;
  FileOutcome outcome = FileOutcome::created;
  ChangeUndo undo = ChangeUndo::inPlace;
  // Whether the path still holds what the installation left there; none
  // for entries that changed nothing, changes undone, and paths that a
  // later installation in place changed since (overwrittenBy).
  std::optional<FileState> verify;
  std::int64_t overwrittenBy = 0;  // the next installation in place on the path, or 0
};

struct InstallationRecord {
  InstallationSummary summary;
  std::optional<AddOnFile> addOn;  // none for installations made before it was recorded
  // The first installation of the run of its add-on file (the members of
  // one container share it); 0 for installations made before it was recorded.
  std::int64_t run = 0;
  std::int64_t backupBytes = 0;  // what a forget would free
  // Installations in place whose files this one replaced, and the reverse.
  std::vector<std::int64_t> overwrote;
  std::vector<std::int64_t> overwrittenBy;
};

struct InstallationDetail {
  InstallationRecord record;
  std::int64_t totalFiles = 0;  // changes and entries passed over
  std::int64_t offset = 0;
  std::vector<InstalledFile> files;  // the page asked for
};

// What an undo of one writer of a contested path would leave there.
enum class ConflictUndo {
  handOver,  // a later installation in place keeps the path as it wrote it
  restore,   // the bytes of the writer before (or what was there before all) come back
  keep,      // the file was changed since: the undo keeps it (--force restores)
};

struct ConflictWriter {
  std::int64_t installation = 0;
  std::string archive;
  ConflictUndo undo = ConflictUndo::handOver;
  // handOver: the installation the path is handed to; restore and keep:
  // the one whose bytes come back (with --force, for keep).
  std::int64_t then = 0;
};

struct Conflict {
  std::string path;
  std::int64_t current = 0;                // the last writer, whose bytes are there
  FileState state = FileState::unchanged;  // of the file against the last writer's
  std::vector<ConflictWriter> writers;     // oldest first
};

// Which installations in place were made from an add-on: by its bytes, and
// for installations recorded without them, by the file's name.
class InstalledAddOns {
 public:
  struct Row {
    std::int64_t id = 0;
    std::string archive;
    std::optional<AddOnFile> addOn;
  };
  explicit InstalledAddOns(std::vector<Row> rows) : rows_(std::move(rows)) {}
  std::vector<std::int64_t> madeFrom(const AddOnFile& file) const;

 private:
  std::vector<Row> rows_;
};

class Journal {
 public:
  struct Change;  // one recorded change, as read back (journal_internal.h)

  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens the game folder's journal, making it when missing. None when it
  // cannot be written; problem then says why, in a few words. Every file
  // the journal and its undo touch goes through files (the game folder's);
  // without it, through the system's file system of the working folder.
  static std::unique_ptr<Journal> openForInstalling(std::string& problem);
  static std::unique_ptr<Journal> openForInstalling(std::unique_ptr<platform::FileSystem> files,
                                                    std::string& problem);
  // Opens an existing journal for reading and undoing. None when there is
  // none (problem empty) or when it cannot be opened (problem set).
  static std::unique_ptr<Journal> openExisting(std::string& problem);
  static std::unique_ptr<Journal> openExisting(std::unique_ptr<platform::FileSystem> files,
                                               std::string& problem);

  // --- Recording an installation, in the order the installer acts ---------
  // Every path is relative to the game folder. After the first failure to
  // write the journal, recording stops for good (isRecording() is false,
  // takeProblem() says why once) and deleteWithBackup() deletes plainly.

  // Starts the record of one archive; false when the journal failed.
  // runStart: the installation that began the run of the add-on file this
  // archive comes from (a container's first member); 0 when this one begins
  // it. The run tells the members of one container installed together.
  bool beginInstallation(std::string_view archive, std::int64_t time,
                         const std::optional<AddOnFile>& addOn = std::nullopt,
                         std::int64_t runStart = 0);
  // The installation being recorded, or the last one; 0 before any.
  std::int64_t installation() const { return installation_; }
  // No file is at path; the caller is about to write one. Gives the change
  // the write is recorded under (0 when none is).
  std::int64_t beforeCreate(const std::string& path);
  // A file is at path and the caller is about to replace it: backs it up.
  // Gives the change as beforeCreate() does.
  std::int64_t beforeReplace(const std::string& path);
  // The new file at path is in place. crc: the CRC-32 of its bytes when the
  // caller has it; the journal reads the file only when it needs to.
  // identity, when given, is the file's as its writer saw it once in place,
  // which spares a look-up of the path.
  void afterWrite(const std::string& path, std::optional<std::uint32_t> crc = std::nullopt,
                  std::optional<platform::FileIdentity> identity = std::nullopt);
  // The same, for the change that the before-call gave: the path is not
  // looked up again.
  void afterWrite(std::int64_t change, const std::string& path, std::optional<std::uint32_t> crc,
                  std::optional<platform::FileIdentity> identity);
  // The staged file for change is about to be linked or renamed into place
  // at path; identity, where known, is the one it will have there, and crc
  // the CRC-32 of its bytes, which the other system's build, to which the
  // identity means nothing, tells it by. The row then records it as
  // written, so that an undo after a crash tells the add-on's file from
  // anything else. With logAhead (a new file, linked on
  // its own without a commit of the database first) the record also goes
  // into the ahead log at once, which the next writer folds into the
  // database should this program die before its next commit.
  void aboutToLink(std::int64_t change, const std::string& path,
                   const std::optional<platform::FileIdentity>& identity,
                   std::optional<std::uint32_t> crc, bool logAhead);
  // Brings the journal up to date for a writer: the names and keys that
  // older builds wrote are given the form every row has now (see
  // convertAnsiPaths() and foldKeys()), and what a program that died left
  // in the ahead log is folded into the database, and the copies of container
  // members it left in the game folder are removed. For writers only, holding
  // the writer lock. False when the journal cannot be written.
  bool recoverAhead();
  // The write announced for path did not happen; the old file (if any) is
  // still there.
  void writeAbandoned(const std::string& path);
  // Deletes the file, or the symbolic link, at path by moving it into the
  // backup folder.
  DeleteResult deleteWithBackup(const std::string& path);
  // An entry that changed nothing.
  void passed(const std::string& path, Passed why);
  // Writes what was recorded so far into the journal file; the changes
  // announced so far are then write-ahead. False when the journal failed.
  bool commit(Flush flush = Flush::later);
  // Ends the record of the archive.
  void endInstallation();

  bool isRecording() const { return recording_; }
  // The reason for the first failure, once; none afterwards or without one.
  std::optional<std::string> takeProblem();

  // --- Looking back and undoing ------------------------------------------
  // Newest first. None when the journal cannot be read.
  std::optional<std::vector<InstallationSummary>> history();
  UndoReport undo(std::int64_t installation, bool force);
  // The one undo; with options.dryRun it tells what it would do now and
  // changes nothing (the folders it would remove are those it finds empty
  // but for files it would remove).
  UndoReport undo(std::int64_t installation, const UndoOptions& options);
  // history() with what a forget frees and who overwrote whom.
  std::optional<std::vector<InstallationRecord>> records();
  // The installations as records() gives them, without their counts, marks
  // and backups: what tells them apart and groups them, read at once.
  std::optional<std::vector<InstallationRecord>> installationRows();
  // One installation and a page of its files (limit < 0: all of them).
  // found is false when there is no such installation.
  std::optional<InstallationDetail> detail(std::int64_t installation, std::int64_t offset,
                                           std::int64_t limit, bool& found);
  // Every path that more than one installation in place changed, by path.
  std::optional<std::vector<Conflict>> conflicts();
  std::optional<InstalledAddOns> installedAddOns();
  // The installation in place whose file is at each path now: the last one
  // in place that wrote it; 0 for a path none did (the game's own file).
  std::optional<std::vector<std::int64_t>> lastWriters(const std::vector<std::string>& paths);
  // The files that in-place installations wrote last (and the backups they
  // keep), with what became of them. None when the journal cannot be read.
  std::optional<std::vector<VerifiedFile>> verify();
  // deleteChanged: the changed files that undo --force kept are deleted with
  // the backups, where otherwise they are moved to kKeptFolder.
  ForgetResult forget(std::int64_t installation, ForgetReport* report = nullptr,
                      bool deleteChanged = false);
  // The database's account of its last failure.
  std::string databaseError() const { return db_.error(); }

 private:
  // A change recorded in memory, written with the next commit.
  struct Pending {
    std::int64_t id = 0;
    std::string path;
    std::string ownKey;  // empty where the key is the path itself, as it mostly is
    const std::string& key() const { return ownKey.empty() ? path : ownKey; }
    bool hasBackup = false;
    int after = 0;
    std::optional<platform::FileIdentity> backup;
    std::optional<platform::FileIdentity> written;
    std::optional<std::uint32_t> crc;
    std::optional<std::string> link;  // a deleted symbolic link's text
  };

  explicit Journal(std::unique_ptr<platform::FileSystem> files) : files_(std::move(files)) {}
  platform::FileSystem& files() const { return *files_; }
  bool openDatabase(bool create, std::string& problem);
  void addColumns();
  void convertAnsiPaths();
  void foldKeys();
  bool prepareRecording();
  void fail(std::string_view what);
  bool markFailed();
  bool ensureBackupFolder(std::int64_t installation);
  std::string backupPath(std::int64_t installation, std::int64_t change) const;
  const std::string& keyOf(const std::string& path);
  std::optional<std::int64_t> findChange(const std::string& key);
  bool changeHasKey(std::int64_t change, const std::string& key);
  Pending* pendingChange(std::int64_t change);
  Pending& addChange(const std::string& path, const std::string& key, bool hasBackup, int after);
  bool writePending();
  static bool isNewFileRow(const Pending& change);
  static void bindNewFile(Statement& insert, int first, const Pending& change, bool givenId);
  bool idsFollowLargest(std::size_t next, std::size_t count) const;
  void noteWritten(std::int64_t id);
  bool writeChanges(std::size_t next, std::size_t end);
  bool writeLinks(std::size_t next, std::size_t end);
  bool writeNewFiles(std::size_t next, std::size_t end);
  void bindChange(Statement& insert, int first, const Pending& change) const;
  void noteNewFolders(const std::string& path);
  void markUnknown(std::int64_t change);
  void recordAfter(std::int64_t change, const std::string& path, std::optional<std::uint32_t> crc,
                   std::optional<platform::FileIdentity> known = std::nullopt);
  void dropChange(std::int64_t change, const std::string& key);
  void noteNothingToDelete(const std::string& path);

  // The columns that changeFrom() reads, as this journal has them.
  const std::string& changeColumnsRead() const;
  std::optional<Change> loadChange(std::int64_t change);
  // Whether the change's path holds what it left there, as verify tells it.
  FileState stateOf(const Change& change);
  std::optional<std::vector<Change>> changesOf(std::int64_t installation);
  std::optional<Change> nextInPlace(const Change& change);
  std::optional<Change> nextInPlaceByKey(const Change& change, const std::string& key);
  bool spellingTaken(const Change& change, const std::string& found, bool inPlaceToo);
  std::string foundPath(const Change& change);
  void noteOwnMove(const std::string& path, const std::vector<std::string>& keys);
  bool backupHolds(const Change& later, const Change& earlier);
  bool countChanges(std::map<std::int64_t, InstallationRecord*>& byId);
  bool linkOverwrites(std::map<std::int64_t, InstallationRecord*>& byId);
  UndoReport undoAll(std::int64_t installation, const UndoOptions& options);
  enum class ChangeKind { file, link };
  void undoEach(const std::vector<Change>& changes, ChangeKind kind, const UndoOptions& options,
                UndoReport& report);
  void undoChange(const Change& change, const UndoOptions& options, UndoReport& report);
  void restoreOwn(const Change& change, const UndoOptions& options, UndoReport& report);
  bool removeWritten(const Change& change, const std::string& path, UndoReport& report);
  void handOver(const Change& change, const Change& later, const UndoOptions& options,
                UndoReport& report);
  // Carries out a step of an undo; a dry run takes it as done.
  template <typename Step>
  bool carriedOut(Step&& step) {
    return dryRun_ || step();
  }
  bool openUndoBatch();
  bool closeUndoBatch();
  void namesChangedIn(const std::string& path);
  void goneInDryRun(const std::string& path);
  bool emptyAfterDryRun(const std::string& folder) const;
  void removeFolders(std::int64_t installation, UndoReport& report);
  void noteFoldersMade(std::int64_t installation, const std::vector<std::string>& folders);
  void removeTemporaries(const std::vector<Change>& changes, UndoReport& report);
  std::optional<std::string> unsafeBackupOf(const std::vector<Change>& changes) const;
  std::optional<std::string> linkAmongBackups(std::int64_t installation,
                                              const std::vector<Change>& changes) const;
  bool removeNamedBackups(std::int64_t installation, const std::vector<Change>& changes,
                          bool deleteChanged, ForgetReport& report);
  std::vector<std::string> unnamedBackups(std::int64_t installation,
                                          const std::vector<Change>& changes);
  bool dropRecord(std::int64_t installation, bool keepFolders);
  bool setChangeState(std::int64_t change, int undone);
  bool setInstallationState(std::int64_t installation, InstallationState state);

  void removeLeftMemberCopies();
  void logAhead(std::string_view record);
  void logFolderAhead(const std::string& folder);
  void clearAheadLog();

  std::unique_ptr<platform::FileSystem> files_;  // the game folder's
  Database db_;
  bool addOnColumns_ = false;           // the installations table has the add-on's columns
  bool linkColumn_ = false;             // the changes table has b_link
  bool ownPathColumn_ = false;          // and b_path
  bool runColumn_ = false;              // and addon_run
  bool dryRun_ = false;                 // the undo running changes nothing
  std::set<std::string> goneInDryRun_;  // what the dry run would remove
  std::size_t undoDone_ = 0;            // for UndoOptions::progress
  std::size_t undoTotal_ = 0;
  // The undo's open transaction, its changes and the folders whose names
  // they changed (each with a path in it), flushed before it commits.
  Transaction undoBatch_;
  std::size_t batched_ = 0;
  std::map<std::string, std::string> unflushedFolders_;
  std::unique_ptr<platform::AppendOnlyFile> ahead_;
  bool aheadWritten_ = false;  // records since the last commit
  bool recording_ = false;
  Transaction recordingBatch_;  // the open batch of the installation recorded
  std::optional<std::string> problem_;
  bool problemTaken_ = false;
  std::int64_t installation_ = 0;
  bool backupFolderMade_ = false;
  // The changes of this installation by the tags of their keys, as offsets
  // from firstChange_; a tag found is confirmed against the change's key.
  TagTable touched_;
  std::int64_t firstChange_ = 0;
  std::int64_t newChange_ = 0;   // the change the last before-call made, if it made one
  std::int64_t nextChange_ = 0;  // the id the next change gets
  std::vector<Pending> pending_;
  std::unordered_set<std::string> knownFolders_;
  std::string lastFolder_;  // the folder noteNewFolders() was last asked of
  std::string lastPath_;    // the path of the last call, and its key
  std::string lastKey_;
  Statement insertChange_;   // one row
  Statement insertChanges_;  // kRowsPerInsert rows
  Statement insertNewFile_;  // the same for new files whose key is their path
  Statement insertNewFiles_;
  Statement insertNewFilesAssigned_;  // kRowsPerInsert rows whose ids SQLite gives
  // The largest id in the changes table, while it is known; none after a
  // row was taken out or a write failed.
  std::optional<std::int64_t> largestId_;
  Statement updateAfter_;
  Statement insertPassed_;
  Statement insertFolder_;
  Statement keyOfChange_;
  Statement nextInPlace_;
  Statement setChangeState_;
};

}  // namespace vived::journal
