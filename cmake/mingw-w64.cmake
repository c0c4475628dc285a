# Shared part of the MinGW-w64 cross toolchains; the per-target files set
# VIVED_MINGW_TARGET (the compilers' target triple) and include this.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model: GCC 12's win32 model has no std::mutex, which
# GoogleTest needs.
set(CMAKE_C_COMPILER ${VIVED_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIVED_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VIVED_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VIVED_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run on any Windows without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
