/*
 * Passes the range to madvise at most twice, trimmed first to whole huge pages and then to whole 4
 * KiB pages, and ignores the results.
 */
#include "base/huge_pages.hpp"

#include <cstdint>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older headers lack the name
#endif

namespace kelp {

void AdviseHugePages(void* data, std::size_t size, bool populate) {
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto end = start + size;
  // Rounding inwards keeps neighbouring memory out: 0x300000 to 0x900000 becomes 0x400000 to
  // 0x800000.
  const std::uintptr_t hugeFirst = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
  const std::uintptr_t hugeLast = end & ~(std::uintptr_t{kHugePageSize} - 1);
  // Without a whole huge page inside, hugeLast can lie below hugeFirst and the unsigned difference
  // would wrap.
  if (hugeLast > hugeFirst) {
    madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
  }
  if (!populate) {
    return;
  }
  const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = end & ~(kPage - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
}

}  // namespace kelp
