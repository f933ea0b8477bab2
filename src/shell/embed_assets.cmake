# Run with cmake -P: brotli-compresses every file of DIST into OUT/files and
# compiles them into one C source with glib-compile-resources.
#   -DDIST=<dir> -DOUT=<dir> -DC_NAME=<symbol prefix> -DSOURCE=<generated .c>
#   -DBROTLI=<brotli tool> -DGLIB_COMPILE_RESOURCES=<tool>
file(REMOVE_RECURSE "${OUT}/files")
file(MAKE_DIRECTORY "${OUT}/files")
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/nembrook/files\">\n")
foreach(f IN LISTS files)
  get_filename_component(dir "${OUT}/files/${f}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${OUT}/files/${f}.br" "${DIST}/${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${f}")
  endif()
  string(APPEND xml "    <file alias=\"${f}\">files/${f}.br</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT}/bundle.gresource.xml" "${xml}")
execute_process(COMMAND "${GLIB_COMPILE_RESOURCES}" --sourcedir "${OUT}" --target "${SOURCE}" --generate-source
                        --c-name "${C_NAME}" "${OUT}/bundle.gresource.xml" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
