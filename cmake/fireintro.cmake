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
  # Windows keeps its stack 16-byte aligned and GCC does not realign it for
  # a 32-byte AVX2 local that it spills: an aligned move there faults. The
  # assembler makes every aligned vector move an unaligned one, as fast on
  # aligned data.
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wa,-muse-unaligned-vector-move)
  endif()
  # mingw's C library has the POSIX localtime_r when asked, and 64-bit
  # file offsets (a WAV past 2 GiB) when asked.
  if(WIN32)
    add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L _FILE_OFFSET_BITS=64)
  endif()
  # g++ (12, Debian's) at -O3 warns inside libstdc++'s own code, about
  # sizes it cannot bound rather than anything our code does: -Wrestrict
  # wherever a short literal is assigned to, or put in front of, a
  # std::string; -Wstringop-overread where two byte vectors are compared
  # (the memcmp behind their <=>). Both are known false positives of
  # GCC's; clang warns of neither, and the sanitizer build checks every
  # access at run time.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-restrict -Wno-stringop-overread)
  endif()
  if(FIREINTRO_WERROR)
    add_compile_options(-Werror)
  endif()
  if(NOT EMSCRIPTEN)
    # Debian's hardening: every symbol bound at start so that the
    # relocations can be made read-only, and checked string and memory calls
    # where the size is known (but under the sanitizers, which bring checks
    # of their own).
    # A PE file has no such relocations (mingw's linker refuses the flags).
    if(NOT WIN32)
      add_link_options(-Wl,-z,relro -Wl,-z,now)
    endif()
    if(NOT FIREINTRO_SANITIZE AND NOT FIREINTRO_FUZZ)
      set(FIREINTRO_FORTIFIED ON)
      add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
      # glibc has the checks built in; mingw's are in libssp, which the
      # flag brings into the link.
      if(WIN32)
        add_link_options(-fstack-protector-strong)
      endif()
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
# Links are held to the layer graph (cmake/layers.cmake) once the whole
# build is read: a target that links a target of a folder not under its
# own is a configure error, so that no include root reaches up either.
get_filename_component(fireintro_source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# The top folder of the tree that a target was made in; empty for the
# top's own targets (core, an alias of the intro).
function(fireintro_target_folder target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH path ${fireintro_source_root} ${dir})
  string(REGEX REPLACE "/.*" "" folder "${path}")
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Every target fireintro_layer saw, its links against its folder's place.
function(fireintro_check_layer_links)
  fireintro_read_layers()
  get_property(targets GLOBAL PROPERTY fireintro_layer_targets)
  set(failures "")
  foreach(target IN LISTS targets)
    fireintro_target_folder(${target} folder)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(pending ${links} ${interface_links})
    set(seen "")
    while(pending)
      list(POP_FRONT pending linked)
      if(NOT TARGET "${linked}" OR linked IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${linked})
      get_target_property(imported ${linked} IMPORTED)
      if(imported)
        continue()
      endif()
      fireintro_target_folder(${linked} linked_folder)
      if(linked_folder STREQUAL "")
        get_target_property(through ${linked} INTERFACE_LINK_LIBRARIES)
        if(through)
          list(APPEND pending ${through})
        endif()
      elseif(NOT linked_folder STREQUAL folder AND NOT linked_folder IN_LIST fireintro_under_${folder})
        list(APPEND failures "${target} (${folder}/) links ${linked} (${linked_folder}/, not under ${folder}/)")
      endif()
    endwhile()
  endforeach()
  if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "links against the layer graph (cmake/layers.cmake):\n${text}")
  endif()
endfunction()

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
  set_property(GLOBAL APPEND PROPERTY fireintro_layer_targets ${target})
  get_property(check_deferred GLOBAL PROPERTY fireintro_layer_check_deferred)
  if(NOT check_deferred)
    set_property(GLOBAL PROPERTY fireintro_layer_check_deferred TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL fireintro_check_layer_links)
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
