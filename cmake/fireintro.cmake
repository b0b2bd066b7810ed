# The one compiler preamble and the layer rule, shared by the native build,
# the web page's build and the sound module's build.

# Standard, warnings, and the sanitizer and fuzzer builds.
# A build that takes in another (the web's takes in the native tree for
# its core) applies it once.
include_guard(GLOBAL)
macro(fireintro_compiler_preamble)
if(NOT fireintro_preamble_applied)
  set(fireintro_preamble_applied TRUE)
  set(CMAKE_CXX_STANDARD 20)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  option(FIREINTRO_WERROR "Treat warnings as errors" OFF)
  option(FIREINTRO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
  option(FIREINTRO_FUZZ "Build the libFuzzer targets (clang)" OFF)
  add_compile_options(-Wall -Wextra)
  if(FIREINTRO_WERROR)
    add_compile_options(-Werror)
  endif()
  if(NOT EMSCRIPTEN)
    # Debian's hardening: every symbol bound at start so that the
    # relocations can be made read-only, and checked string and memory calls
    # where the size is known (but under the sanitizers, which bring checks
    # of their own).
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    if(NOT FIREINTRO_SANITIZE AND NOT FIREINTRO_FUZZ)
      set(FIREINTRO_FORTIFIED ON)
      add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
    endif()
  endif()
  if(FIREINTRO_SANITIZE)
    # Any report fails the run: nothing recovers and carries on.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(FIREINTRO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
endmacro()

# Includes are qualified by folder ("pc/vga.h"). There is no include path
# to the top of the tree: each folder's headers are reached through an
# include root of its own (a folder in the build holding one link, named as
# the folder, to it), which the folder's targets export to whatever links
# them. A header of a layer that a target does not link is therefore not
# found: a wrong-way include is a compile error.
#   fireintro_layer(TARGET [FOLDER])   FOLDER defaults to the current one
get_filename_component(fireintro_source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
function(fireintro_layer target)
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  else()
    file(RELATIVE_PATH folder ${fireintro_source_root} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(REPLACE "/" "_" root_name ${folder})
  set(root ${CMAKE_BINARY_DIR}/include_roots/${root_name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${fireintro_source_root}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
