#pragma once

#include <cstddef>

namespace kelp {

// Arrays of this size and more (operator new[]) are given a mapping of their
// own, aligned to 2 MiB and backed by transparent huge pages, in the programs
// that link the kelp_large_arrays object library.
inline constexpr std::size_t kLargeArraySize = 16 * 1024 * 1024;

// True when this build maps large arrays that way: sanitizer builds keep
// their own allocator.
bool LargeArraysAreMapped();

}  // namespace kelp
