// Everything the ZIP container handling prints. minizip's result codes are
// printed as they are.
#pragma once

namespace vived::container_messages {

inline constexpr char kGlobalInfoFailed[] = "error %d with zipfile in unzGetGlobalInfo \n";
inline constexpr char kFileInfoFailed[] = "error %d with zipfile in unzGetCurrentFileInfo\n";
inline constexpr char kNextFileFailed[] = "error %d with zipfile in unzGoToNextFile\n";
inline constexpr char kUnzippingMember[] = "Unzipping -> %s\n";
inline constexpr char kNoMemory[] = "Error allocating memory\n";
inline constexpr char kOpenMemberFailed[] = "error %d with zipfile in unzOpenCurrentFile\n";
inline constexpr char kCannotCreate[] = "error opening %s\n";
inline constexpr char kExtractingMember[] = " extracting: %s\n";
inline constexpr char kReadFailed[] = "error %d with zipfile in unzReadCurrentFile\n";
inline constexpr char kWriteFailed[] = "error in writing extracted file\n";
inline constexpr char kCloseMemberFailed[] = "error %d with zipfile in unzCloseCurrentFile\n";
// Printed by the program before the container is walked.
inline constexpr char kUnzippingContainer[] = "Unzipping %s\n";

}  // namespace vived::container_messages
