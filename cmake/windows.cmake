# The Windows build (MinGW-w64, see cmake/mingw-w64-*.cmake): the modules that have their Windows
# implementation so far, GoogleTest built for the target from Debian's googletest sources, the
# header-only libraries, and the Wine prefix the tests run in.
set(ORQ_MODULES util log platform net config report download install flow app tools)
set(ORQ_TEST_MODULES util log platform net config report download install flow tools)

# Header-only libraries of the build machine (nlohmann-json3-dev, libstb-dev) without putting its
# whole /usr/include on the target's include path: a folder of links to just those headers.
set(ORQ_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORQ_HOST_HEADERS})
foreach(h nlohmann stb)
  if(EXISTS /usr/include/${h} AND NOT EXISTS ${ORQ_HOST_HEADERS}/${h})
    file(CREATE_LINK /usr/include/${h} ${ORQ_HOST_HEADERS}/${h} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${ORQ_HOST_HEADERS})

# zlib from Debian's MinGW-w64 package, linked statically.
set(ZLIB_USE_STATIC_LIBS ON)

if(BUILD_TESTING)
  set(ORQ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORQ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()

  # A Wine prefix of the build tree's own, created once; the tests run in it.
  set(ORQ_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(ORQ_WINE_ENV "WINEPREFIX=${ORQ_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${ORQ_WINEPREFIX}/system.reg)
    message(STATUS "Creating the Wine prefix ${ORQ_WINEPREFIX}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ORQ_WINE_ENV} --unset=DISPLAY
                            ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ORQ_WINE_ENV} /usr/lib/wine/wineserver -w)
  endif()
  # No display: windows are real but drawn nowhere (Wine's null graphics driver).
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${ORQ_WINEPREFIX}/orq-null-driver.stamp)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ORQ_WINE_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR}
                            reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ORQ_WINE_ENV} /usr/lib/wine/wineserver -w)
    if(rc EQUAL 0)
      file(TOUCH ${ORQ_WINEPREFIX}/orq-null-driver.stamp)
    endif()
  endif()
  string(JOIN ";" ORQ_TEST_ENV ${ORQ_WINE_ENV})
endif()
