/*
 * Checks the encoder against known pairs that cover each padding length, then against one long
 * input.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

TEST(Base64Test, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    // A std::string rather than a C string, so that zero bytes count as input.
    std::string bytes;
    std::string encoded;
  };
  // The last row takes bytes 0 to 47 and 250 to 255: 54 bytes, so 72 characters without padding.
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const Case cases[] = {
      // The test vectors of RFC 4648.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
      {everyByte.substr(0, 48) + everyByte.substr(250),
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v+vv8/f7/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
  }
  // No line breaks however long the input is.
  const std::string long64 = Base64Encode(std::string(3000, '\xff'));
  // 3000 bytes make 1000 groups of four digits, each 63.
  EXPECT_EQ(long64, std::string(4000, '/'));
}

}  // namespace
}  // namespace kelp
