// Cost of first touches of fresh anonymous memory on this machine: 8 MiB
// touched one 4 KiB page at a time, with and without transparent huge pages
// and with the whole range populated in one call. Five rounds; the medians
// are printed. Build and run:
//   g++ -O2 -std=c++20 bench/page_touch.cpp -o /tmp/page_touch && /tmp/page_touch
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t kSize = 8u << 20;

double TouchMilliseconds(bool huge, bool populate) {
  const auto start = std::chrono::steady_clock::now();
  // Over-allocate by one huge page so that a 2 MiB aligned range fits.
  void* mapped = mmap(nullptr, kSize + (2u << 20), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return -1;
  }
  auto* data = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + (2u << 20) - 1) &
                                       ~std::uintptr_t{(2u << 20) - 1});
  if (huge) madvise(data, kSize, MADV_HUGEPAGE);
  if (populate) madvise(data, kSize, MADV_POPULATE_WRITE);
  for (std::size_t i = 0; i < kSize; i += 4096) {
    data[i] = 1;
  }
  const auto end = std::chrono::steady_clock::now();
  munmap(mapped, kSize + (2u << 20));
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  const struct {
    const char* name;
    bool huge;
    bool populate;
  } modes[] = {{"4 KiB pages, touched one by one", false, false},
               {"4 KiB pages, populated in one call", false, true},
               {"huge pages, touched one by one", true, false},
               {"huge pages, populated in one call", true, true}};
  for (const auto& mode : modes) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
      times.push_back(TouchMilliseconds(mode.huge, mode.populate));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-40s %7.2f ms for 8 MiB (median of 5)\n", mode.name, times[2]);
  }
}
