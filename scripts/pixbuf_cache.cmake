# The gdk-pixbuf loaders cache for the folder make install puts the loader
# module in, made again by make install and make uninstall so that it lists
# exactly the modules there are, and written only when that changes what it
# says:
#   - the module in gdk-pixbuf's own folder (PREFIX /usr on Debian): the
#     system's cache, listing every module of that folder;
#   - the module under another prefix: PREFIX's own cache, beside its module
#     folder, listing gdk-pixbuf's own modules and those of PREFIX's folder
#     (GDK_PIXBUF_MODULE_FILE=that cache makes gdk-pixbuf read it); it goes
#     once PREFIX's folder holds no module.
# In each list the modules are in the order of their file names, the order
# gdk-pixbuf-query-loaders itself gives, in which ours comes after
# gdk-pixbuf's own libpixbufloader-tga.so and so is the one taken.
#
# targa_pixbuf_cache(QUERY_LOADERS SYSTEM_MODULEDIR SYSTEM_CACHE MODULEDIR)
# (absolute folders, without DESTDIR; an install under DESTDIR does not
# call it). Sets TARGA_PIXBUF_CACHE to the cache it kept.
function(targa_pixbuf_cache query_loaders system_moduledir system_cache moduledir)
  if(moduledir STREQUAL system_moduledir)
    set(cache "${system_cache}")
    file(GLOB modules "${system_moduledir}/*.so")
  else()
    get_filename_component(cache "${moduledir}/../loaders.cache" ABSOLUTE)
    file(GLOB own "${moduledir}/*.so")
    if(NOT own)
      if(EXISTS "${cache}")
        message(STATUS "Removing the loaders cache of a folder with no module left: ${cache}")
        file(REMOVE "${cache}")
      endif()
      set(TARGA_PIXBUF_CACHE "" PARENT_SCOPE)
      return()
    endif()
    file(GLOB modules "${system_moduledir}/*.so")
    list(APPEND modules ${own})
  endif()
  # By file name, whatever folder each is in.
  set(keyed "")
  foreach(m IN LISTS modules)
    get_filename_component(name "${m}" NAME)
    list(APPEND keyed "${name}|${m}")
  endforeach()
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*\\|" "")
  execute_process(COMMAND "${query_loaders}" ${keyed} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${query_loaders} failed (${status})")
  endif()
  set(before "")
  if(EXISTS "${cache}")
    file(READ "${cache}" before)
  endif()
  if(listing STREQUAL before)
    message(STATUS "Up-to-date: ${cache} (the gdk-pixbuf loaders cache)")
  else()
    message(STATUS "Updating the gdk-pixbuf loaders cache: ${cache}")
    file(WRITE "${cache}.targa-new" "${listing}")
    file(RENAME "${cache}.targa-new" "${cache}")
  endif()
  set(TARGA_PIXBUF_CACHE "${cache}" PARENT_SCOPE)
endfunction()
