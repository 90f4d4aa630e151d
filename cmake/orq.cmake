# orq_library(NAME SOURCES... [DEPS libs...])
#   One static library per folder, included as "folder/header.h" from the repository root.
function(orq_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)  # a folder whose code has not landed yet
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# orq_test(NAME SOURCES... DEPS libs... LABEL unit|integration|ui|fuzz [ENV k=v...] [TIMEOUT s])
#   A GoogleTest executable registered with CTest under one label.
function(orq_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ORQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # The machine's shared data folder (/var/lib) and program folder (/opt) of whatever a test runs
  # are folders of the test's own in the build tree, unless the test sets its own.
  set(files ${CMAKE_BINARY_DIR}/test-files/${name})
  file(MAKE_DIRECTORY ${files}/data ${files}/programs)
  set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ORQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORQ_BINARY_DIR=${CMAKE_BINARY_DIR};ORQ_COMMON_DATA_DIR=${files}/data;ORQ_PROGRAM_FILES_DIR=${files}/programs;${ORQ_TEST_ENV};${A_ENV}")
endfunction()
