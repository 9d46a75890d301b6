/*
 * Checks encoding and decoding against each other and against fixed texts, then the line breaks
 * the decoder skips and the offsets it reports for malformed input.
 */
#include "pkg/cmd/cluster/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::cluster {
namespace {

TEST(Base64Test, RoundTripsTheStandardAlphabet) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // The lengths cover both kinds of padding and none. The three-byte case is given an explicit
  // length to keep its zero byte, and its first two groups are 62 and 63, which gives "+" and "/".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n", "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUIK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded);
    const auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64Test, DecodeSkipsLineBreaks) {
  const auto decoded = Base64Decode("Zm9v\nYmFy\r\n");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "foobar");
}

TEST(Base64Test, DecodeRejectsMalformedInput) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Missing padding reports the start of the unfinished group, hence 0 for "Zm9". Other errors
  // report the offending character: "Z===" fails at 1 because one character cannot fill a byte,
  // and "Zg==Zg==" at 4 because data follows the padding.
  const Case cases[] = {
      {"Zm9", "illegal base64 data at input byte 0"},   {"Zg", "illegal base64 data at input byte 0"},
      {"Zm9v!", "illegal base64 data at input byte 4"}, {"Zm-v", "illegal base64 data at input byte 2"},
      {"Z===", "illegal base64 data at input byte 1"},  {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zg=a", "illegal base64 data at input byte 3"},  {"'Zm9v'", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace kelp::cmd::cluster
