// Everything vkt's journal commands (history, show, conflicts, undo, verify,
// forget) print.
#pragma once

namespace vived::vkt::journal_command_messages {

// vkt history
inline constexpr char kHistoryUsage[] =
    "Usage: vkt history [--json] [-C DIR]\n"
    "Lists the installations recorded in this game folder, newest first.\n"
    "With --json, each with the bytes its backups take (what forget frees) and the\n"
    "installations in place whose files it replaced or that replaced its files.\n"
    "\n"
    "Exit status: 0 when the list was printed; 2 when the journal cannot be read,\n"
    "the folder is not a game folder, or the arguments are wrong.\n";
// All that history prints for an empty journal: neither the header nor the footer goes with it.
inline constexpr char kNoInstallations[] = "No installations are recorded in this folder.\n";
// Spaced by hand to match the widths in kHistoryRow, with two spaces between columns; a change to
// one needs the same change in the other.
inline constexpr char kHistoryHeader[] =
    "   ID  TIME                     CREATED  REPLACED  DELETED  STATE             ARCHIVE\n";
// The time has no width of its own and lines up because a text like "2023-11-14 22:13:20 UTC"
// takes the 23 characters the header leaves for it. Widths are minimums, so an ID above 99999
// pushes the rest of its row to the right.
inline constexpr char kHistoryRow[] = "%5lld  %s  %7d  %8d  %7d  %-16s  %s\n";
inline constexpr char kHistoryFooter[] =
    "Every installation that is not undone can be undone with: vkt undo ID\n";
// The state texts from here to kStateJournalFailed must fit the 16 characters of the STATE column,
// or the archive name after them shifts.
inline constexpr char kStateInterrupted[] = "interrupted";
inline constexpr char kStateInPlace[] = "in place";
// Exactly 16 characters, the longest of the states, so it just fills its column.
inline constexpr char kStateUndoing[] = "undo interrupted";
inline constexpr char kStateUndone[] = "undone";
inline constexpr char kStatePartlyUndone[] = "partly undone";
inline constexpr char kStateJournalFailed[] = "journal failed";

// vkt undo
inline constexpr char kUndoUsage[] =
    "Usage: vkt undo [--force | --force=PATH...] [--dry-run] [--json] [--no-wait]\n"
    "                [-C DIR] ID\n"
    "Puts the game folder back as if installation ID had never happened.\n"
    "Files changed since the installation are kept unless --force is given;\n"
    "with --force they are restored anyway and the changed file is kept as a backup.\n"
    "--force=PATH does so for the file at PATH alone (as the undo names it), and may\n"
    "be given for several files.\n"
    "With --dry-run it tells what it would do now and changes nothing.\n"
    "With --json it tells the same as JSON.\n"
    "With --no-wait it ends at once (status 2) when another program is changing\n"
    "the game folder, rather than wait for it.\n"
    "\n"
    "Exit status: 0 when the installation is undone (or was already); 1 when\n"
    "files were kept (changed since, or not removable); 2 when there is no such\n"
    "installation, the journal cannot be read or written, the folder is not a\n"
    "game folder, another program is changing it (with --no-wait), or the\n"
    "arguments are wrong.\n";
// For a path with nothing earlier to go back to; kRestored is for one whose older content is put
// back.
inline constexpr char kRemoved[] = "Removed %s\n";
inline constexpr char kRestored[] = "Restored %s\n";
// The number is the later installation whose bytes stay, not the one being undone: undo 1 prints
// "Left a.dat as installation 2 wrote it". Such a file does not make the undo partial.
inline constexpr char kHandedOver[] = "Left %s as installation %lld wrote it\n";
// Unlike a file handed over to a later installation, a file kept for this reason makes the exit
// status 1.
inline constexpr char kKeptChanged[] = "Kept %s: changed since the installation\n";
// Takes the path first and the backup second; both are strings, so the compiler cannot notice a
// swap.
inline constexpr char kKeptChangedWithBackup[] =
    "Kept %s: changed since the installation; its backup is %s\n";
// The second name is where the player's changed bytes went, such as .vived/backup/2/4.changed, and
// not the backup that was restored.
inline constexpr char kForcedRestore[] = "Restored %s; the changed file is kept as %s\n";
inline constexpr char kForcedRemoval[] = "Removed %s; the changed file is kept as %s\n";
inline constexpr char kRemovedFolder[] = "Removed folder %s\n";
// Here the backup still exists and can be copied back by hand; kBackupGone is for when it does
// not.
inline constexpr char kRestoreFailed[] = "Could not restore %s; its backup is %s\n";
inline constexpr char kBackupGone[] = "Could not restore %s: its backup %s is gone\n";
// Names the backup rather than a path in the game folder, because the journal broke off before it
// recorded which path the backup belongs to.
inline constexpr char kUnrecordedBackup[] =
    "Could not restore the file backed up as %s: the journal failed before it named it\n";
inline constexpr char kUnrecordedWrites[] =
    "Could not undo what installation %lld did after its journal failed: the files it "
    "wrote or deleted since are named nowhere and stay as they are\n";
// Advises another undo rather than --force, since what stands in the way is access to the file and
// not a change in its content.
inline constexpr char kRemoveFailed[] =
    "Could not remove %s: it is read-only or held open (%s); undo again once it is free\n";
inline constexpr char kRefusedPath[] =
    "Passed over %s: the journal names no path inside the game folder\n";
// The first name is the path passed over, the second the backup in which the link is kept.
inline constexpr char kRefusedLink[] =
    "Passed over %s: the link that the journal keeps leads out of the game folder "
    "or into .vived; it stays in the backups as %s\n";
inline constexpr char kUnnameablePath[] =
    "Passed over %s: this system cannot hold a file of that name\n";
inline constexpr char kUndone[] = "Installation %lld is undone\n";
// The ID appears twice and must be passed twice, once for the sentence and once for the command to
// type: "Installation 2 is undone except ... vkt undo --force 2".
inline constexpr char kPartlyUndone[] =
    "Installation %lld is undone except for the files kept above; "
    "vkt undo --force %lld restores them\n";
// The same where --force would restore nothing more.
inline constexpr char kPartlyUndoneNothingToForce[] =
    "Installation %lld is undone except for the files kept above\n";
// Goes with status 0, so repeating an undo is no failure.
inline constexpr char kAlreadyUndone[] = "Installation %lld is already undone\n";

// vkt verify
inline constexpr char kVerifyUsage[] =
    "Usage: vkt verify [--all] [--json] [-C DIR]\n"
    "Tells which installed files no longer hold what their installation wrote,\n"
    "and counts the files that still do; with --all it lists every file.\n"
    "\n"
    "Exit status: 0 when every file is as installed; 1 when one changed or is\n"
    "missing; 2 when the journal cannot be read, the folder is not a game\n"
    "folder, or the arguments are wrong.\n";
// The state column is 14 characters wide, which kBackupMissing fills exactly; a longer state text
// would push the path out of line.
inline constexpr char kVerifyRow[] = "%-14s  %s  (installation %lld)\n";
inline constexpr char kAsInstalled[] = "as installed";
inline constexpr char kChanged[] = "changed";
inline constexpr char kMissing[] = "missing";
inline constexpr char kUnknown[] = "not known";
inline constexpr char kBackupMissing[] = "backup missing";
inline constexpr char kRefusedState[] = "not in folder";
// The counts are ints, unlike the installation IDs, which are long long. Without --all, the first
// count is the one trace of the unchanged files.
inline constexpr char kVerifySummary[] = "%d as installed, %d changed since\n";

// vkt forget
inline constexpr char kForgetUsage[] =
    "Usage: vkt forget [--delete-changed] [--no-wait] [-C DIR] ID\n"
    "Deletes the backups and the record of installation ID; it can then no longer be undone.\n"
    "The changed files that undo --force kept are moved to .vived/kept/ID/, or\n"
    "deleted too with --delete-changed.\n"
    "With --no-wait it ends at once (status 2) when another program is changing\n"
    "the game folder, rather than wait for it.\n"
    "\n"
    "Exit status: 0 when it is forgotten; 1 when backups that no change names\n"
    "were kept; 2 when there is no such installation, the backups cannot be\n"
    "deleted, the journal cannot be read, the folder is not a game folder,\n"
    "another program is changing it (with --no-wait), or the arguments are\n"
    "wrong.\n";
inline constexpr char kForgotten[] = "Forgot installation %lld and deleted its backups\n";
// First the file's path in the game folder, then its new place outside the backups: "Kept the
// changed b.dat as .vived/kept/2/4.changed".
inline constexpr char kForgetKeptChanged[] = "Kept the changed %s as %s\n";
// A backup that no change names is left on disk rather than deleted, and the exit status becomes
// 1.
inline constexpr char kForgetKept[] = "Kept %s: no change in the journal names it\n";
// Takes the place of kForgotten when backups stayed, since that text says they were deleted. It
// refers to the lines above it, so it has to come after them.
inline constexpr char kForgottenKeeping[] =
    "Forgot installation %lld; the backups above are kept, since no change names them\n";

// vkt show
inline constexpr char kShowUsage[] =
    "Usage: vkt show [--json] [-C DIR] ID\n"
    "Lists the files of installation ID: what it did to each, and whether each\n"
    "still holds what it wrote or a later installation wrote it since.\n"
    "\n"
    "Exit status: 0 when it was shown; 2 when there is no such installation, the\n"
    "journal cannot be read, the folder is not a game folder, or the arguments\n"
    "are wrong.\n";
inline constexpr char kShowHeader[] = "Installation %lld: %s, %s, %s\n";
// The first column holds an outcome, of which "replaced" is the longest with 8 characters. The
// second leaves room for kFileWrittenSince: 17 characters before the number, so IDs of up to five
// digits stay in line.
inline constexpr char kShowRow[] = "  %-9s  %-22s  %s\n";
inline constexpr char kShowFooter[] = "%lld files\n";
// Has no conversion and takes no argument; kShowFooter with 1 would read "1 files". A count of 0
// reads right with the plural.
inline constexpr char kShowFooterOne[] = "1 file\n";
inline constexpr char kOutcomeCreated[] = "created";
inline constexpr char kOutcomeReplaced[] = "replaced";
inline constexpr char kOutcomeDeleted[] = "deleted";
inline constexpr char kOutcomeKept[] = "kept";
inline constexpr char kOutcomeSkipped[] = "skipped";
inline constexpr char kOutcomeRefused[] = "refused";
inline constexpr char kFileUndone[] = "undone";
inline constexpr char kFileKeptByUndo[] = "kept by an undo";
// A format in its own right: it has to be filled in before it is passed as a text to kShowRow,
// which would print the %lld as it stands.
inline constexpr char kFileWrittenSince[] = "written since by %lld";

// vkt conflicts
inline constexpr char kConflictsUsage[] =
    "Usage: vkt conflicts [--json] [-C DIR]\n"
    "Lists the paths that more than one installation still in place wrote: whose\n"
    "bytes are there now, and what an undo of each installation would leave.\n"
    "\n"
    "Exit status: 0 when the list was printed; 2 when the journal cannot be read,\n"
    "the folder is not a game folder, or the arguments are wrong.\n";
inline constexpr char kNoConflicts[] =
    "No path was written by more than one installation in place.\n";
// Heads the indented lines below it, which tell for one path what an undo of each installation
// would leave.
inline constexpr char kConflictPath[] = "%s: installation %lld wrote it last (%s)\n";
// The first number is the installation to undo, the second the later one whose bytes are there and
// stay. When 1 and 2 both wrote a path, this is the line for undoing 1.
inline constexpr char kConflictHandOver[] =
    "  undo %lld (%s): leaves it as installation %lld wrote it\n";
// Here the second number is the earlier installation whose content comes back. When 1 and 2 both
// wrote a path, this is the line for undoing 2.
inline constexpr char kConflictRestore[] =
    "  undo %lld (%s): brings back what installation %lld wrote\n";
// The case of kConflictRestore for a file changed since: a plain undo leaves it, and the second
// number tells what --force would bring back.
inline constexpr char kConflictKeep[] =
    "  undo %lld (%s): keeps it, changed since (--force brings back what installation %lld "
    "wrote)\n";
// The count stands after a colon so that the sentence reads right for 1 as well as for more.
inline constexpr char kConflictsSummary[] =
    "Paths written by more than one installation in place: %lld\n";

// vkt undo --dry-run
inline constexpr char kDryRunHead[] =
    "What an undo of installation %lld would do now (nothing is changed):\n";
// Names the installation itself, so it makes sense without kDryRunHead above it.
inline constexpr char kDryRunNothing[] = "An undo of installation %lld now would change nothing\n";
// What each step would do, in the texts above turned conditional.
inline constexpr char kWouldRemove[] = "Would remove %s\n";
inline constexpr char kWouldRestore[] = "Would restore %s\n";
// The number is again the later installation whose bytes stay, as in kHandedOver.
inline constexpr char kWouldHandOver[] = "Would leave %s as installation %lld wrote it\n";
inline constexpr char kWouldKeepChanged[] = "Would keep %s: changed since the installation\n";
inline constexpr char kWouldKeepChangedWithBackup[] =
    "Would keep %s: changed since the installation; its backup is %s\n";
// Takes its arguments in the order of kForcedRestore: the path, then the place for the changed
// file.
inline constexpr char kWouldForceRestore[] =
    "Would restore %s; the changed file would be kept as %s\n";
inline constexpr char kWouldForceRemoval[] =
    "Would remove %s; the changed file would be kept as %s\n";
inline constexpr char kWouldRemoveFolder[] = "Would remove folder %s\n";
inline constexpr char kWouldFailRestore[] = "Would not restore %s; its backup is %s\n";
inline constexpr char kWouldMissBackup[] = "Would not restore %s: its backup %s is gone\n";
// Leaves out the advice to undo again that ends kRemoveFailed, because a dry run has undone
// nothing yet.
inline constexpr char kWouldFailRemove[] =
    "Would not remove %s: it is read-only or held open (%s)\n";
inline constexpr char kWouldPassOver[] =
    "Would pass over %s: the journal names no path inside the game folder\n";
// As in kUnrecordedBackup, the name is that of the backup, since no path is known for it.
inline constexpr char kWouldMissUnrecorded[] =
    "Would not restore the file backed up as %s: the journal failed before it named it\n";

// Errors, on standard error with exit status 2.
inline constexpr char kUnexpectedArgument[] = "vkt %s: unexpected argument '%s'\n";
inline constexpr char kUnknownOption[] = "vkt %s: unknown option '%s'\n";
// Takes the command, the option as typed, and the suggestion: "vkt undo: unknown option '--dry-rn'
// (did you mean --dry-run?)".
inline constexpr char kUnknownOptionMeant[] = "vkt %s: unknown option '%s' (did you mean %s?)\n";
inline constexpr char kCommandError[] = "vkt %s: %s\n";
// The one line that may follow a usage error, in place of the whole usage text.
inline constexpr char kTryHelp[] = "Try 'vkt %s --help' for more information.\n";
inline constexpr char kIdNeeded[] = "vkt %s: an installation ID is needed\n";
// For text that cannot be an ID at all, such as x1, and also for 0; a valid number that the
// journal lacks gets kNoSuchInstallation.
inline constexpr char kNotAnId[] = "vkt %s: not an installation ID: %s\n";
// Both arguments are strings, the ID too, unlike the %lld used for IDs in most other texts here.
inline constexpr char kNoSuchInstallation[] =
    "vkt %s: no installation %s in this folder's journal\n";
inline constexpr char kJournalUnreadable[] = "vkt %s: cannot read the journal: %s\n";
inline constexpr char kJournalFailed[] = "vkt %s: cannot write the journal: %s\n";
// The command's name is written into the text, so the ID is the sole argument; passing the name
// first, as the errors above need, would not match %lld.
inline constexpr char kForgetFailed[] =
    "vkt forget: cannot delete the backups of installation %lld\n";

}  // namespace vived::vkt::journal_command_messages
