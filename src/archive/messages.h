// Everything the archive installer prints.
#pragma once

namespace vived::archive_messages {

inline constexpr char kCannotOpen[] = "Couldn't open VKT file %s\n";
// Takes no argument, unlike the messages around it: adding a %s here means changing the call that
// prints it too.
inline constexpr char kNotArchive[] = "Not a valid VKT archive file\n";
// The closing words hold only if this is printed before any entry has written or deleted a file.
inline constexpr char kDamaged[] =
    "The VKT archive %s is damaged or incomplete; nothing was installed\n";
// The description goes in as an argument, so a percent sign in its text is printed as it stands.
inline constexpr char kDescription[] = "%s\n";
inline constexpr char kDeleting[] = "Deleting -> %s\n";
inline constexpr char kFolderMissing[] =
    "Can't extract %s from VKT because folder is not present\n";
inline constexpr char kFileMissing[] = "Can't extract %s from VKT because file is not present\n";
// Ends without a newline, so the cursor waits after the question mark. The pool test searches the
// output for the opening words.
inline constexpr char kReplacePrompt[] =
    "FILE ALREADY EXISTS -> %s\n"
    "- Do you want to replace the current file ( [Y]es, [N]o, [A]lways, ne[V]er ) ?";
// Ends the line that the prompt leaves open, so the next message starts on its own.
inline constexpr char kAfterAnswer[] = "\n";
inline constexpr char kSkipping[] = " :: Skipping %s\n";
inline constexpr char kExtracting[] = " :: Extracting %s\n";
// Printed by the program before the archive is installed.
inline constexpr char kExtractingArchive[] = "Extracting %s\n";
inline constexpr char kCannotCreate[] =
    "Can't extract %s from VKT because file cannot be created : \n";
inline constexpr char kPressToContinue[] = "Press any key to continue\n";
// An entry can write or delete, so each refused path has two wordings.
inline constexpr char kOutsideWrite[] =
    "Can't extract %s from VKT because its path is outside the game folder\n";
inline constexpr char kOutsideDelete[] =
    "Can't delete %s because its path is outside the game folder\n";
inline constexpr char kOwnFolderWrite[] =
    "Can't extract %s from VKT because its path is in vived's own folder\n";
inline constexpr char kOwnFolderDelete[] =
    "Can't delete %s because its path is in vived's own folder\n";
inline constexpr char kReservedWrite[] =
    "Can't extract %s from VKT because Windows reserves its name\n";
inline constexpr char kReservedDelete[] = "Can't delete %s because Windows reserves its name\n";
inline constexpr char kReadFailed[] =
    "Can't extract %s from VKT because the archive could not be read\n";
// With a 4096-byte limit, the pool test's 9000-byte entry must give "Can't extract w/12.dat", so
// the path has to follow those words directly.
inline constexpr char kWriteFailed[] =
    "Can't extract %s from VKT because the file could not be written\n";

}  // namespace vived::archive_messages
