# Third-party libraries, all from Debian's packages. Libraries whose shared
# objects would cost start-up time (C++ symbol resolution in the dynamic
# loader) are linked from their static archives; fmt is used header-only.
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(simdjson CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# curl: only the headers are used at build time; the library is opened on
# first use by the transport adapter.
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)

function(kelp_static_import target archive)
  find_library(${target}_ARCHIVE NAMES ${archive} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${target}_ARCHIVE}")
  if(ARGN)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
endfunction()

# libfyaml ships only a pkg-config file; its static archive needs nothing
# beyond the C library.
find_path(FYAML_INCLUDE_DIR libfyaml.h REQUIRED)
kelp_static_import(kelp_dep_fyaml libfyaml.a)
set_target_properties(kelp_dep_fyaml PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${FYAML_INCLUDE_DIR}")
kelp_static_import(kelp_dep_re2 libre2.a Threads::Threads)
kelp_static_import(kelp_dep_utf8proc libutf8proc.a)

# Windows: nothing is opened at run time. libcurl and OpenSSL (libssl and
# libcrypto) are linked in from the sysroot's static archives, with the
# Windows libraries their pkg-config files name; utf8proc's header declares
# DLL imports unless UTF8PROC_STATIC is defined.
if(WIN32)
  pkg_check_modules(KELP_CURL REQUIRED libcurl libcrypto)
  add_library(kelp_dep_curl INTERFACE)
  target_include_directories(kelp_dep_curl INTERFACE ${KELP_CURL_STATIC_INCLUDE_DIRS})
  target_compile_options(kelp_dep_curl INTERFACE ${KELP_CURL_STATIC_CFLAGS_OTHER})
  target_link_libraries(kelp_dep_curl INTERFACE ${KELP_CURL_STATIC_LDFLAGS})
  set_property(TARGET kelp_dep_utf8proc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
endif()
