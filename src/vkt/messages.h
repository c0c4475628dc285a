// Everything vkt prints, apart from the JSON member names.
#pragma once

namespace vived::vkt::messages {

// --- The program and its commands -------------------------------------------

inline constexpr char kVersion[] = "vkt %s\n";
// Made to be printed in three pieces: this head, a kUsageCommand row per command, then kUsageTail,
// whose first newline gives the blank line after the rows.
inline constexpr char kUsageHead[] =
    "Usage: vkt COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Makes, lists, checks, plans and installs VKT archives, the add-ons of Tarnholm,\n"
    "and undoes their installations in a game folder.\n"
    "\n"
    "Commands:\n";
// Pads the name to 9 columns, the length of "conflicts", the longest command named in this header;
// a longer name would push its summary out of line. The summaries carry no newline because this
// row ends the line.
inline constexpr char kUsageCommand[] = "  %-9s  %s\n";
// With -C g2 the archive is still given as g2/addons/x.vkt, not addons/x.vkt: DIR moves the game
// folder and not the FILE.
inline constexpr char kUsageTail[] =
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "plan, install, history, show, conflicts, undo, verify and forget act on the\n"
    "working folder, the game folder; '-C DIR' (or --directory=DIR) anywhere among\n"
    "a command's arguments makes them act on DIR instead. The FILE of plan and\n"
    "install is still named from the working folder.\n"
    "\n"
    "'vkt COMMAND --help' describes a command.\n";
inline constexpr char kNoCommand[] = "vkt: no command given\n";
inline constexpr char kUnknownCommand[] = "vkt: unknown command '%s'\n";
inline constexpr char kUnknownProgramOption[] = "vkt: unknown option '%s'\n";
inline constexpr char kTryProgramHelp[] = "Try 'vkt --help' for more information.\n";
// Wraps the reasons below that have neither prefix nor newline. For install and kBadJobs with '0'
// it gives "vkt install: --jobs takes a count from 1 to 64, not '0'", and kTryCommandHelp follows.
inline constexpr char kCommandError[] = "vkt %s: %s\n";
inline constexpr char kNotGameFolder[] =
    "not a game folder (no %s here); run it in the game folder or give -C FOLDER";
inline constexpr char kTryCommandHelp[] = "Try 'vkt %s --help' for more information.\n";

// --- Arguments ------------------------------------------------------------

inline constexpr char kUnknownOption[] = "unknown option '%s'";
inline constexpr char kUnknownOptionMeant[] = "unknown option '%s' (did you mean %s?)";
inline constexpr char kTakesNoValue[] = "option %s takes no value";
inline constexpr char kNeedsValue[] = "option %s needs a value";
inline constexpr char kGivenTwice[] = "option %s given more than once";
inline constexpr char kOneFile[] = "expects one FILE";
inline constexpr char kOneFolder[] = "expects one FOLDER";
inline constexpr char kNoOutput[] = "needs the archive to write: -o OUT.vkt";

// --- Reading files ----------------------------------------------------------

inline constexpr char kCannotOpen[] = "cannot open %s";
// The second argument is the system's own reason, such as "No such file or directory" or "Is a
// directory". Its words differ on Windows, so the tests there compare just the part before the
// last colon.
inline constexpr char kCannotOpenBecause[] = "cannot open %s: %s";
inline constexpr char kNotRecognised[] = "%s is neither a VKT archive nor a ZIP container";
inline constexpr char kNoRoom[] =
    "not enough room on the disk: the add-on needs %lld bytes and %lld are free; "
    "nothing was installed";
inline constexpr char kContainerDamaged[] = "%s: %s";
// This form is a whole line: list prints it on standard output, with status 1 and nothing on
// standard error. kNoArchivesProblem is the same text without the newline, the form that fits
// install's error line after "vkt install: ".
inline constexpr char kNoArchives[] = "%s: the ZIP container holds no VKT archive\n";
inline constexpr char kNoArchivesProblem[] = "%s: the ZIP container holds no VKT archive";
// What minizip's result codes mean, for a container.
inline constexpr char kZipDirectoryUnreadable[] =
    "not a ZIP file, or damaged: its central directory cannot be read";
inline constexpr char kZipUnreadable[] = "the ZIP file cannot be read";
inline constexpr char kZipMemberHeader[] = "damaged: a member's header cannot be read";
inline constexpr char kZipMemberData[] = "damaged: a member's data cannot be inflated";
// The CRC is compared once the member was read to its end, so this can come after its visitor has
// already used the data.
inline constexpr char kZipMemberCrc[] = "damaged: a member's data fails its CRC check";

// --- vkt list ---------------------------------------------------------------

inline constexpr char kListSummary[] = "show an archive's description and entry table";
// The doubled backslash prints \xNN as it stands; a single one would start a hex escape, and N is
// no hex digit. The code pages listed are repeated in kBadCodePage and have to change together
// with it.
inline constexpr char kListUsage[] =
    "Usage: vkt list FILE [--json | --names] [--code-page N]\n"
    "Shows the description and the entry table of a VKT archive, or of each VKT\n"
    "archive in a ZIP container: for each entry its data size, whether it is\n"
    "enabled, its flags by name, and its path as stored. Names are decoded from\n"
    "the code page of --code-page, else the game folder's (its CodePage=\n"
    "setting) when run in one, else from Windows-1252; the code page used is\n"
    "told. Control characters are shown as \\xNN.\n"
    "\n"
    "Options:\n"
    "      --json         print one JSON document, for programs\n"
    "      --names        print only the path of each entry, one per line\n"
    "      --code-page N  decode the names from code page N (874, 932, 936, 949,\n"
    "                     950, 1250-1258 or 65001)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when every archive was read whole; 1 when a ZIP container\n"
    "holds no VKT archive; 2 when one is damaged, the file cannot be read, or the\n"
    "arguments are wrong.\n";
inline constexpr char kListArchive[] = "archive %s\n";
inline constexpr char kListName[] = "%s\n";
inline constexpr char kListDescription[] = "description: %s\n";
// The star takes an int before the string it pads, the width of the third column. Heading and rows
// need the same width, or the paths stop lining up.
inline constexpr char kListHeading[] = "%10s  %-8s  %-*s  %s\n";
// The size is an int here and a string in the heading; both fill 10 columns, the length of
// 2147483647, the largest size an entry can have.
inline constexpr char kListRow[] = "%10d  %-8s  %-*s  %s\n";
inline constexpr char kListTotals[] = "%llu entries, %lld bytes of data, names in code page %u\n";
inline constexpr char kListDamaged[] = "%s: damaged: %s";
inline constexpr char kEnabledYes[] = "yes";
// Shows the number itself. The column is 8 wide, so values of up to three characters keep it
// aligned: "no (100)" fills it exactly.
inline constexpr char kEnabledNo[] = "no (%d)";
inline constexpr char kNoFlags[] = "-";

// --- vkt check --------------------------------------------------------------

inline constexpr char kCheckSummary[] = "report damage and paths that do not install everywhere";
inline constexpr char kCheckUsage[] =
    "Usage: vkt check FILE [--json] [--code-page N]\n"
    "Checks a VKT archive, or each VKT archive in a ZIP container, and reports per\n"
    "entry: damage (the installer then installs nothing of the archive), paths\n"
    "outside the game folder or into its .vived folder, names that Windows cannot\n"
    "hold (measured once decoded from the add-ons' code page), paths that differ\n"
    "only in letter case, paths written twice, a name that is both a file and a\n"
    "folder, paths ending in a separator, and container members whose names\n"
    "Windows reserves. Names are decoded as 'vkt list' decodes them.\n"
    "\n"
    "Options:\n"
    "      --json         print one JSON document, for programs\n"
    "      --code-page N  decode the names from code page N\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when clean; 1 with warnings only, or when a ZIP container\n"
    "holds no VKT archive; 2 when damaged or unreadable, or when the arguments\n"
    "are wrong.\n";
// Arguments in order: archive, entry number, entry path, severity, finding. A case: "x.vkt: entry
// 3 CON: warning: Windows reserves the name 'CON'".
inline constexpr char kFindingOfEntry[] = "%s: entry %llu %s: %s: %s\n";
inline constexpr char kFindingOfArchive[] = "%s: %s: %s\n";
inline constexpr char kSeverityDamage[] = "damage";
inline constexpr char kSeverityWarning[] = "warning";
inline constexpr char kCheckClean[] = "%s: clean, %llu entries (names in code page %u)\n";
inline constexpr char kCheckWarnings[] =
    "%s: %llu warnings, %llu entries (names in code page %u)\n";
// Takes one argument fewer than kCheckWarnings, as the count 1 is in the text. Passing the plural
// form's arguments would print the warning count as the number of entries.
inline constexpr char kCheckOneWarning[] = "%s: 1 warning, %llu entries (names in code page %u)\n";
inline constexpr char kCheckDamaged[] = "%s: damaged\n";

// From here to kNoFileName the texts are findings: they have no archive name, severity or newline,
// as kFindingOfEntry and kFindingOfArchive supply them.
inline constexpr char kNotArchive[] = "not a VKT archive";
inline constexpr char kHeaderDamaged[] = "the header is cut short or holds a negative length";
inline constexpr char kTableDamaged[] = "the entry table is cut short or holds a negative length";
inline constexpr char kUnreadable[] = "the archive cannot be read to its end";
// The number is a %s here and in the other findings that tell bytes, so it has to be turned into
// text first; a printf format would read an integer as a pointer.
inline constexpr char kNegativeSize[] = "the data size %s is negative";
inline constexpr char kBlockCutShort[] = "the data block ends %s bytes past the end of the archive";
inline constexpr char kOutside[] = "the path leads outside the game folder";
inline constexpr char kIntoVivedFolder[] = "the path leads into the game folder's .vived folder";
// For the path .vived itself; kIntoVivedFolder is for what lies below it.
inline constexpr char kIsVivedFolder[] =
    "the path names the game folder's .vived folder, which the install makes first";
inline constexpr char kReservedName[] = "Windows reserves the name '%s'";
inline constexpr char kEndsInDotOrSpace[] =
    "'%s': a name ending in a space or a dot cannot be made on Windows";
inline constexpr char kForbiddenCharacter[] = "%s cannot be in a Windows name";
// 255 is for one name between separators, and kLongPath's 259 for the whole path, which is
// Windows' classic limit of 260 less the terminating null.
inline constexpr char kLongComponent[] = "a name of %s bytes; Windows holds at most 255";
inline constexpr char kLongPath[] = "the path is %s bytes long; Windows holds at most 259";
// The arguments name the other entry of the pair, as kFindingOfEntry already names the one
// reported. So entry 5 A.txt can say "differs only in letter case from entry 2 a.txt".
inline constexpr char kCaseCollision[] =
    "differs only in letter case from entry %llu %s; on Windows they are one file";
inline constexpr char kDuplicate[] = "entry %llu %s writes the same path";
// A case is entry 1 "maps" with entry 2 "maps/a.txt": once maps is a file, no folder of that name
// can be made.
inline constexpr char kFileAndFolder[] =
    "one name is a file and a folder with entry %llu %s; the later cannot be created";
inline constexpr char kNoFileName[] = "the path ends in a separator and names no file";

// --- vkt pack ---------------------------------------------------------------

inline constexpr char kPackSummary[] = "make a VKT archive from a folder";
// A summary starts after 13 columns of kUsageCommand (two spaces, 9 for the name, two spaces), so
// 67 characters fit on a terminal of 80.
inline constexpr char kHistorySummary[] =
    "list the installations in this game folder, newest first";
inline constexpr char kShowSummary[] = "list an installation's files and what became of them";
inline constexpr char kConflictsSummary[] =
    "list the paths that several installations in place wrote";
inline constexpr char kUndoSummary[] = "undo an installation, in any order";
inline constexpr char kVerifySummary[] = "tell which installed files changed since";
inline constexpr char kForgetSummary[] = "drop an installation's backups and record";
// Sorting by bytes makes the archive independent of the order in which the system lists a folder,
// without which the same input could give different bytes. The description's limit is told again
// in kDescriptionTooLong, and programs that read the JSON depend on the key names given here.
inline constexpr char kPackUsage[] =
    "Usage: vkt pack FOLDER -o OUT.vkt [OPTIONS]\n"
    "Packs every regular file below FOLDER into a VKT archive. Entries are sorted\n"
    "by their paths relative to FOLDER ('/' separators, compared byte by byte);\n"
    "deletions come first, in the order given. The same folder and options always\n"
    "give the same bytes. The checks of 'vkt check' run first, with warnings\n"
    "about the game's own files (tarnholm.exe, ijl15.dll, data/tarnid.dat,\n"
    "inf/app.ini), a README at the top (it would land in the game folder itself),\n"
    "empty folders (an archive cannot hold one), a --require-* or --exclude GLOB\n"
    "that matches no file, and a FOLDER with no file: an archive they warn about\n"
    "is not written unless --force is given. The archive is written under a\n"
    "temporary name and renamed when complete. On a terminal, a long pack shows\n"
    "how far it is on standard error.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.vkt       the archive to write\n"
    "      --description TEXT     the archive's description (at most 999 bytes)\n"
    "      --delete PATH          delete PATH from the game folder (repeatable)\n"
    "      --require-file GLOB    write the matching files only over a file that\n"
    "                             exists (repeatable)\n"
    "      --require-folder GLOB  write the matching files only into a folder that\n"
    "                             exists (repeatable)\n"
    "      --code-page N          the code page of the names and the description\n"
    "                             in the archive (default: the game folder's\n"
    "                             CodePage= setting when run in one, else 1252)\n"
    "      --exclude GLOB         leave out the files whose path matches (repeatable;\n"
    "                             see below)\n"
    "      --no-default-excludes  pack .git/ folders and *~ files too\n"
    "  -v, --verbose              print the path of each file as it is packed\n"
    "  -q, --quiet                print nothing on standard output when written\n"
    "      --json                 print what was written as one JSON document:\n"
    "                             output, codePage, entries, dataBytes,\n"
    "                             deletions, files [{path, size}]\n"
    "      --force                write the archive despite the warnings\n"
    "  -h, --help                 show this help and exit\n"
    "      --version              show the version and exit\n"
    "\n"
    "In a GLOB, '*' matches any run of characters but '/', '**' any run of\n"
    "characters, '?' one character but '/'; it is matched against the whole\n"
    "path relative to FOLDER. An --exclude GLOB with a '/' inside is matched\n"
    "against the path relative to FOLDER, or a folder on it; one without against\n"
    "each name on the path; one ending in '/' only against folders. Folders named\n"
    ".git and files whose names end in '~' are left out unless\n"
    "--no-default-excludes is given.\n"
    "\n"
    "Names and the description are stored in the code page that vived decodes\n"
    "them from (on Windows, the system's ANSI code page). A name the code page\n"
    "cannot hold, or one holding a '\\' (which separates folders in an archive),\n"
    "is a warning; with --force such a name is stored as UTF-8.\n"
    "\n"
    "Exit status: 0 when the archive was written; 1 when the checks refused it;\n"
    "2 when it could not be written or the arguments are wrong.\n";
inline constexpr char kPacked[] = "%s: %llu entries, %llu bytes of data\n";
inline constexpr char kPacking[] = "%s\n";
inline constexpr char kPackedOne[] = "%s: 1 entry, %llu bytes of data\n";
inline constexpr char kNotAFolder[] = "%s is not a folder";
inline constexpr char kCannotReadFolder[] = "cannot read %s: %s";
inline constexpr char kSkippedSpecial[] = "vkt pack: skipped %s: not a regular file\n";
// 2147483647 is the largest signed 32-bit number: a file of 2 GiB, 2147483648 bytes, is one byte
// too large. The size is %llu so that such a value prints correctly.
inline constexpr char kFileTooLarge[] =
    "%s is %llu bytes; an archive entry holds at most 2147483647 bytes";
inline constexpr char kNameTooLong[] = "%s: the path is longer than 998 bytes";
inline constexpr char kDescriptionTooLong[] = "the description is longer than 999 bytes";
inline constexpr char kTooManyEntries[] = "too many entries for one archive";
// A refusal by the checks, so the status is 1 and not the 2 of an error. kRefusedOne takes no
// argument, its count being in the text.
inline constexpr char kRefused[] =
    "%llu warnings; nothing was written (--force writes the archive anyway)";
inline constexpr char kRefusedOne[] =
    "1 warning; nothing was written (--force writes the archive anyway)";
// This and the other lines starting "vkt pack: " are whole warnings. Given to kCommandError, they
// would show the prefix twice and leave an empty line.
inline constexpr char kGameFile[] =
    "vkt pack: %s: the game's own file; installing it replaces the game's\n";
inline constexpr char kReadmeAtTop[] =
    "vkt pack: %s: a readme at the archive's top lands in the game folder's root\n";
inline constexpr char kEmptyFolder[] =
    "vkt pack: %s: an empty folder; a VKT archive cannot hold one, so it is left out\n";
// The dashes are in the text, so the option is passed without them: exclude and *.bak give
// "--exclude '*.bak' matches no file".
inline constexpr char kGlobMatchesNothing[] = "vkt pack: --%s '%s' matches no file\n";
inline constexpr char kNoFiles[] = "vkt pack: %s holds no file to pack\n";
inline constexpr char kCannotCreate[] = "cannot create %s";
inline constexpr char kCannotCreateBecause[] = "cannot create %s: %s";
inline constexpr char kCannotEncode[] = "vkt pack: %s: code page %u cannot hold this name\n";
inline constexpr char kCannotEncodeDescription[] = "the description cannot be held in code page %u";
// A backslash separates folders in an archive, so a file named a\b, on a system that allows it,
// would be installed as b in folder a.
inline constexpr char kBackslashInName[] =
    "vkt pack: %s: the '\\' in this name separates folders once packed\n";
inline constexpr char kBadCodePage[] =
    "--code-page takes 874, 932, 936, 949, 950, 1250-1258 or "
    "65001, not '%s'";
inline constexpr char kCannotWrite[] = "cannot write %s";
inline constexpr char kCannotWriteBecause[] = "cannot write %s: %s";
inline constexpr char kCannotReadFile[] = "cannot read %s";
inline constexpr char kChanged[] = "%s changed while it was packed";

// --- vkt plan ---------------------------------------------------------------

inline constexpr char kPlanSummary[] = "show what an install would do, writing nothing";
// Status 0 means that the plan was made, not that an install would succeed: a working folder that
// is no game folder still gives 0, though install refuses it with 2.
inline constexpr char kPlanUsage[] =
    "Usage: vkt plan FILE [--json]\n"
    "Shows what installing a VKT archive, or each VKT archive in a ZIP container,\n"
    "would do in the working folder, the game folder, without writing anything.\n"
    "Each entry is told as one of: create, replace (with whether the bytes are\n"
    "identical to the file's), keep (its folder or file is missing), delete,\n"
    "nothing-to-delete, outside (outside the game folder, or a name vived\n"
    "refuses: a reserved Windows name, a path into .vived), cannot-create.\n"
    "Every file that exists would be replaced, as after the answer Always. The\n"
    "totals count the outcomes and the disk space needed: the bytes of the files\n"
    "created and the growth of the files replaced. Names are decoded and found\n"
    "as an install decodes and finds them. Outside a game folder the plan is\n"
    "made all the same, with a note on standard error: install would refuse.\n"
    "\n"
    "Options:\n"
    "      --json     print one JSON document, for programs\n"
    "  -C DIR         plan for the game folder DIR, not the working folder\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every archive was planned; 1 when a ZIP container holds\n"
    "no VKT archive; 2 when one is damaged, the file cannot be read, or the\n"
    "arguments are wrong.\n";
inline constexpr char kPlanNotInGameFolder[] =
    "vkt plan: note: the working folder is not a game folder; install would refuse here\n";
// 17 columns fit "nothing-to-delete", the longest outcome. The last %s touches the path, so its
// text brings its own space: a.txt and kPlanBytes with 1 give "a.txt (1 bytes)". It has to be an
// empty string when there is no remark.
inline constexpr char kPlanRow[] = "%-17s  %s%s\n";
inline constexpr char kPlanBytes[] = " (%lld bytes)";
inline constexpr char kPlanIdentical[] = " (%lld bytes, identical)";
inline constexpr char kPlanDiffers[] = " (%lld bytes, differs from the %lld bytes there)";
inline constexpr char kPlanReason[] = " (%s)";
// Eight counts, in the order of the text. Identical files are part of the replace count, so "5
// replace (2 identical)" means 5 files and not 7.
inline constexpr char kPlanTotals[] =
    "%llu create, %llu replace (%llu identical), %llu keep, %llu delete, %llu nothing to "
    "delete, %llu outside, %llu cannot create\n";
// Creating 100 bytes and replacing a file of 40 by one of 70 needs 130: the new file whole, plus
// 30 of growth.
inline constexpr char kPlanSpace[] = "disk space needed: %lld bytes\n";
inline constexpr char kPlanNotPlanned[] = "%s: %s; nothing of it would be installed";

// --- vkt install ------------------------------------------------------------

inline constexpr char kInstallSummary[] = "install an archive, answering by a policy";
inline constexpr char kNotDeleted[] = "%s was not deleted: it is read-only or held open";
// The = forms are shown, but a separate value works too: "--jobs 2" does the same as "--jobs=2".
// The JSON outcomes are finer than plan's: what plan calls keep is kept-folder-missing or
// kept-file-missing here, while kept is for a file not replaced.
inline constexpr char kInstallUsage[] =
    "Usage: vkt install FILE [--replace=ask|always|never] [--no-wait] [--jobs=N]\n"
    "                        [-q | --json] [-C DIR]\n"
    "Installs a VKT archive, or each VKT archive in a ZIP container (read in\n"
    "memory, never unzipped into the game folder), into the working folder,\n"
    "which must be the game folder. It prints what vived prints for the archive,\n"
    "without vived's banners and final key. With always or never, a file that\n"
    "cannot be created is told without waiting for a key.\n"
    "\n"
    "Options:\n"
    "      --replace=ask     ask before replacing a file, as vived does (default)\n"
    "      --replace=always  replace every file, as after the answer A\n"
    "      --replace=never   keep every file, as after the answer V\n"
    "  -C, --directory=DIR   install into the game folder DIR\n"
    "      --no-wait         end at once (status 2) when another program is\n"
    "                        changing the game folder, rather than wait for it\n"
    "      --jobs=N          write new files on N threads (1 to 64); 1 writes\n"
    "                        them one by one (the default)\n"
    "  -q, --quiet           print nothing on standard output (with always or\n"
    "                        never); the exit status tells how it went\n"
    "      --json            print one JSON document instead (with always or\n"
    "                        never): file, entries [{path, outcome}], outcome\n"
    "                        one of created, replaced, deleted, not-deleted,\n"
    "                        nothing-to-delete, kept, kept-folder-missing,\n"
    "                        kept-file-missing, outside, reserved-name,\n"
    "                        into-vived-folder, cannot-create, failed\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when everything was done; 1 when something was kept or\n"
    "refused, or a ZIP container holds no VKT archive; 2 when the file is damaged or not found, "
    "the working folder is not\n"
    "the game folder, another program is changing it (with --no-wait), or the\n"
    "arguments are wrong.\n";
inline constexpr char kBadReplace[] = "--replace takes ask, always or never, not '%s'";
// Both ends, 1 and 64, are allowed; 0 is refused, with kTryCommandHelp after it. The range is told
// in kInstallUsage too.
inline constexpr char kBadJobs[] = "--jobs takes a count from 1 to 64, not '%s'";
inline constexpr char kDirectoryNeedsValue[] = "-C needs a folder";
inline constexpr char kCannotEnter[] = "cannot enter %s: %s";
// A question needs standard output, which --quiet silences and --json keeps for its document. As
// ask is the default, either option has to come with an explicit --replace=always or
// --replace=never.
inline constexpr char kQuietAsks[] = "--quiet and --json cannot ask; give --replace=always|never";
// Ask being the default, a script that gives no --replace can meet this text too when it has no
// terminal.
inline constexpr char kAskWithoutTerminal[] =
    "--replace=ask needs a terminal to ask on; give --replace=always|never";

}  // namespace vived::vkt::messages
