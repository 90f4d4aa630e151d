# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 toolchain (POSIX thread model, static
# runtime). The programs build; they cannot run here (no 32-bit Wine).
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(ORQ_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
