# Fails when a file of src/ includes a header of another folder of src/ that it may not reach, or a
# header of another folder whose name ends in "_internal.hpp" (a layer's own business). A file
# under src/<layer>/ may include the layer itself and the layers below it; every other file of src/
# (the bridge, main.cpp) sits above the layers and may include any layer and its own folder. An
# include whose path holds a "." or ".." component is refused anywhere: includes name their header
# from src/, so the first component is the folder the rule reads. Run by the build:
#   cmake -DSRC=<src folder> -DRULES=<rules file> -P check_layers.cmake
# The rules file sets VANTREL_LAYERS and, per layer, VANTREL_MAY_INCLUDE_<layer> (the layer itself
# and every layer below it).

cmake_minimum_required(VERSION 3.25)
include(${RULES})

# The folders of src/: an include of any other first component is not ours.
file(GLOB entries RELATIVE ${SRC} ${SRC}/*)
set(folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SRC}/${entry})
    list(APPEND folders ${entry})
  endif()
endforeach()

set(any_include "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)")
set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]([^/\">]+)/([^\">]*)")
set(violations "")
# Notes the include `line` of `file` as refused, and why.
function(refuse file line why)
  file(RELATIVE_PATH shown ${SRC} ${file})
  string(STRIP "${line}" line)
  set(violations "${violations}  src/${shown}: ${line} (${why})\n" PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS entries)
  if(entry IN_LIST VANTREL_LAYERS)
    set(allowed ${VANTREL_MAY_INCLUDE_${entry}})
    set(rule "layer ${entry} may include")
  else()
    set(allowed ${VANTREL_LAYERS})
    if(IS_DIRECTORY ${SRC}/${entry})
      list(PREPEND allowed ${entry})
    endif()
    set(rule "above the layers, src/${entry} may include")
  endif()
  if(IS_DIRECTORY ${SRC}/${entry})
    file(GLOB_RECURSE files ${SRC}/${entry}/*.cpp ${SRC}/${entry}/*.hpp ${SRC}/${entry}/*.h)
  elseif(entry MATCHES "\\.(cpp|hpp|h)$")
    set(files ${SRC}/${entry})
  else()
    set(files "")
  endif()
  string(REPLACE ";" " " shown_allowed "${allowed}")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "${any_include}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${any_include}" ignored "${line}")
      # A "." or ".." component anywhere, the first and last included.
      set(path "/${CMAKE_MATCH_1}/")
      if(path MATCHES "/\\.\\.?/")
        refuse(${file} "${line}" "includes name their header from src/, without \".\" or \"..\"")
        continue()
      endif()
      if(NOT line MATCHES "${include_line}")
        continue()
      endif()
      set(folder ${CMAKE_MATCH_1})
      set(header ${CMAKE_MATCH_2})
      if(folder IN_LIST folders AND NOT folder STREQUAL entry AND header MATCHES "_internal\\.hpp$")
        refuse(${file} "${line}" "only ${folder} may include it")
      elseif(folder IN_LIST folders AND NOT folder IN_LIST allowed)
        refuse(${file} "${line}" "${rule}: ${shown_allowed}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that point up or across the layers:\n${violations}")
endif()
