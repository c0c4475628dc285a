// Everything the program driver prints.
#pragma once

namespace vived::driver_messages {

inline constexpr char kVersionBanner[] = "VIVED Version 1.3 - add-on installer for Tarnholm\n";
inline constexpr char kNotInGameFolder[] =
    "The VKT or ZIP file must be placed in the Tarnholm folder to extract it\n";
inline constexpr char kPressToExit[] = "Press any key to exit\n";
inline constexpr char kExtracting[] = "Extracting %s\n";
inline constexpr char kUnzipping[] = "Unzipping %s\n";
inline constexpr char kAskForName[] =
    "Please enter the VKT or ZIP file name containing a VKT file\n";
inline constexpr char kNotVktOrZip[] = "Error : %s is not a VKT or ZIP file\n";
inline constexpr char kCannotFind[] = "Error : Cannot find the specified file : %s\n";
inline constexpr char kCompletionBanner[] =
    "=========== VKT Extraction complete press a key ==========\n";
inline constexpr char kCreditLine[] =
    "======== Made for the players of Tarnholm, enjoy! ========\n";
static_assert(sizeof kCreditLine - 1 == 59, "the credit line is as wide as the banner");

}  // namespace vived::driver_messages
