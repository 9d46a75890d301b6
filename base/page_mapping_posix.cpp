#include "base/page_mapping.hpp"

#include "base/huge_pages.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace kelp {

PageMapping MapAlignedPages(std::size_t length) noexcept {
  // Map one huge page more than asked, then give back the ends, so that the
  // mapping starts on a huge page boundary.
  void* mapped = mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    return {};
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
  if (aligned > start) {
    munmap(mapped, aligned - start);
  }
  const std::uintptr_t tail = kHugePageSize - (aligned - start);
  if (tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  void* data = reinterpret_cast<void*>(aligned);
  return PageMapping{data, length, data};
}

void UnmapPages(const PageMapping& mapping) noexcept { munmap(mapping.base, mapping.length); }

}  // namespace kelp
