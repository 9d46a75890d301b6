/*
 * Checks that opening a library by its Linux file name gives a handle to the functions linked into
 * the program, and that lookups outside that handle's table fail. The first test goes from
 * OpenLibrary through ResolveAll to real calls, so a wrong address would show in a result as well
 * as in a pointer comparison. The second covers the failures.
 */
#include "sdk/utils/dynamic_library.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>

namespace kelp::sdk::utils {
namespace {

TEST(DynamicLibraryTest, LinkedLibrariesResolveToTheirFunctions) {
  const Expected<void*> curl = OpenLibrary("libcurl.so.4", "unused");
  ASSERT_TRUE(curl) << curl.error().Message();
  decltype(&curl_easy_strerror) strerror = nullptr;
  ASSERT_TRUE(ResolveAll(*curl, {{"curl_easy_strerror", strerror}}));
  EXPECT_EQ(strerror, &curl_easy_strerror);
  EXPECT_EQ(std::string(strerror(CURLE_COULDNT_CONNECT)), "Couldn't connect to server");

  const Expected<void*> crypto = OpenLibrary("libcrypto.so.3", "unused");
  ASSERT_TRUE(crypto) << crypto.error().Message();
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  ASSERT_TRUE(ResolveAll(*crypto, {{"EVP_Digest", digest}, {"EVP_md5", md5}}));
  // An MD5 digest is 16 bytes, so the buffer holds it exactly.
  std::array<unsigned char, 16> out{};
  unsigned int length = 0;
  ASSERT_EQ(digest("abc", 3, out.data(), &length, md5(), nullptr), 1);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(out[0], 0x90);  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
  EXPECT_EQ(out[15], 0x72);

  // Each table holds only its own library's functions.
  decltype(&curl_easy_strerror) wrongLibrary = nullptr;
  // The handle alone decides which table is searched: curl_easy_strerror is linked in, but
  // libcrypto's table lacks it.
  EXPECT_FALSE(ResolveAll(*crypto, {{"curl_easy_strerror", wrongLibrary}}));
  EXPECT_EQ(wrongLibrary, nullptr);
}

TEST(DynamicLibraryTest, UnknownLibrariesAndFunctionsAreReported) {
  const Expected<void*> missing = OpenLibrary("libkelp-no-such-library.so.1", "unused");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("libkelp-no-such-library.so.1"), std::string::npos)
      << missing.error().Message();

  const Expected<void*> curl = OpenLibrary("libcurl.so.4", "unused");
  ASSERT_TRUE(curl);
  decltype(&curl_easy_init) found = nullptr;
  // Starts non-null so that the last check can tell a pointer left alone from one overwritten with
  // null.
  decltype(&curl_easy_init) untouched = &curl_easy_init;
  EXPECT_FALSE(ResolveAll(*curl, {{"curl_easy_init", found}, {"kelp_no_such_function", untouched}}));
  EXPECT_EQ(found, &curl_easy_init) << "the functions before the missing one are filled";
  EXPECT_EQ(untouched, &curl_easy_init);
}

}  // namespace
}  // namespace kelp::sdk::utils
