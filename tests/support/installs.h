// The installer and the container walk run as the program runs them, with
// the console reporter, for tests that compare what is printed.
#pragma once

#include <minizip/unzip.h>

#include <string>

#include "common/console.h"
#include "platform/file_system.h"

namespace vived::testing {

// The system's file system on the working folder.
platform::FileSystem& workingFolder();

void installArchive(const std::string& path, Console& console,
                    platform::FileSystem& files = workingFolder());
void unzipContainer(const std::string& path, Console& console,
                    platform::FileSystem& files = workingFolder());
void walkContainer(unzFile container, Console& console,
                   platform::FileSystem& files = workingFolder());
// The member's copy is written to copyPath.
int extractMember(unzFile container, Console& console, const std::string& copyPath,
                  platform::FileSystem& files = workingFolder());

// The replace question as it is printed for path, with the answer's line end.
std::string replacePromptFor(const std::string& path);

}  // namespace vived::testing
