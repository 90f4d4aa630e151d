# Writes the C++ source that compiles the default resources into the program.
#   cmake -DSOURCE_DIR=<resources folder> -DOUT_DIR=<generated folder> -DVERSION=<a.b.c.d>
#         [-DRSVG_CONVERT=<path>] -P gen_resources.cmake
# Each resource file found in SOURCE_DIR becomes one entry of the "orq_res" section (a missing file
# simply leaves its entry out). Images are authored as SVG and rendered here with rsvg-convert, at
# 1x ("name.png") and 2x ("name@2x.png"):
#   * the skin folder's src/*.svg join the skin's other files in OUT_DIR/skin/, which is zipped into
#     OUT_DIR/skin.zip (the skin archive; OUT_DIR/skin/ is also a ready folder for `orqtool pack`);
#   * images/<name>.svg gives the picture resource <name>.png when SOURCE_DIR holds no such PNG;
#     the background picture's 2x form is embedded as type "PNG@2x" with the same id.
# The source holds a digest of every file it embeds, so it changes — and is compiled again — exactly
# when an embedded file changes. Nothing is rendered or zipped again while its sources are unchanged.
cmake_minimum_required(VERSION 3.25)

# type:id:file-or-folder in SOURCE_DIR
set(ORQ_RESOURCE_TABLE
  "XML:106:product.xml"
  "XML:131:lang.xml"
  "ZIPRES:133:skin"
  "PNG:136:background.png"
  "PNG@2x:136:background@2x.png"
  "EXE:105:NFWCHK.exe"
  "XML:109:NFWCHK.exe.config"
  "ICON:101:icon.png"
)
# Pixel size of a picture resource rendered from SVG at a fixed size (the others: 1x and 2x).
set(ORQ_ICON_SIZE 256)

file(MAKE_DIRECTORY "${OUT_DIR}")

if(NOT RSVG_CONVERT)
  find_program(RSVG_CONVERT rsvg-convert)
endif()

