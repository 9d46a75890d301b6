/*
 * Compares the exact output of EscapeHTML for a table of inputs, including text that is already
 * escaped.
 */
#include "pkg/util/html.hpp"

#include <gtest/gtest.h>

namespace kelp::util {
namespace {

TEST(EscapeHTMLTest, EscapesTextNodeCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The explicit length 3 keeps the NUL and the b after it in the input. The expected literal is
  // split so that b is not read as another hex digit.
  const Case cases[] = {
      {"plain text unchanged", "vnd-2ze8 running", "vnd-2ze8 running"},
      {"every escaped character", "\"&'+<>", "&#34;&amp;&#39;&#43;&lt;&gt;"},
      {"ampersand of an entity is escaped again", "&amp;", "&amp;amp;"},
      {"NUL becomes the replacement character", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"other text and invalid bytes kept", "名前 \xff\t/=", "名前 \xff\t/="},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeHTML(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp::util
