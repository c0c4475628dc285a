// Everything the journal prints. The texts of vkt's commands that read and
// undo it are in vkt/journal_messages.h.
#pragma once

namespace vived::journal_messages {

// One line on standard error when the journal cannot be written; the
// installation goes on without it.
inline constexpr char kJournalUnwritable[] =
    "vived: the undo journal cannot be written (%s); installing without it\n";
// Why the journal is not used, in the text above or in the journal
// commands' "cannot read the journal".
inline constexpr char kLinkedFolder[] = "%s is a link, which may lead out of the game folder";
inline constexpr char kNotPlainFile[] = "%s is a link or not a file";
inline constexpr char kNotRecordedLink[] = "%s is not the link that the journal kept";
inline constexpr char kNotAJournal[] = "%s holds no journal";
inline constexpr char kAnsiPaths[] =
    "installation %lld names %s in the code page of the Windows build that recorded it, which "
    "only that build knows; run the Windows build once in this folder (vkt undo %lld there), "
    "which converts the journal";

}  // namespace vived::journal_messages

namespace vived::journal_messages {

// On standard error, once, when another program is changing the game folder.
inline constexpr char kAnotherWriter[] =
    "Another installation is running in this game folder; waiting for it to end (Ctrl-C to give "
    "up)\n";

}  // namespace vived::journal_messages