# Renders `svg` to `png` at `zoom` (or, with a fourth argument, at that width and height).
function(render_svg svg png zoom)
  if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert is needed to render ${svg}: install librsvg2-bin (scripts/setup)")
  endif()
  if(ARGC GREATER 3)
    set(size -w ${ARGV3} -h ${ARGV3})
  else()
    set(size -z ${zoom})
  endif()
  execute_process(COMMAND "${RSVG_CONVERT}" ${size} -f png -o "${png}" "${svg}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE "${png}")
    message(FATAL_ERROR "rendering ${svg} failed: ${err}")
  endif()
endfunction()

# A digest of the files below `folder` (names and contents); sets `var`.
function(folder_digest folder var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(digest "")
  foreach(f IN LISTS files)
    file(SHA256 "${folder}/${f}" h)
    string(APPEND digest "${f}:${h};")
  endforeach()
  string(SHA256 digest "${digest}")
  set(${var} "${digest}" PARENT_SCOPE)
endfunction()

# Builds OUT_DIR/skin/ from the skin folder (its files as they are, its src/*.svg rendered) and zips
# it into OUT_DIR/skin.zip when the folder changed; sets SKIN_ZIP.
function(zip_skin folder)
  folder_digest("${folder}" digest)
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/zip_folder.py" zipper)
  string(SHA256 digest "${digest}:${RSVG_CONVERT}:${zipper}")
  set(stage "${OUT_DIR}/skin")
  set(zip "${OUT_DIR}/skin.zip")
  set(stamp "${OUT_DIR}/skin.zip.sha256")
  set(old "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" old)
  endif()
  if(NOT EXISTS "${zip}" OR NOT old STREQUAL digest)
    file(REMOVE "${zip}" "${stamp}")
    file(REMOVE_RECURSE "${stage}")
    file(MAKE_DIRECTORY "${stage}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
    foreach(f IN LISTS files)
      if(f MATCHES "^src/")
        continue()
      endif()
      get_filename_component(dir "${stage}/${f}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(COPY_FILE "${folder}/${f}" "${stage}/${f}")
    endforeach()
    file(GLOB svgs LIST_DIRECTORIES false "${folder}/src/*.svg")
    foreach(svg IN LISTS svgs)
      get_filename_component(name "${svg}" NAME_WE)
      if(EXISTS "${stage}/${name}.png")
        message(FATAL_ERROR "skin image ${name}.png is given both as src/${name}.svg and as a PNG")
      endif()
      render_svg("${svg}" "${stage}/${name}.png" 1)
      render_svg("${svg}" "${stage}/${name}@2x.png" 2)
    endforeach()
    # Entries in name order with one fixed time and mode, so the same sources give the same archive.
    if(NOT PYTHON3)
      find_program(PYTHON3 python3)
    endif()
    if(NOT PYTHON3)
      message(FATAL_ERROR "python3 is needed to zip the skin (scripts/setup)")
    endif()
    execute_process(COMMAND "${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/zip_folder.py" "${stage}" "${zip}"
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "zipping the skin folder ${folder} failed: ${err}")
    endif()
    file(WRITE "${stamp}" "${digest}")
  endif()
  if(EXISTS "${zip}")
    set(SKIN_ZIP "${zip}" PARENT_SCOPE)
  else()
    set(SKIN_ZIP "" PARENT_SCOPE)
  endif()
endfunction()

# The picture resource `name` (for example "background.png" or "background@2x.png"): the file in
# SOURCE_DIR when there is one, else rendered from SOURCE_DIR/images/<stem>.svg; sets PICTURE ("" for
# none).
function(picture name)
  set(PICTURE "" PARENT_SCOPE)
  if(EXISTS "${SOURCE_DIR}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
    set(PICTURE "${SOURCE_DIR}/${name}" PARENT_SCOPE)
    return()
  endif()
  if(NOT name MATCHES "^(.*)\\.png$")
    return()
  endif()
  set(stem "${CMAKE_MATCH_1}")
  set(zoom 1)
  if(stem MATCHES "^(.*)@2x$")
    set(stem "${CMAKE_MATCH_1}")
    set(zoom 2)
    if(EXISTS "${SOURCE_DIR}/${stem}.png")
      return()  # a maker's own 1x picture: no 2x form from our drawing
    endif()
  endif()
  set(svg "${SOURCE_DIR}/images/${stem}.svg")
  if(NOT EXISTS "${svg}")
    return()
  endif()
  set(png "${OUT_DIR}/images/${name}")
  file(SHA256 "${svg}" digest)
  string(SHA256 digest "${digest}:${zoom}:${ORQ_ICON_SIZE}:${RSVG_CONVERT}")
  set(old "")
  if(EXISTS "${png}.sha256")
    file(READ "${png}.sha256" old)
  endif()
  if(NOT EXISTS "${png}" OR NOT old STREQUAL digest)
    file(MAKE_DIRECTORY "${OUT_DIR}/images")
    if(stem STREQUAL "icon")
      render_svg("${svg}" "${png}" 1 ${ORQ_ICON_SIZE})
    else()
      render_svg("${svg}" "${png}" ${zoom})
    endif()
    file(WRITE "${png}.sha256" "${digest}")
  endif()
  set(PICTURE "${png}" PARENT_SCOPE)
endfunction()

# One entry: header (magic, type padded to 16 bytes, id, size), then the bytes, 8-aligned.
set(asm "")
set(index 0)
function(add_entry type id content_directive)
  string(LENGTH "${type}" tlen)
  math(EXPR pad "16 - ${tlen}")
  string(APPEND asm
    "  \".balign 8\\n\"\n"
    "  \".ascii \\\"ORQRES01\\\"\\n\"\n"
    "  \".ascii \\\"${type}\\\"\\n\"\n"
    "  \".fill ${pad},1,0\\n\"\n"
    "  \".long ${id}\\n\"\n"
    "  \".long orq_res_${index}_end - orq_res_${index}_start\\n\"\n"
    "  \"orq_res_${index}_start:\\n\"\n"
    "  ${content_directive}\n"
    "  \"orq_res_${index}_end:\\n\"\n")
  math(EXPR index "${index} + 1")
  set(asm "${asm}" PARENT_SCOPE)
  set(index "${index}" PARENT_SCOPE)
endfunction()

set(digests "")
foreach(row IN LISTS ORQ_RESOURCE_TABLE)
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 type)
  list(GET parts 1 id)
  list(GET parts 2 name)
  set(path "${SOURCE_DIR}/${name}")
  if(type STREQUAL "ZIPRES")
    if(IS_DIRECTORY "${path}")
      zip_skin("${path}")
      set(path "${SKIN_ZIP}")
    elseif(EXISTS "${path}.zip")
      set(path "${path}.zip")
    else()
      set(path "")
    endif()
  elseif(type MATCHES "^(PNG|ICON)")
    picture("${name}")
    set(path "${PICTURE}")
  elseif(IS_DIRECTORY "${path}" OR NOT EXISTS "${path}")
    set(path "")
  endif()
  if(path STREQUAL "")
    string(APPEND digests "// ${type} ${id}: none\n")
    continue()
  endif()
  file(SHA256 "${path}" h)
  string(APPEND digests "// ${type} ${id}: ${name} ${h}\n")
  string(REPLACE "\\" "\\\\\\\\" escaped "${path}")
  string(REPLACE "\"" "\\\\\\\"" escaped "${escaped}")
  add_entry(${type} ${id} "\".incbin \\\"${escaped}\\\"\\n\"")
endforeach()
add_entry(VERSION 1 "\".ascii \\\"${VERSION}\\\"\\n\"")

set(source "// Generated by cmake/gen_resources.cmake: the default resources of the program.
// Embedded files:
${digests}
// The version resource: ${VERSION}
__asm__(
  \".pushsection orq_res,\\\"a\\\",@progbits\\n\"
  \".balign 8\\n\"
  \".globl orq_res_begin\\n\"
  \"orq_res_begin:\\n\"
${asm}  \".balign 8\\n\"
  \".globl orq_res_end\\n\"
  \"orq_res_end:\\n\"
  \".popsection\\n\");
")

set(out "${OUT_DIR}/orq_resources.cpp")
file(WRITE "${out}.tmp" "${source}")
file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
file(REMOVE "${out}.tmp")
