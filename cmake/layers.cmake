# The floors of src/: which folders each folder's code may include from.
# Every arrow points down, so the libraries cannot lean on each other in a
# circle; the README's Layout says why each folder stands where it does.
# Unit tests (*_test.cpp) are programs over the whole and are not checked.
#
# Included from src/CMakeLists.txt, it checks when configuring and adds the
# target vived_layers, which checks again whenever a source file changes;
# run as a script (cmake -DVIVED_SOURCE_DIR=src -P cmake/layers.cmake) it
# checks once. Either way a wrong include fails with the file and the line.

cmake_minimum_required(VERSION 3.25)

set(vived_layer_common "")
set(vived_layer_platform common)
set(vived_layer_encoding common platform)
set(vived_layer_terminal common platform)
set(vived_layer_game common platform encoding)
set(vived_layer_journal common platform encoding)
set(vived_layer_archive common platform encoding terminal)
set(vived_layer_container common platform encoding terminal archive)
set(vived_layer_driver common platform encoding terminal game archive container journal)
set(vived_layer_vkt common platform encoding terminal game archive container journal)
set(vived_layer_window common platform encoding terminal game archive container journal vkt)
set(vived_layer_folders common platform encoding terminal game journal archive container driver
                        vkt window)
# vkt's main is the program, above window: it registers the window's command.
set(vived_layer_file_vkt/main.cpp ${vived_layer_vkt} window)

# Appends to problems_var one line per include in file (a path relative to
# source_dir) that reaches a folder its folder does not rest on.
function(vived_check_layer_file source_dir file problems_var)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(DEFINED vived_layer_file_${file})
    set(allowed ${vived_layer_file_${file}})
  else()
    set(allowed ${vived_layer_${folder}})
  endif()
  file(STRINGS "${source_dir}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(problems ${${problems_var}})
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^/\"]+)/")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL folder OR target IN_LIST allowed)
      continue()
    endif()
    string(STRIP "${line}" line)
    list(APPEND problems "src/${file}: ${line}: ${folder}/ does not rest on ${target}/")
  endforeach()
  set(${problems_var} ${problems} PARENT_SCOPE)
endfunction()

function(vived_check_layers source_dir)
  set(problems "")
  foreach(folder IN LISTS vived_layer_folders)
    file(GLOB_RECURSE files RELATIVE "${source_dir}" "${source_dir}/${folder}/*.h"
         "${source_dir}/${folder}/*.cpp")
    foreach(file IN LISTS files)
      if(NOT file MATCHES "_test\\.cpp$")
        vived_check_layer_file("${source_dir}" "${file}" problems)
      endif()
    endforeach()
  endforeach()
  # A folder that the list does not know has no floor to check against.
  file(GLOB entries RELATIVE "${source_dir}" "${source_dir}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${source_dir}/${entry}" AND NOT entry IN_LIST vived_layer_folders)
      list(APPEND problems "src/${entry}/: no floor in cmake/layers.cmake")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "An include runs against the floors of src/ (cmake/layers.cmake):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vived_check_layers("${VIVED_SOURCE_DIR}")
  if(VIVED_STAMP)
    file(TOUCH "${VIVED_STAMP}")
  endif()
  return()
endif()

vived_check_layers("${CMAKE_CURRENT_SOURCE_DIR}")
file(GLOB_RECURSE vived_layer_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
     "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp
  COMMAND ${CMAKE_COMMAND} -DVIVED_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
          -DVIVED_STAMP=${CMAKE_CURRENT_BINARY_DIR}/layers.stamp -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${vived_layer_sources} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking the includes against the floors of src/")
add_custom_target(vived_layers ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp)
