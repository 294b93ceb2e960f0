# Shared by the MinGW-w64 toolchain files; STREAM_MINGW_TRIPLE names the target.
set(CMAKE_C_COMPILER ${STREAM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STREAM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${STREAM_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${STREAM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No libgcc, libstdc++ or winpthread DLLs next to the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The conforming printf of the MinGW run-time: the legacy msvcrt one rounds exact
# ties of "%.3lf" away from zero, so reports would differ from other platforms.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
