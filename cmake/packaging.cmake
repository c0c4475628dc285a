# Installation and the release packages (scripts/package.sh).
#
# Windows: the programs side by side, with the README, the license, the
# third-party notices and README-Windows.txt; the 64-bit build's ZIP holds the
# 32-bit build's programs too. Linux: the usual folders, with manual pages
# made by help2man from the programs' own --help and --version, a Debian
# copyright file and changelog, bash completion for vkt, and the desktop
# entry that opens a .vkt with vkt window; CPack makes a .deb. vkt is packaged wherever the project builds it.

set(vived_programs vived)
if(TARGET vkt)
  list(APPEND vived_programs vkt)
endif()

set(VIVED_MAINTAINER "The vived developers <vived@example.org>" CACHE STRING
    "Who maintains the packages: the .deb's Maintainer, the changelog's author")

# What scripts/package.sh builds before CPack: the programs, and on Linux
# their manual pages.
add_custom_target(vived_release)
add_dependencies(vived_release ${vived_programs})

if(WIN32)
  install(TARGETS ${vived_programs} RUNTIME DESTINATION . COMPONENT program)
  install(FILES README.md DESTINATION . COMPONENT documentation)
  # The plain text files get Windows' line ends, for editors that want them.
  foreach(text_file LICENSE THIRD-PARTY packaging/README-Windows.txt)
    get_filename_component(name ${text_file} NAME)
    file(READ ${PROJECT_SOURCE_DIR}/${text_file} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/windows-text/${name} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${text_file})
    install(FILES ${PROJECT_BINARY_DIR}/windows-text/${name} DESTINATION .
            COMPONENT documentation)
  endforeach()
  # Beside vkt.exe, in each build's folder: starts its window without a typed command.
  if(TARGET vived_window)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/vived-window.cmd text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/windows-text/vived-window.cmd "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/packaging/vived-window.cmd)
    install(FILES ${PROJECT_BINARY_DIR}/windows-text/vived-window.cmd DESTINATION .
            COMPONENT program)
  endif()
else()
  include(GNUInstallDirs)
  install(TARGETS ${vived_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT program)

  set(debian_dir ${PROJECT_BINARY_DIR}/packaging)
  configure_file(packaging/copyright.in ${debian_dir}/copyright @ONLY)
  configure_file(packaging/changelog.in ${debian_dir}/changelog @ONLY)
  find_program(VIVED_GZIP gzip REQUIRED)
  # Compressed the way Debian wants it: best compression, no name or time.
  add_custom_command(OUTPUT ${debian_dir}/changelog.gz
    COMMAND ${VIVED_GZIP} -9nc ${debian_dir}/changelog > ${debian_dir}/changelog.gz
    DEPENDS ${debian_dir}/changelog)
  add_custom_target(vived_changelog ALL DEPENDS ${debian_dir}/changelog.gz)
  add_dependencies(vived_release vived_changelog)
  install(FILES README.md LICENSE THIRD-PARTY ${debian_dir}/copyright ${debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation)

  # Manual pages, one source each: the program's --help and --version. Only
  # builds that can be packaged make them.
  if(NOT CMAKE_CROSSCOMPILING AND NOT VIVED_SANITIZE AND NOT VIVED_FUZZ)
    find_program(VIVED_HELP2MAN help2man)
    if(VIVED_HELP2MAN)
      set(man_name_vived "install add-on content into the Tarnholm game folder")
      set(man_name_vkt "list, check, plan, pack and install Tarnholm add-ons; history, show, \
conflicts, undo, verify, forget and window for their installations")
      set(man_dir ${PROJECT_BINARY_DIR}/man)
      file(MAKE_DIRECTORY ${man_dir})
      set(man_pages "")
      foreach(program IN LISTS vived_programs)
        set(page ${man_dir}/${program}.1)
        # vkt's page also gives each command's --help.
        set(included "")
        set(include_option "")
        if(program STREQUAL "vived")
          set(included ${PROJECT_SOURCE_DIR}/packaging/vived.h2m)
          set(include_option "--include=${included}")
        elseif(program STREQUAL "vkt")
          set(included ${man_dir}/vkt-commands.h2m)
          add_custom_command(OUTPUT ${included}
            COMMAND ${CMAKE_COMMAND} -DVKT=$<TARGET_FILE:vkt> -DOUTPUT=${included}
                    -P ${PROJECT_SOURCE_DIR}/cmake/vkt_man_commands.cmake
            DEPENDS vkt ${PROJECT_SOURCE_DIR}/cmake/vkt_man_commands.cmake
            VERBATIM)
          set(include_option "--include=${included}")
        endif()
        add_custom_command(OUTPUT ${page}.gz
          COMMAND ${VIVED_HELP2MAN} --no-info --section=1 "--name=${man_name_${program}}"
                  ${include_option}
                  "--output=${page}" $<TARGET_FILE:${program}>
          COMMAND ${VIVED_GZIP} -9nf ${page}
          DEPENDS ${program} ${included}
          COMMENT "Making the manual page ${program}(1)"
          VERBATIM)
        list(APPEND man_pages ${page}.gz)
      endforeach()
      add_custom_target(vived_man_pages ALL DEPENDS ${man_pages})
      if(VIVED_BUILD_TESTS AND TARGET vkt)
        foreach(program IN LISTS vived_programs)
          add_test(NAME ManPage.${program}
                   COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-man-page.sh ${program}
                           ${man_dir}/${program}.1.gz)
          set_tests_properties(ManPage.${program} PROPERTIES
                               ENVIRONMENT "VKT=$<TARGET_FILE:vkt>")
        endforeach()
      endif()
      add_dependencies(vived_release vived_man_pages)
      install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT documentation)
    else()
      message(STATUS "No help2man, so no manual pages (scripts/setup.sh --package installs it)")
    endif()
  endif()

  if(TARGET vkt)
    install(FILES packaging/vkt.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vkt
            COMPONENT documentation)
  endif()
  # A file manager opens a .vkt with the window: the desktop entry, the
  # archive's type (by name and by its first bytes) and the icon.
  if(TARGET vived_window)
    install(FILES packaging/vived.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT program)
    install(FILES packaging/vived-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
            RENAME vived.xml COMPONENT program)
    install(FILES packaging/vived.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  endif()
endif()

set(CPACK_PACKAGE_NAME vived)
set(CPACK_PACKAGE_VENDOR "The vived developers")
set(CPACK_PACKAGE_CONTACT "${VIVED_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add-on installer for the game Tarnholm")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "vived installs add-on content, VKT archives and ZIP containers that hold\n"
       "them, into the game folder of Tarnholm, and asks before it replaces a file.")
if(TARGET vkt)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
         "\nvkt lists, checks, plans, packs and installs add-on archives, for\n"
         "add-on authors and for scripts.")
endif()
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(VIVED_PACKAGE_32BIT_BUILD "" CACHE PATH
      "Windows: the 32-bit build tree whose programs the 64-bit build's ZIP holds too")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(own_folder 64-bit)
  else()
    set(own_folder 32-bit)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vived-${PROJECT_VERSION}-windows)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vived;program;/${own_folder}")
  if(VIVED_PACKAGE_32BIT_BUILD AND own_folder STREQUAL 64-bit)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${VIVED_PACKAGE_32BIT_BUILD};vived;program;/32-bit")
  endif()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vived;documentation;/")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A tool that installs files, not a game: games install to /usr/games.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
