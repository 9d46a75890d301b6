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
#include "base/page_mapping.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

namespace {

// A lock that needs no constructor or destructor to run, unlike std::mutex
// on every platform (MinGW's is neither constexpr nor trivially
// destructible). It is held only while a slot is looked up and a mapping
// made or given back, so waiters spin briefly.
class SpinLock {
 public:
  constexpr SpinLock() = default;

  void lock() noexcept {
    while (m_held.test_and_set(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
  }
  void unlock() noexcept { m_held.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_held;
};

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
    const std::lock_guard lock(m_lock);
    kelp::PageMapping* free = nullptr;
    for (auto& slot : m_slots) {
      if (slot.data == nullptr) {
        free = &slot;
        break;
      }
    }
    if (free == nullptr) {
      return nullptr;
    }
    const kelp::PageMapping mapping = kelp::MapAlignedPages(RoundUp(size, kelp::kHugePageSize));
    if (mapping.data == nullptr) {
      return nullptr;
    }
    // Only the pages touched are ever backed, so nothing is populated here.
    kelp::AdviseHugePages(mapping.data, mapping.length, false);
    *free = mapping;
    return mapping.data;
  }

  // Unmaps `data` if it is a large array; false if it is not one.
  bool Free(void* data) noexcept {
    const std::lock_guard lock(m_lock);
    for (auto& slot : m_slots) {
      if (slot.data == data) {
        kelp::UnmapPages(slot);
        slot = kelp::PageMapping{};
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr std::uintptr_t RoundUp(std::uintptr_t value, std::uintptr_t unit) {
    return (value + unit - 1) & ~(unit - 1);
  }

  SpinLock m_lock;
  std::array<kelp::PageMapping, 8> m_slots{};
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
