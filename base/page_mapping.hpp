#pragma once

#include <cstddef>

namespace kelp {

// Memory of its own for one large array: `data` starts on a boundary of
// `kHugePageSize` bytes and holds `length` bytes of zeroed, readable and
// writable memory; `base` is the start of what the system handed out.
struct PageMapping {
  void* data = nullptr;
  std::size_t length = 0;
  void* base = nullptr;
};

// Maps `length` bytes (a multiple of kHugePageSize) starting on a huge page
// boundary; `data` is nullptr when the system has no room. Allocates nothing
// from the heap, so it can serve operator new before main.
PageMapping MapAlignedPages(std::size_t length) noexcept;

// Gives back a mapping that MapAlignedPages made.
void UnmapPages(const PageMapping& mapping) noexcept;

}  // namespace kelp
