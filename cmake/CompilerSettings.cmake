# Shared compiler settings and warnings, linked by every target of the project.
add_library(kelp_settings INTERFACE)
target_compile_options(kelp_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
target_compile_definitions(kelp_settings INTERFACE FMT_HEADER_ONLY=1)
target_include_directories(kelp_settings INTERFACE ${PROJECT_SOURCE_DIR})

if(KELP_SANITIZE)
  target_compile_options(kelp_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kelp_settings INTERFACE -fsanitize=address,undefined)
endif()
