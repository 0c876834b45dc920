# Fails when a library reaches above itself in the layer order: a source or header of libs/<name>/
# (its tests included) that includes a header of a library later in the order, or a target of its
# directory that links one. Run as a test: cmake -DSOURCE_DIR=<tree> -DLAYERS_FILE=<file> -P this.
# LAYERS_FILE sets KESTROW_LAYERS (the libraries, lowest first) and KESTROW_LAYER_LINKS (one
# "library>target>linked library" entry per link between libraries), as written at configure time.

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED LAYERS_FILE)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DLAYERS_FILE=<file> -P CheckLayers.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
include(${LAYERS_FILE})

set(reaches_up "")

foreach(library IN LISTS KESTROW_LAYERS)
  list(FIND KESTROW_LAYERS ${library} own_level)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
       ${SOURCE_DIR}/libs/${library}/*.hpp ${SOURCE_DIR}/libs/${library}/*.h ${SOURCE_DIR}/libs/${library}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]kestrow/[a-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]kestrow/([a-z0-9_]+)/.*$" "\\1" area "${line}")
      # Headers of areas that are no library (the shared test support) are not in the order.
      list(FIND KESTROW_LAYERS kestrow-${area} included_level)
      if(included_level GREATER own_level)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        list(APPEND reaches_up "${shown}: ${library} includes kestrow-${area} above it: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(link IN LISTS KESTROW_LAYER_LINKS)
  string(REPLACE ">" ";" parts "${link}")
  list(GET parts 0 library)
  list(GET parts 1 target)
  list(GET parts 2 linked)
  list(FIND KESTROW_LAYERS ${library} own_level)
  list(FIND KESTROW_LAYERS ${linked} linked_level)
  if(linked_level GREATER own_level)
    list(APPEND reaches_up "libs/${library}: target ${target} links ${linked} above it")
  endif()
endforeach()

list(LENGTH reaches_up count)
if(count GREATER 0)
  list(JOIN KESTROW_LAYERS " < " order)
  message(NOTICE "Layer order: ${order}")
  foreach(reach IN LISTS reaches_up)
    message(NOTICE "  ${reach}")
  endforeach()
  message(FATAL_ERROR "${count} reach(es) above the layer order")
endif()
list(LENGTH KESTROW_LAYER_LINKS link_count)
message(STATUS "Every include and link points down the layer order (${link_count} links between libraries)")
