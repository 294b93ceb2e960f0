# 32-bit x86 Windows with Debian's MinGW-w64 cross compiler (POSIX-thread
# variant), linked statically. The project builds only the joiner for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(STREAM_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# ctest runs the tests under a 32-bit Wine where one is installed (Debian's
# wine32 loader; a wrapper in PATH may lack the 32-bit half, so it is not taken).
find_program(STREAM_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(STREAM_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STREAM_WINE32})
endif()
