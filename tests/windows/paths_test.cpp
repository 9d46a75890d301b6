// What std::filesystem does with Windows paths in this toolchain's
// libstdc++, which the port relies on: paths the program builds are joined
// with "\", paths users give may use either separator, and a path converts
// to UTF-8 and back without loss. Run under Wine as a GoogleTest binary, it
// also shows that GoogleTest, GoogleMock and test discovery work there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// The path's text as UTF-8 bytes. (GoogleTest is built as C++17, without
// printers for std::u8string.)
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::string> Parts(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    parts.push_back(Utf8(part));
  }
  return parts;
}

TEST(WindowsPathTest, JoinsWithBackslash) {
  EXPECT_EQ((fs::path("C:\\Users\\me") / ".kelp" / "config").string(), "C:\\Users\\me\\.kelp\\config");
}

TEST(WindowsPathTest, ReadsEitherSeparator) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"backslashes", "C:\\Users\\me\\.kelp\\config"},
      {"slashes", "C:/Users/me/.kelp/config"},
      {"mixed", "C:/Users\\me/.kelp\\config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path(c.path);
    EXPECT_EQ(Utf8(path.root_name()), "C:");
    EXPECT_TRUE(path.has_root_directory());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_THAT(Parts(path.relative_path()), ElementsAre("Users", "me", ".kelp", "config"));
    EXPECT_EQ(path.parent_path().filename().string(), ".kelp");
    // Iterating keeps the root directory's separator as written; the
    // preferred form has "\" throughout.
    EXPECT_EQ(fs::path(path).make_preferred().string(), "C:\\Users\\me\\.kelp\\config");
  }
}

TEST(WindowsPathTest, KeepsUtf8ThroughUtf16) {
  const std::string utf8 = "C:\\Users\\J\xc3\xbcrgen \xe5\xb1\xb1\xe7\x94\xb0\\.kelp";
  const fs::path path(std::u8string(utf8.begin(), utf8.end()));
  EXPECT_EQ(path.native(), L"C:\\Users\\J\u00fcrgen \u5c71\u7530\\.kelp");
  EXPECT_EQ(Utf8(path), utf8);
}

}  // namespace
