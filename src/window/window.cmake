# The window's server. cpp-httplib: Debian's package through pkg-config on
# POSIX; for the Windows cross builds, the whole header from Debian's source
# package that scripts/build-httplib-mingw.sh puts in place
# (VIVED_HTTPLIB_ROOT), compiled into the program.
set(VIVED_HTTPLIB_ROOT "" CACHE PATH "Windows: folder holding include/httplib.h (MinGW-w64 builds)")
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  if(HTTPLIB_FOUND)
    add_library(vived::httplib ALIAS PkgConfig::HTTPLIB)
  endif()
elseif(VIVED_HTTPLIB_ROOT AND EXISTS "${VIVED_HTTPLIB_ROOT}/include/httplib.h")
  add_library(vived::httplib INTERFACE IMPORTED)
  set_target_properties(vived::httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VIVED_HTTPLIB_ROOT}/include"
    INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0A00"
    INTERFACE_LINK_LIBRARIES "ws2_32")
endif()

if(TARGET vived::httplib)
  if(WIN32)
    target_sources(vived_platform PRIVATE platform/browser_windows.cpp platform/sockets_windows.cpp
                                         platform/file_walk.cpp)
    target_link_libraries(vived_platform PRIVATE bcrypt shell32 ws2_32)
  else()
    target_sources(vived_platform PRIVATE platform/browser_posix.cpp platform/sockets_posix.cpp
                                         platform/file_walk.cpp)
  endif()
  find_package(Threads REQUIRED)
  add_library(vived_window STATIC window/access.cpp window/addon_catalog.cpp window/addon_copy.cpp
                                  window/own_files.cpp window/changes.cpp window/http_guard.cpp
                                  window/code_page_hint.cpp window/installation_groups.cpp
                                  window/readings.cpp
                                  window/jobs.cpp window/server.cpp window/window_command.cpp)
  target_link_libraries(vived_window PUBLIC vived_vkt PRIVATE vived_window_page vived::httplib Threads::Threads
                        vived_warnings)
else()
  message(WARNING "cpp-httplib not found: vkt is built without its window command")
endif()
