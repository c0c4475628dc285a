# Writes what help2man adds to vkt's manual page: the --help of each command
# that 'vkt --help' lists, so that the page describes every command and its
# options, from the same texts the program prints.
# Run as: cmake -DVKT=<the vkt program> -DOUTPUT=<file> -P vkt_man_commands.cmake
execute_process(COMMAND ${VKT} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vkt --help failed")
endif()
# The commands are the lines "  NAME  SUMMARY" between "Commands:" and the
# blank line after them.
string(REGEX MATCH "Commands:\n(  [^\n]*\n)+" listed "${usage}")
string(REGEX MATCHALL "\n  [a-z]+" names "${listed}")
set(text "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" command)
  execute_process(COMMAND ${VKT} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vkt ${command} --help failed")
  endif()
  # roff: a backslash is written \e, and a line may not start with a control
  # character.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"vkt ${command}\"\n.nf\n${help}.fi\n")
endforeach()
# What every command shares, as the sections of the page that help2man does
# not make.
string(APPEND text "[EXIT STATUS]
.TP
.B 0
what was asked was done.
.TP
.B 1
warnings, or something was kept or refused; each command above says which.
.TP
.B 2
damage, an error, a folder that is not a game folder, or a wrong command line.

[FILES]
.TP
.I tarnholm.exe, ijl15.dll, data/tarnid.dat
the files that make a folder a game folder.
.TP
.I inf/app.ini
the game's settings: CodePage= in its [vived] section is the code page of the
add-ons' names.
.TP
.I .vived/journal.db
the undo journal that history, show, conflicts, undo, verify and forget read,
beside the backups in
.IR .vived/backup/ .

[SEE ALSO]
.BR vived (1)
")
file(WRITE "${OUTPUT}" "${text}")
