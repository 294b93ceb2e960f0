# 64-bit Windows with Debian's MinGW-w64 cross compiler (POSIX-thread variant),
# linked statically so that the programs need no MinGW run-time DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STREAM_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# ctest runs the tests under Wine where it is installed.
find_program(STREAM_WINE wine64 PATHS /usr/lib/wine)
if(STREAM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STREAM_WINE})
endif()
