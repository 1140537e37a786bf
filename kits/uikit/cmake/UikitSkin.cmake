# uikit_add_skin(<name> SOURCE_DIR <dir> [FILES <archive path>=<file> ...]
#                [GENERATOR <program target>])
#
# Builds a skin archive from a folder of sources at build time and links it
# into a static library <name>: the archive's bytes lie between the symbols
# <name>_begin and <name>_end, declared in the generated header "<name>.h".
# The folder is copied as it stands (its "resources/" folder is the archive's
# root), FILES adds files from elsewhere (fonts from the system), and a
# GENERATOR program, run as `<program> <stage folder>` on Qt's offscreen
# platform, may write further files (pictures drawn at build time).
function(uikit_add_skin name)
  cmake_parse_arguments(S "" "SOURCE_DIR;GENERATOR" "FILES" ${ARGN})
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}_stage)
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/${name}.zip)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${S_SOURCE_DIR}/*)

  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
               COMMAND ${CMAKE_COMMAND} -E copy_directory ${S_SOURCE_DIR} ${stage})
  set(depends ${sources})
  foreach(pair ${S_FILES})
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} dest)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 src)
    get_filename_component(dest_dir ${stage}/${dest} DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dest_dir}
                         COMMAND ${CMAKE_COMMAND} -E copy ${src} ${stage}/${dest})
    list(APPEND depends ${src})
  endforeach()
  if(S_GENERATOR)
    # Qt's offscreen platform keeps a few objects to the end, which a leak
    # checker of a sanitizer build would count against the generator.
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                                 $<TARGET_FILE:${S_GENERATOR}> ${stage})
    list(APPEND depends ${S_GENERATOR})
  endif()
  # A fixed time stamp keeps the archive the same from build to build.
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
                               ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
                               --mtime=2024-01-01 resources)
  add_custom_command(OUTPUT ${zip} ${commands} DEPENDS ${depends}
                     COMMENT "Packing skin ${name}" VERBATIM)

  set(blob_c ${CMAKE_CURRENT_BINARY_DIR}/${name}_blob.c)
  set(header_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_include)
  file(WRITE ${blob_c}.in
"/* The skin archive, placed into the program as read-only data. */
__asm__(\".section .rodata\\n\"
        \".global ${name}_begin\\n\"
        \".global ${name}_end\\n\"
        \".balign 16\\n\"
        \"${name}_begin:\\n\"
        \".incbin \\\"${zip}\\\"\\n\"
        \"${name}_end:\\n\"
        \".previous\\n\");
")
  configure_file(${blob_c}.in ${blob_c} COPYONLY)
  file(WRITE ${header_dir}/${name}.h.in
"// Bytes of the skin archive ${name}, built from ${S_SOURCE_DIR}.
#pragma once
#ifdef __cplusplus
extern \"C\" {
#endif
extern const unsigned char ${name}_begin[];
extern const unsigned char ${name}_end[];
#ifdef __cplusplus
}
#endif
")
  configure_file(${header_dir}/${name}.h.in ${header_dir}/${name}.h COPYONLY)
  add_library(${name} STATIC ${blob_c} ${zip})
  set_source_files_properties(${blob_c} PROPERTIES OBJECT_DEPENDS ${zip})
  target_include_directories(${name} PUBLIC ${header_dir})
endfunction()
