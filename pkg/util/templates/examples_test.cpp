/*
 * Compares whole formatted results, so a stray trailing space or line feed fails a case.
 */
#include "pkg/util/templates/examples.hpp"

#include <gtest/gtest.h>

namespace kelp::util::templates {
namespace {

TEST(ExamplesTest, IndentsEveryLineByTwoSpaces) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // A blank line inside the text comes out as two bare spaces, while those at its ends disappear.
  // Input of white space only gives one such line, unlike empty input.
  const Case cases[] = {
      {"empty stays empty", "", ""},
      {"single line", "kelp config", "  kelp config"},
      {"tab-indented source",
       "\n\t# print default kelp config\n\tkelp config\n\n\t# switch kelp config context\n\tkelp config set-context context1\n",
       "  # print default kelp config\n  kelp config\n  \n  # switch kelp config context\n  kelp config set-context context1"},
      {"only white space", " \n\t\n", "  "},
      {"line trailing space trimmed", "a  \n   b\t", "  a\n  b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examples(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp::util::templates
