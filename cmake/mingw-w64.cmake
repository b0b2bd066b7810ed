# Cross-building for 64-bit Windows with Debian's mingw-w64:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DFIREINTRO_WINDOWS_PREFIX=DIR
# DIR holds the static libraries built for Windows (scripts/windows makes it).
# The posix thread model, as std::thread needs with this GCC.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)
set(CMAKE_AR ${mingw_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_host}-ranlib CACHE FILEPATH "")

set(FIREINTRO_WINDOWS_PREFIX "" CACHE PATH "The Windows libraries' prefix")
# A try_compile reads this file again in the same process: it gets the
# prefix too, or it would set the environment below without it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FIREINTRO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_host} ${FIREINTRO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, and gives what a static link
# needs (the libraries' own dependencies).
set(ENV{PKG_CONFIG_LIBDIR} "${FIREINTRO_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${mingw_host}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
# zlib is found by path, where its import library would win over the static one.
set(ZLIB_LIBRARY /usr/${mingw_host}/lib/libz.a CACHE FILEPATH "")

# One .exe that needs no DLL beside it: the C++ runtime, winpthreads and
# libssp linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under wine, in a wine prefix of the build's own, quiet,
# without the Gecko and Mono installers a new prefix would offer, and
# without the menu builder, which would write desktop entries into HOME.
find_program(FIREINTRO_WINE wine)
if(FIREINTRO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= ${FIREINTRO_WINE})
endif()
