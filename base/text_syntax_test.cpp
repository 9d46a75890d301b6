#include "base/text_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

TEST(TextSyntaxTest, TrimsOnlyTheJsonBlanksAfterAToken) {
  struct Case {
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"12", "12"},
      {"\"a b\" \t\r\n", "\"a b\""},
      {"  true", "  true"},  // blanks before a token are not the reader's
      {"1\v", "1\v"},        // not a JSON blank
      {"\"x\"\f", "\"x\"\f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(TrimJsonBlanks(c.token), c.want);
  }
}

}  // namespace
}  // namespace kelp
