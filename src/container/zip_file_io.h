// Lets minizip read containers through the platform's files, so that paths
// are translated like every other path and tests can inject read faults.
#pragma once

#include <minizip/ioapi.h>

namespace vived {

zlib_filefunc64_def platformFileFunctions();

}  // namespace vived
