# Cross build for Windows on x86-64 with Debian's MinGW-w64 compilers (the
# "posix" thread model, which has std::thread and std::shared_mutex).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DKELP_WINDOWS_SYSROOT=<directory that scripts/windows-sysroot.sh printed>
#
# The sysroot holds the third-party libraries built from Debian's source
# packages; libraries, headers, CMake package files and pkg-config files are
# looked up there only, never in the build machine's /usr. Executables link
# the C and C++ runtimes and winpthread statically, so that a program needs
# no DLL besides those of Windows itself. Tests run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELP_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${KELP_MINGW_TRIPLE}-gcc-ar-posix ${KELP_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${KELP_MINGW_TRIPLE}-gcc-ranlib-posix ${KELP_MINGW_TRIPLE}-ranlib)

# The sysroot comes from the command line the first time and from the
# environment inside CMake's own test projects (try_compile), which do not
# see the cache.
if(NOT KELP_WINDOWS_SYSROOT AND DEFINED ENV{KELP_WINDOWS_SYSROOT})
  set(KELP_WINDOWS_SYSROOT "$ENV{KELP_WINDOWS_SYSROOT}")
endif()
if(NOT KELP_WINDOWS_SYSROOT)
  message(FATAL_ERROR "KELP_WINDOWS_SYSROOT is not set: run scripts/windows-sysroot.sh and pass "
    "-DKELP_WINDOWS_SYSROOT=<the directory it prints>")
endif()
set(KELP_WINDOWS_SYSROOT "${KELP_WINDOWS_SYSROOT}" CACHE PATH "Sysroot of the Windows libraries")
set(ENV{KELP_WINDOWS_SYSROOT} "${KELP_WINDOWS_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELP_WINDOWS_SYSROOT)

# The sysroot's headers are found as the Linux build finds those of Debian's
# packages in /usr/include: on every compiler's default search path.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${KELP_WINDOWS_SYSROOT}/include")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${KELP_WINDOWS_SYSROOT}/include")

set(CMAKE_FIND_ROOT_PATH "${KELP_WINDOWS_SYSROOT}" /usr/${KELP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the sysroot's .pc files only. Their prefixes are already
# absolute paths into the sysroot, so no sysroot prefix is added.
set(ENV{PKG_CONFIG_LIBDIR} "${KELP_WINDOWS_SYSROOT}/lib/pkgconfig:${KELP_WINDOWS_SYSROOT}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables and tools built here run under Wine. Debian installs the
# 64-bit loader as /usr/lib/wine/wine64; the wine launcher picks it as well.
# Each build directory has a Wine prefix of its own (never ~/.wine), and
# Wine's own messages are off; making the prefix must not try to install
# Mono or Gecko.
find_program(KELP_WINE64 NAMES wine64 HINTS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT KELP_WINE64)
  find_program(KELP_WINE64 NAMES wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(KELP_WINE64)
  set(KELP_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix of this build directory")
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${KELP_WINEPREFIX}" WINEDEBUG=-all LANG=C.UTF-8
    "WINEDLLOVERRIDES=mscoree,mshtml=" "${KELP_WINE64}")
endif()
