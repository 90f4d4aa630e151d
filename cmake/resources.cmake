# The default resources compiled into every program: resources/ is read at build time by
# cmake/gen_resources.cmake, which renders the SVG images (rsvg-convert), zips the skin into
# ${CMAKE_BINARY_DIR}/generated/skin.zip (its unzipped form: generated/skin/) and writes
# ${CMAKE_BINARY_DIR}/generated/orq_resources.cpp. orq_embed_resources(<target>) adds that source to
# the target.
set(ORQ_REVISION 0 CACHE STRING "Revision number: the fourth part of the program version")
set(ORQ_VERSION_FULL "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ORQ_REVISION}")

function(orq_embed_resources target)
  if(WIN32)
    orq_embed_windows_resources(${target})
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/orq_resources.cpp)
  if(NOT TARGET orq_resources_gen)
    # Runs at every build; the source is rewritten only when an embedded file changed.
    add_custom_target(orq_resources_gen
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/resources
              -DOUT_DIR=${CMAKE_BINARY_DIR}/generated -DVERSION=${ORQ_VERSION_FULL}
              -P ${CMAKE_SOURCE_DIR}/cmake/gen_resources.cmake
      BYPRODUCTS ${out} ${CMAKE_BINARY_DIR}/generated/skin.zip
      COMMENT "Embedding the default resources"
      VERBATIM)
  endif()
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} orq_resources_gen)
endfunction()

# Windows: a resource script compiled by windres. Resources of an object inside a static library
# would never be linked (nothing refers to them), so every program that links `target` compiles the
# script itself.
function(orq_embed_windows_resources target)
  set(out ${CMAKE_BINARY_DIR}/generated/orq_resources.rc)
  if(NOT TARGET orq_resources_gen)
    find_program(ORQ_PYTHON python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    # The .NET checker (EXE 105) is a program of the target's own here.
    add_executable(nfwchk ${CMAKE_SOURCE_DIR}/tools/nfwchk/nfwchk.cpp)
    set_target_properties(nfwchk PROPERTIES OUTPUT_NAME NFWCHK RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/generated/checker)
    add_custom_target(orq_resources_gen
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/resources
              -DOUT_DIR=${CMAKE_BINARY_DIR}/generated -DVERSION=${ORQ_VERSION_FULL}
              -DPYTHON=${ORQ_PYTHON} -DICON_TOOL=${CMAKE_SOURCE_DIR}/cmake/png_to_ico.py
              -DCHECKER_EXE=$<TARGET_FILE:nfwchk>
              -P ${CMAKE_SOURCE_DIR}/cmake/gen_resources_rc.cmake
      BYPRODUCTS ${out}
      COMMENT "Writing the resource script"
      VERBATIM)
    add_dependencies(orq_resources_gen nfwchk)
  endif()
  target_sources(${target} INTERFACE ${out})
  add_dependencies(${target} orq_resources_gen)
endfunction()
