# The pixbuf tests' private loaders.cache, made as an installed system makes
# its own: a folder of links to every module in gdk-pixbuf's module folder
# and to this build's module (in place of an installed copy), listed by
# gdk-pixbuf-query-loaders, which orders them by their files' names.
#   cmake -DSYSTEM=DIR -DMODULE=FILE -DFOLDER=DIR -DQUERY=PROGRAM -DCACHE=FILE [-DPRELOAD=LIB] -P loaders_cache.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
get_filename_component(ours "${MODULE}" NAME)
file(GLOB modules "${SYSTEM}/*.so")
foreach(module IN LISTS modules)
  get_filename_component(name "${module}" NAME)
  if(NOT name STREQUAL ours)
    file(CREATE_LINK "${module}" "${FOLDER}/${name}" SYMBOLIC)
  endif()
endforeach()
file(CREATE_LINK "${MODULE}" "${FOLDER}/${ours}" SYMBOLIC)
# A sanitizer build's module needs the sanitizer's runtime loaded first.
set(preload "")
if(PRELOAD)
  set(preload "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "GDK_PIXBUF_MODULEDIR=${FOLDER}" ${preload} "${QUERY}"
                OUTPUT_FILE "${CACHE}.new" ERROR_VARIABLE complaints RESULT_VARIABLE status)
file(READ "${CACHE}.new" listed)
string(FIND "${listed}" "\"${FOLDER}/${ours}\"" found)
if(NOT status EQUAL 0 OR found EQUAL -1)
  message(FATAL_ERROR "${QUERY} did not list ${FOLDER}/${ours} (status ${status}): ${complaints}")
endif()
file(RENAME "${CACHE}.new" "${CACHE}")
