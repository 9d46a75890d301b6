# Shared compiler settings and warnings, linked by every target of the project.
add_library(kelp_settings INTERFACE)
target_compile_options(kelp_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # clang also flags the unused result of a fold expression that is
  # evaluated only for its side effects (the record field dispatch).
  $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-value>)
# GCC 12 reports impossible overlaps inside std::string's inlined memcpy at
# -O2 (false -Wrestrict positives, fixed in GCC 13); they say nothing about
# this code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kelp_settings INTERFACE -Wno-restrict)
endif()
# Warnings stop the build where they must stay clean (make test, CI).
option(KELP_WERROR "Treat compiler warnings as errors" OFF)
if(KELP_WERROR)
  target_compile_options(kelp_settings INTERFACE -Werror)
endif()
target_compile_definitions(kelp_settings INTERFACE FMT_HEADER_ONLY=1)
target_include_directories(kelp_settings INTERFACE ${PROJECT_SOURCE_DIR})

if(KELP_SANITIZE)
  target_compile_options(kelp_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kelp_settings INTERFACE -fsanitize=address,undefined)
endif()

# Fuzzing: the project's libraries get the coverage hooks and both
# sanitizers; the fuzz executables add libFuzzer's main at link time
# (fuzz/CMakeLists.txt). UB reports abort so that the fuzzer keeps them.
if(KELP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELP_FUZZ needs clang (use the \"fuzz\" preset)")
  endif()
  target_compile_options(kelp_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kelp_settings INTERFACE -fsanitize=address,undefined)
endif()
