#include "base/page_mapping.hpp"

#include "base/huge_pages.hpp"

#include <cstdint>

#include <windows.h>

namespace kelp {

PageMapping MapAlignedPages(std::size_t length) noexcept {
  // Windows gives back only whole reservations, so the ends of an
  // oversized one cannot be trimmed as on Linux: one huge page more than
  // asked is reserved, and only the aligned part inside it is committed.
  // Committed pages are backed on first touch.
  void* reserved = VirtualAlloc(nullptr, length + kHugePageSize, MEM_RESERVE, PAGE_NOACCESS);
  if (reserved == nullptr) {
    return {};
  }
  const auto start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
  void* data = VirtualAlloc(reinterpret_cast<void*>(aligned), length, MEM_COMMIT, PAGE_READWRITE);
  if (data == nullptr) {
    VirtualFree(reserved, 0, MEM_RELEASE);
    return {};
  }
  return PageMapping{data, length, reserved};
}

void UnmapPages(const PageMapping& mapping) noexcept { VirtualFree(mapping.base, 0, MEM_RELEASE); }

}  // namespace kelp
