/*
 * Runs each text through both escaping styles and compares the complete literals, quotes included,
 * so a row shows where the styles differ.
 */
#include "base/json_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

TEST(JsonStringTest, EscapesByStyle) {
  struct Case {
    const char* name;
    // Holds its own length, which lets the "other controls" row contain a zero byte.
    std::string text;
    std::string controlsOnly;
    std::string htmlSafe;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "a b/c", R"("a b/c")", R"("a b/c")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"named controls", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"backspace and form feed", "\b\f", R"("\u0008\u000c")", R"("\b\f")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")"},
      {"delete is no control", "\x7f", "\"\x7f\"", "\"\x7f\""},
      {"html characters", "<a>&", R"("<a>&")", R"("\u003ca\u003e\u0026")"},
      {"valid UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\xE2\x80\xA8"
       "b\xE2\x80\xA9\"",
       R"("a\u2028b\u2029")"},
      {"invalid UTF-8, byte by byte", "x\xC3(\xFF\xED\xA0\x80", "\"x\xC3(\xFF\xED\xA0\x80\"",
       R"("x\ufffd(\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated sequence at the end", "\xE2\x82", "\"\xE2\x82\"", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text, JsonEscaping::ControlsOnly), c.controlsOnly);
    EXPECT_EQ(JsonString(c.text, JsonEscaping::HtmlSafe), c.htmlSafe);
    // Starting from a non-empty string shows that AppendJsonString adds to what is there instead
    // of overwriting it.
    std::string appended = "[";
    AppendJsonString(appended, c.text, JsonEscaping::HtmlSafe);
    EXPECT_EQ(appended, "[" + c.htmlSafe);
  }
}

}  // namespace
}  // namespace kelp
