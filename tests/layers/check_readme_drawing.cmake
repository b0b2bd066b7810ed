# Fails when the drawing of the layers in a page (the README, docs/) is not
# the one the graph gives (cmake/layers.cmake), so that the copy a reader
# sees cannot part from the rule the build keeps:
#   cmake -DREADME=... -P check_readme_drawing.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layers.cmake)
fireintro_layer_drawing(expected)
file(READ ${README} readme)
set(marker "<!-- the layer graph, as cmake -P cmake/layers.cmake draws it -->\n```\n")
string(FIND "${readme}" "${marker}" start)
if(start LESS 0)
  message(FATAL_ERROR "${README}: no drawing of the layers after '${marker}'")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} drawn)
if(NOT drawn STREQUAL expected)
  message(FATAL_ERROR "${README}'s drawing of the layers is not the graph's; it should read:\n${expected}")
endif()
message(STATUS "the README draws the layer graph")
