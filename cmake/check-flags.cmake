# Checks a build's compile commands: every source of the project compiles with
# each of the build's flags, and code built here that is not the project's
# compiles with none of those that are the project's alone (it may have its own
# -Wall, say, but not the project's -Werror or sanitizers).
#
#   cmake -DCOMMANDS=<compile_commands.json> -DPROJECT=<folder> -DBUILD=<folder>
#         -DFLAGS=<flag>|<flag>... [-DOWN_ONLY=<flag>|<flag>...] [-DFOREIGN=<folder>]
#         -P check-flags.cmake
#
# Sources under BUILD (inside PROJECT, but generated) are neither.
file(READ "${COMMANDS}" json)
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" own_only "${OWN_ONLY}")
string(JSON count LENGTH "${json}")
set(own 0)
set(foreign 0)
set(faults "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${json}" ${i} file)
  string(JSON command GET "${json}" ${i} command)
  set(command " ${command} ")
  cmake_path(IS_PREFIX PROJECT "${file}" NORMALIZE in_project)
  cmake_path(IS_PREFIX BUILD "${file}" NORMALIZE in_build)
  set(in_foreign FALSE)
  if(FOREIGN)
    cmake_path(IS_PREFIX FOREIGN "${file}" NORMALIZE in_foreign)
  endif()
  if(in_project AND NOT in_build)
    math(EXPR own "${own} + 1")
    foreach(flag ${flags})
      string(FIND "${command}" " ${flag} " at)
      if(at EQUAL -1)
        string(APPEND faults "\n  ${file}: no ${flag}")
      endif()
    endforeach()
  elseif(in_foreign)
    math(EXPR foreign "${foreign} + 1")
    foreach(flag ${own_only})
      string(FIND "${command}" " ${flag} " at)
      if(NOT at EQUAL -1)
        string(APPEND faults "\n  ${file}: ${flag}, which is the project's")
      endif()
    endforeach()
  endif()
endforeach()
if(own EQUAL 0)
  string(APPEND faults "\n  no source of the project among the compile commands")
endif()
if(faults)
  message(FATAL_ERROR "compile flags:${faults}")
endif()
message(STATUS "${FLAGS}: on all ${own} sources of the project; ${OWN_ONLY}: on none of ${foreign} others")
