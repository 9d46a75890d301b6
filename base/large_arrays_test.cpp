#include "base/large_arrays.hpp"

#include "base/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kelp {
namespace {

bool OnHugePageBoundary(const void* data) {
  return reinterpret_cast<std::uintptr_t>(data) % kHugePageSize == 0;
}

// Writes a pattern over every page of the array and reads it back, so a
// mapping that is too short or shared with another array shows.
void FillAndCheck(unsigned char* data, std::size_t size, unsigned char seed) {
  ASSERT_GT(size, 0u);
  for (std::size_t i = 0; i < size; i += 4096) {
    data[i] = static_cast<unsigned char>(seed + i / 4096);
  }
  data[size - 1] = seed;
  for (std::size_t i = 0; i < size - 1; i += 4096) {
    ASSERT_EQ(data[i], static_cast<unsigned char>(seed + i / 4096)) << "offset " << i;
  }
  ASSERT_EQ(data[size - 1], seed);
}

TEST(LargeArraysTest, ArraysOfEverySizeAreUsableAndFreed) {
  struct Case {
    const char* name;
    std::size_t size;
    bool nothrow;
    bool mapped;  // given a mapping of its own, when this build does that
  };
  const Case cases[] = {
      {"one byte", 1, false, false},
      {"one page", 4096, true, false},
      {"a huge page", kHugePageSize, false, false},
      {"just below the threshold", kLargeArraySize - 1, true, false},
      {"the threshold", kLargeArraySize, false, true},
      {"one byte past it", kLargeArraySize + 1, true, true},
      {"an index of a 9 MB answer", 4 * 9'000'000 + 36, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* data = static_cast<unsigned char*>(c.nothrow ? ::operator new[](c.size, std::nothrow)
                                                       : ::operator new[](c.size));
    ASSERT_NE(data, nullptr);
    if (c.mapped && LargeArraysAreMapped()) {
      EXPECT_TRUE(OnHugePageBoundary(data));
    }
    FillAndCheck(data, c.size, 7);
    if (c.nothrow) {
      ::operator delete[](data, std::nothrow);
    } else {
      ::operator delete[](data, c.size);
    }
  }
}

TEST(LargeArraysTest, SizesNearTheEndOfTheAddressSpaceFail) {
  // Rounded up to whole huge pages these would wrap around to a small
  // mapping; they must fail instead. Sanitizer allocators end the program
  // on such sizes rather than failing, so the check is for this build's own
  // mapping only.
  if (!LargeArraysAreMapped()) {
    GTEST_SKIP() << "large arrays are not mapped by this build";
  }
  for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - kHugePageSize}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(::operator new[](size, std::nothrow), nullptr);
    EXPECT_THROW(static_cast<void>(::operator new[](size)), std::bad_alloc);
  }
}

TEST(LargeArraysTest, MoreLiveArraysThanMappingsStillWork) {
  constexpr std::size_t kSize = kLargeArraySize + 4096;
  std::vector<std::unique_ptr<unsigned char[]>> arrays;
  for (int i = 0; i < 12; ++i) {
    arrays.emplace_back(new unsigned char[kSize]);
    arrays.back()[0] = static_cast<unsigned char>(i);
    arrays.back()[kSize - 1] = static_cast<unsigned char>(i);
  }
  // Each array still holds its own pattern: none overlaps another.
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrays[i][0], static_cast<unsigned char>(i));
    EXPECT_EQ(arrays[i][kSize - 1], static_cast<unsigned char>(i));
  }
  // Freeing in another order than allocated gives every mapping back, so
  // large arrays are mapped again afterwards.
  for (std::size_t i = 0; i < arrays.size(); i += 2) {
    arrays[i].reset();
  }
  arrays.clear();
  for (int i = 0; i < 8; ++i) {
    arrays.emplace_back(new unsigned char[kSize]);
    if (LargeArraysAreMapped()) {
      EXPECT_TRUE(OnHugePageBoundary(arrays.back().get())) << "array " << i;
    }
  }
}

}  // namespace
}  // namespace kelp
