#include "base/large_arrays.hpp"

// Replaces the array forms of operator new and delete for the program, so that
// arrays of 16 MiB and more get a mapping of their own, aligned to and backed
// by transparent huge pages.
//
// simdjson's parsers (the readers of answers in pkg/api and sdk/) allocate
// their index of a document as such an array, 4 bytes for each byte of the
// document, and fill a few megabytes of it for a large answer. With 4 KiB
// pages every first touch is a page fault, which costs microseconds (far
// more in a virtual machine); a 9 MB answer took over a thousand of them,
// more time than the reading itself. With huge pages it takes a handful.
//
// A huge page is taken whole as soon as one byte of it is touched, so an
// array that is large but barely used (the reader's buffer for unescaped
// strings, 5/3 bytes for each byte of the document) would cost up to 2 MiB of
// memory for nothing. The threshold keeps such arrays of answers up to about
// 10 MB on ordinary pages; past that, 2 MiB is small against the answer.
//
// Smaller arrays, and large ones when no mapping can be had, take the usual
// path through the scalar operator new, and are freed through the scalar
// operator delete; both pairs stay matched, so allocation checkers see no
// mismatch. Sanitizer builds keep their own allocator and skip all this.

#if defined(__SANITIZE_ADDRESS__)
#define KELP_KEEP_DEFAULT_ARRAYS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KELP_KEEP_DEFAULT_ARRAYS 1
#endif
#endif

#ifdef KELP_KEEP_DEFAULT_ARRAYS

bool kelp::LargeArraysAreMapped() { return false; }

#else

#include "base/huge_pages.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <sys/mman.h>

namespace {

// The live large arrays, so that delete[] can tell them from the others.
// Only a few are ever live at once; when all slots are taken, further large
// arrays take the usual path.
class LargeArrays {
 public:
  constexpr LargeArrays() = default;

  void* Allocate(std::size_t size) noexcept {
    // A size this close to the end of the address space would wrap around
    // when rounded up; the usual path reports it as out of memory.
    if (size > SIZE_MAX - 2 * kelp::kHugePageSize) {
      return nullptr;
    }
    const std::lock_guard lock(m_mutex);
    Slot* free = nullptr;
    for (auto& slot : m_slots) {
      if (slot.data == nullptr) {
        free = &slot;
        break;
      }
    }
    if (free == nullptr) {
      return nullptr;
    }
    // Map one huge page more than asked, then give back the ends, so that the
    // array starts on a huge page boundary.
    const std::size_t length = RoundUp(size, kelp::kHugePageSize);
    void* mapped = mmap(nullptr, length + kelp::kHugePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
      return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = RoundUp(start, kelp::kHugePageSize);
    if (aligned > start) {
      munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = kelp::kHugePageSize - (aligned - start);
    if (tail > 0) {
      munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* data = reinterpret_cast<void*>(aligned);
    // Only the pages touched are ever backed, so nothing is populated here.
    kelp::AdviseHugePages(data, length, false);
    *free = Slot{data, length};
    return data;
  }

  // Unmaps `data` if it is a large array; false if it is not one.
  bool Free(void* data) noexcept {
    const std::lock_guard lock(m_mutex);
    for (auto& slot : m_slots) {
      if (slot.data == data) {
        munmap(slot.data, slot.length);
        slot = Slot{};
        return true;
      }
    }
    return false;
  }

 private:
  struct Slot {
    void* data = nullptr;
    std::size_t length = 0;
  };

  static constexpr std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t unit) {
    return (value + unit - 1) & ~(unit - 1);
  }

  std::mutex m_mutex;
  std::array<Slot, 8> m_slots{};
};

// Initialised before any code runs and never destroyed (its members have
// trivial destructors), since arrays are allocated before main and freed
// after static destructors.
constinit LargeArrays g_largeArrays;
static_assert(std::is_trivially_destructible_v<LargeArrays>);

void* AllocateLarge(std::size_t size) noexcept {
  return size >= kelp::kLargeArraySize ? g_largeArrays.Allocate(size) : nullptr;
}

void Release(void* data) noexcept {
  if (data != nullptr && !g_largeArrays.Free(data)) {
    ::operator delete(data);
  }
}

}  // namespace

bool kelp::LargeArraysAreMapped() { return true; }

void* operator new[](std::size_t size) {
  if (void* data = AllocateLarge(size)) {
    return data;
  }
  return ::operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (void* data = AllocateLarge(size)) {
    return data;
  }
  return ::operator new(size, tag);
}

void operator delete[](void* data) noexcept { Release(data); }

void operator delete[](void* data, std::size_t /*size*/) noexcept { Release(data); }

void operator delete[](void* data, const std::nothrow_t& /*tag*/) noexcept { Release(data); }

#endif  // KELP_KEEP_DEFAULT_ARRAYS
