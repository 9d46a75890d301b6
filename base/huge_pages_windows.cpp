#include "base/huge_pages.hpp"

namespace kelp {

// Windows has no transparent huge pages: its large pages must be asked for
// when memory is allocated and need a privilege ordinary users lack. Pages
// are mapped on first touch, so there is nothing to populate either.
void AdviseHugePages(void* /*data*/, std::size_t /*size*/, bool /*populate*/) {}

}  // namespace kelp
