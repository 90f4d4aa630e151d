# Shared part of the MinGW-w64 toolchain files; ORQ_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR are set
# by the file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${ORQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORQ_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORQ_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORQ_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers of the target only (Debian's MinGW packages install under /usr/<triple>);
# programs (cmake, windres) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C, C++ and thread runtimes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Windows 7 and later: the services the programs use are all there.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Test programs run under Wine (64-bit only; Debian's wine64 has no 32-bit loader here).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(ORQ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(ORQ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORQ_WINE})
  endif()
endif()
