# Fails when a file under src/<layer>/ includes a header of another folder of src/ that is not one
# of the layers below it, or a header of another layer whose name ends in "_internal.hpp" (a
# layer's own business). Run by the build:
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

set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]([^/\">]+)/([^\">]*)")
set(violations "")
foreach(layer IN LISTS VANTREL_LAYERS)
  file(GLOB_RECURSE files ${SRC}/${layer}/*.cpp ${SRC}/${layer}/*.hpp ${SRC}/${layer}/*.h)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "${include_line}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${include_line}" ignored "${line}")
      set(folder ${CMAKE_MATCH_1})
      set(header ${CMAKE_MATCH_2})
      if(folder IN_LIST folders AND NOT folder STREQUAL layer AND header MATCHES "_internal\\.hpp$")
        file(RELATIVE_PATH shown ${SRC} ${file})
        string(STRIP "${line}" line)
        string(APPEND violations "  src/${shown}: ${line} (only ${folder} may include it)\n")
      elseif(folder IN_LIST folders AND NOT folder IN_LIST VANTREL_MAY_INCLUDE_${layer})
        file(RELATIVE_PATH shown ${SRC} ${file})
        string(STRIP "${line}" line)
        string(REPLACE ";" " " allowed "${VANTREL_MAY_INCLUDE_${layer}}")
        string(APPEND violations
               "  src/${shown}: ${line} (layer ${layer} may include: ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that point up or across the layers:\n${violations}")
endif()
