#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// A violated property: prints what was expected and stops with a trap, which
// libFuzzer reports as a crash and saves the input for.
#define KELP_FUZZ_CHECK(condition)                                                              \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition); \
      __builtin_trap();                                                                         \
    }                                                                                           \
  } while (false)

namespace kelp::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace kelp::fuzz
