/*
 * Table tests for Template and defaultValue: Renders parses and executes valid texts,
 * ParseErrorsNameTheLine feeds faulty ones to Parse alone, and the remaining tests cover an error
 * that shows up at execution and the default function itself. Expected errors are compared in
 * full, so a changed wording or line number in the parser has to be changed here too.
 */
#include "pkg/assets/template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::assets {
namespace {

TEST(TemplateTest, Renders) {
  // The key empty is present with an empty value, while missing and tokenSecret are absent; the
  // cases need both, because default treats them alike but the lookup takes different paths.
  const TextMap data = {{"apiserver", "https://1.2.3.4:6443"}, {"empty", ""}, {"clusterCA", "Q0E="}};
  struct Case {
    const char* name;
    std::string text;
    TemplateData data;
    std::string want;
  };
  // In the chained case the first stage yields an empty text, which the second replaces with y. In
  // the case with braces in the literal, the parser is still inside the quotes when it meets "}}",
  // so the action goes on to the closing pair.
  const Case cases[] = {
      {"literal only, comments kept", "# comment\nkind: Config\n", data, "# comment\nkind: Config\n"},
      {"reference with spaces", "server: {{ .apiserver }}\n", data, "server: https://1.2.3.4:6443\n"},
      {"reference without spaces", "ca: {{.clusterCA}}", data, "ca: Q0E="},
      {"several references on a line", "{{ .clusterCA }}.{{ .apiserver }}", data,
       "Q0E=.https://1.2.3.4:6443"},
      {"missing key prints nothing", "token: {{ .tokenSecret }}\n", data, "token: \n"},
      {"no data prints nothing", "a{{ .x }}b", TemplateData{}, "ab"},
      {"default keeps a non-empty value", R"({{ .apiserver | default "x" }})", data, "https://1.2.3.4:6443"},
      {"default replaces an empty value", R"({{ .empty | default "x" }})", data, "x"},
      {"default replaces a missing key", R"({{ .missing | default "x" }})", data, "x"},
      {"default without spaces", R"({{.empty|default "x"}})", data, "x"},
      {"chained defaults", R"({{ .empty | default "" | default "y" }})", data, "y"},
      {"escapes in the literal", R"({{ .empty | default "a\"b\\c" }})", data, "a\"b\\c"},
      {"braces inside the literal", R"({{ .empty | default "}}" }})", data, "}}"},
      {"opts fields", R"({{ .Registry | default "r.example/ns" }}/{{ .Image | default "img:1" }})",
       Opts{"", "my-image:1"}, "r.example/ns/my-image:1"},
      {"opts both set", R"({{ .Registry | default "r" }}/{{ .Image | default "i" }})", Opts{"reg", "img"},
       "reg/img"},
      {"single braces are text", "a { b } c}", data, "a { b } c}"},
      {"action spanning lines", "{{\n .clusterCA\n}}", data, "Q0E="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tmpl = Template::Parse("t", c.text);
    // The message is streamed only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(tmpl) << tmpl.error().Message();
    const auto out = tmpl->Execute(c.data);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TemplateTest, ParseErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a\nb {{ .x", "template: deploy/x.tmpl:2: unclosed action"},
      {"{{ .x | default \"y\"", "template: deploy/x.tmpl:1: unclosed action"},
      {"\n\n{{ }}", "template: deploy/x.tmpl:3: empty action"},
      {"{{ . }}",
       "template: deploy/x.tmpl:1: unexpected \".\" in action; want a data reference such as .key"},
      {"{{ x }}",
       "template: deploy/x.tmpl:1: unexpected \"x\" in action; want a data reference such as .key"},
      {"{{- .x }}",
       "template: deploy/x.tmpl:1: unexpected \"-\" in action; want a data reference such as .key"},
      {"{{/* c */}}",
       "template: deploy/x.tmpl:1: unexpected \"/*\" in action; want a data reference such as .key"},
      {"{{ .a.b }}", "template: deploy/x.tmpl:1: unexpected \".b\" after .a; want \"|\" or \"}}\""},
      {"{{ .a | upper }}", "template: deploy/x.tmpl:1: function \"upper\" not defined"},
      {"{{ .a | }}", "template: deploy/x.tmpl:1: unexpected \"}\" after \"|\"; want a function name"},
      {"{{ .a | default }}", "template: deploy/x.tmpl:1: default takes exactly one quoted literal"},
      {"{{ .a | default x }}", "template: deploy/x.tmpl:1: default takes exactly one quoted literal"},
      {"{{ .a | default \"x\" \"y\" }}",
       "template: deploy/x.tmpl:1: default takes exactly one quoted literal"},
      {"x\n{{ .a | default \"x\n\" }}", "template: deploy/x.tmpl:2: unterminated quoted string"},
      {"{{ .a | default \"\\q\" }}",
       "template: deploy/x.tmpl:1: unknown escape sequence \\q in quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tmpl = Template::Parse("deploy/x.tmpl", c.text);
    ASSERT_FALSE(tmpl);
    EXPECT_EQ(tmpl.error().Message(), c.want);
  }
}

TEST(TemplateTest, UnknownOptsFieldIsAnExecutionError) {
  // Parse accepts .Tag because it does not know the data type yet; the line comes from the node,
  // where one newline before the action gives 2.
  const auto tmpl = Template::Parse("addons/x.tmpl", "image: x\n{{ .Tag }}");
  ASSERT_TRUE(tmpl);
  const auto out = tmpl->Execute(Opts{"r", "i"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "template: addons/x.tmpl:2: can't evaluate field Tag in type Opts");
}

TEST(TemplateTest, DefaultValue) {
  // An absent value and an empty one take separate halves of the same condition, and both must
  // give the fallback.
  const std::string empty;
  const std::string value = "v";
  EXPECT_EQ(defaultValue("fb", nullptr), "fb");
  EXPECT_EQ(defaultValue("fb", &empty), "fb");
  EXPECT_EQ(defaultValue("fb", &value), "v");
}

}  // namespace
}  // namespace kelp::assets
