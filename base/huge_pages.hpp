#pragma once

#include <cstddef>

namespace kelp {

// Size of a transparent huge page on x86-64 and arm64 with 4 KiB pages.
inline constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;

// Asks the kernel to back the whole huge pages inside [data, data + size)
// with transparent huge pages and, when `populate` is set, to map the whole
// range at once instead of page by page on first touch. Both are hints: on a
// kernel or a setting without them nothing changes.
void AdviseHugePages(void* data, std::size_t size, bool populate);

}  // namespace kelp
