# The layers: each folder and the folders it uses, each written after the
# ones it uses. A folder may use what it names and everything those use in
# turn (the folders under it), and nothing else. This graph is the one
# statement of the rule: the build adds the folders in this order and
# refuses a link that leaves it (fireintro_layer in fireintro.cmake), the
# include check reads it (tests/layers/check_includes.cmake), and the
# README's drawing is made from it (cmake -P cmake/layers.cmake).
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)
set(fireintro_layer_graph
  "pc:"                                  # the virtual PC
  "intro_state: pc"                      # the intro's shared state
  "music: intro_state"                   # the music's control and the song
  "endscreen: intro_state"               # the end screen
  "fire: music"                          # palette, fire frame, messages, zoom
  "intro: fire endscreen"                # run_intro: the core, whole
  "host: pc"                             # CPU dispatch, files, children, signals
  "look: pc"                             # the monitor's look and the scalings
  "sound: pc"                            # the sound card on the host
  "capture: host sound look"             # the files and videos a run writes
  "terminal_draw: fire"                  # drawing in a terminal
  "study: intro sound"                   # study mode over the core
  "app: intro capture terminal_draw"     # the options and the run skeleton
  "window: app study"                    # the front ends
  "terminal: app"
  "headless: app"
  "main: window terminal headless"       # the program
  "tools: intro capture"                 # the song's tools, the icon
  "web: study look"                      # the page (a build of its own)
  "tests: window terminal headless tools"
  "bench: window"
  "fuzz: app")

# Reads the graph into the caller's scope: fireintro_layer_folders (in
# order), and for each folder F fireintro_uses_F (what it names) and
# fireintro_under_F (everything under it).
function(fireintro_read_layers)
  set(folders "")
  foreach(entry IN LISTS fireintro_layer_graph)
    if(NOT entry MATCHES "^([a-z_]+):(( +[a-z_]+)*)$")
      message(FATAL_ERROR "cmake/layers.cmake: '${entry}' is not 'folder: folders it uses'")
    endif()
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" uses)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    set(under "")
    foreach(used IN LISTS uses)
      if(NOT used IN_LIST folders)
        message(FATAL_ERROR "cmake/layers.cmake: ${folder} uses ${used}, which is not written before it")
      endif()
      list(APPEND under ${used} ${under_${used}})
    endforeach()
    list(REMOVE_DUPLICATES under)
    set(under_${folder} ${under})
    list(APPEND folders ${folder})
    set(fireintro_uses_${folder} ${uses} PARENT_SCOPE)
    set(fireintro_under_${folder} ${under} PARENT_SCOPE)
  endforeach()
  set(fireintro_layer_folders ${folders} PARENT_SCOPE)
endfunction()

# The graph drawn for the README: a line a folder, from the top down, each
# level (the longest way down to pc) apart from the next.
function(fireintro_layer_drawing out)
  fireintro_read_layers()
  set(top 0)
  foreach(folder IN LISTS fireintro_layer_folders)
    set(level 0)
    foreach(used IN LISTS fireintro_uses_${folder})
      math(EXPR above "${level_${used}} + 1")
      if(above GREATER level)
        set(level ${above})
      endif()
    endforeach()
    set(level_${folder} ${level})
    if(level GREATER top)
      set(top ${level})
    endif()
  endforeach()
  set(text "")
  foreach(level RANGE ${top} 0 -1)
    set(row "")
    foreach(folder IN LISTS fireintro_layer_folders)
      if(level_${folder} EQUAL level)
        list(JOIN fireintro_uses_${folder} ", " uses)
        string(LENGTH "${folder}" length)
        math(EXPR pad "14 - ${length}")
        string(REPEAT " " ${pad} spaces)
        if(uses)
          string(APPEND row "${folder}${spaces}──▶ ${uses}\n")
        else()
          string(APPEND row "${folder}\n")
        endif()
      endif()
    endforeach()
    if(row)
      if(text)
        string(APPEND text "\n")
      endif()
      string(APPEND text "${row}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# cmake -P cmake/layers.cmake prints the drawing.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  fireintro_layer_drawing(drawing)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${drawing}")
endif()
