#pragma once

#include <cstddef>
#include <string_view>

namespace kelp {

// One file compiled into the program by kelp_embed_files() (see
// cmake/EmbedFiles.cmake): its path relative to the embedded tree's base
// directory, always with "/", and its bytes.
struct EmbeddedFile {
  std::string_view Path;
  std::string_view Data;
};

}  // namespace kelp
