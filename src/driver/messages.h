// Everything the program driver prints.
#pragma once

namespace vived::driver_messages {

inline constexpr char kVersionBanner[] = "VIVED Version 1.3 - add-on installer for Tarnholm\n";
inline constexpr char kNotInGameFolder[] =
    "The VKT or ZIP file must be placed in the Tarnholm folder to extract it\n";
inline constexpr char kPressToExit[] = "Press any key to exit\n";
inline constexpr char kAskForName[] =
    "Please enter the VKT or ZIP file name containing a VKT file\n";
inline constexpr char kNotVktOrZip[] = "Error : %s is not a VKT or ZIP file\n";
inline constexpr char kCannotFind[] = "Error : Cannot find the specified file : %s\n";
inline constexpr char kCompletionBanner[] =
    "=========== VKT Extraction complete press a key ==========\n";
inline constexpr char kCreditLine[] =
    "======== Made for the players of Tarnholm, enjoy! ========\n";
static_assert(sizeof kCreditLine - 1 == 59, "the credit line is as wide as the banner");

// "vived --help" and "vived --version". The manual page is made from these
// two texts, so the usage keeps the layout its maker reads: a "Usage:" line,
// paragraphs, and an "Options:" list.
inline constexpr char kUsage[] =
    "Usage: vived [ARCHIVE.vkt]\n"
    "Install Tarnholm add-on content into the game folder. Run it from a console\n"
    "whose working folder is the game folder (the one holding tarnholm.exe).\n"
    "\n"
    "With ARCHIVE.vkt, vived installs that VKT archive. Without it, vived asks for\n"
    "a .vkt or .zip name, looked for under the Dir prefix from inf/app.ini, and\n"
    "installs the VKT archive or each VKT archive in the ZIP container. Before it\n"
    "replaces a file it asks: Y replace, N keep, A replace all, V keep all.\n"
    "At the end it waits for a key, whose code is the exit status (1 when vived\n"
    "refuses to run). --help and --version work only as the only argument.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";
inline constexpr char kVersion[] = "vived 1.3\n";

}  // namespace vived::driver_messages
