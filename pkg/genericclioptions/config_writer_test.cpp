/*
 * Checks the YAML that the encoder produces in two ways: against exact expected text, and by
 * parsing the text again and comparing the values. The exact checks pin indentation, quoting
 * choices and the forms used for empty items. The round trips go through ParseConfig, so encoder
 * and reader have to agree on awkward strings as well as ordinary ones. Each test builds its own
 * Config in memory; no file is read or written.
 */
#include "pkg/genericclioptions/config_writer.hpp"

#include "pkg/genericclioptions/client_config.hpp"

#include <gtest/gtest.h>

namespace kelp::genericclioptions {
namespace {

TEST(EncodeConfigTest, FileLayoutUsesFourSpaces) {
  Config config;
  Context dev;
  dev.Name = "dev";
  dev.RegionId = "r1";
  dev.Taints = {{"k", "v", "NoSchedule"}};
  config.Contexts = {dev};
  config.CurrentContext = "dev";
  // With a step of 4 the context's dash lands at column 4 and its keys at 6. The taints' dash goes
  // to the next multiple of 4 past 6, which is 8. Type is still empty, so no "kind" line appears.
  EXPECT_EQ(EncodeConfig(config, 4),
            "contexts:\n"
            "    - name: dev\n"
            "      region-id: r1\n"
            "      taints:\n"
            "        - key: k\n"
            "          value: v\n"
            "          effect: NoSchedule\n"
            "current-context: dev\n");
  config.Type = "kelp";
  // The prefix is 11 + 10 + 10 = 31 characters, ending just before the name; the length must
  // change along with the expected text.
  EXPECT_EQ(EncodeConfig(config, 2).substr(0, 31), "kind: kelp\ncontexts:\n  - name: ");
}

TEST(EncodeScalarTest, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  // A value stays plain unless its first character, its ending, an inner ": " or " #", or its
  // reading as a non-string forbids it. An apostrophe therefore matters only in front: 'x becomes
  // an opening quote, two quotes for the one, x and a closing quote.
  const Case cases[] = {
      {"plain word", "NoSchedule", "NoSchedule"},
      {"non-ascii stays plain", "名字", "名字"},
      {"colon space", "a: b", "'a: b'"},
      {"space hash", "a #b", "'a #b'"},
      {"leading dash", "-x", "'-x'"},
      {"boolean word", "true", "'true'"},
      {"yaml 1.1 boolean", "on", "'on'"},
      {"number", "123", "'123'"},
      {"float", "1.5e3", "'1.5e3'"},
      {"tilde", "~", "'~'"},
      {"apostrophe inside", "it's", "it's"},
      {"apostrophe first", "'x", "'''x'"},
      {"leading space", " x", "' x'"},
      {"newline", "a\nb", "\"a\\nb\""},
      {"tab", "a\tb", "\"a\\tb\""},
      {"control", std::string("a\x01", 2), "\"a\\x01\""},
      {"line separator", "a\u2028b", "\"a\\u2028b\""},
      // Bytes that are not UTF-8 (a lead byte without its continuation, an
      // overlong form) cannot stand in a YAML text as they are.
      {"broken sequence", "\xC3" "A", "\"\\xC3A\""},
      {"overlong slash", "\xC0\xAF", "\"\\xC0\\xAF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Column and indent affect only folding past column 80, which these short values don't reach.
    EXPECT_EQ(EncodeScalar(c.value, 10, 4), c.want);
  }
}

TEST(EncodeConfigTest, ContextsWithoutTextFieldsStayYaml) {
  struct Case {
    const char* name;
    std::vector<api::Taint> taints;
    std::vector<api::Tag> tags;
    std::string want;  // the context's lines at indent 2
  };
  // At indent 2 the context's dash is at column 2, its keys at 4 and the nested dashes at 6.
  // Whichever key comes first takes the context's dash, and a blank taint or tag still yields "-
  // {}", so the list keeps its length.
  const Case cases[] = {
      {"nothing at all", {}, {}, "  - {}\n"},
      {"taints only", {{"k", "", ""}, {}}, {}, "  - taints:\n      - key: k\n      - {}\n"},
      {"tags only", {}, {{"", "v"}}, "  - tags:\n      - value: v\n"},
      {"taints and tags", {{}}, {{}}, "  - taints:\n      - {}\n    tags:\n      - {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    context.Taints = c.taints;
    context.Tags = c.tags;
    Config config;
    // Two equal contexts show that the second starts with a dash of its own.
    config.Contexts = {context, context};
    const std::string text = EncodeConfig(config, 2);
    EXPECT_EQ(text, "contexts:\n" + c.want + c.want);
    const auto back = ParseConfig(text, "roundtrip");
    ASSERT_TRUE(back) << back.error().Message() << "\n" << text;
    EXPECT_EQ(back->Contexts, config.Contexts) << text;
  }
}

TEST(EncodeConfigTest, EmptyRecordIsTheEmptyMapping) {
  for (const int indent : {2, 4}) {
    const std::string text = EncodeConfig(Config{}, indent);
    // An empty text would read back as null, not as a mapping.
    EXPECT_EQ(text, "{}\n");
    const auto back = ParseConfig(text, "roundtrip");
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Contexts.size(), 0u);
  }
}

TEST(EncodeConfigTest, RoundTripsAwkwardValues) {
  // Folding needs a quoted value with a single space past column 80. The one with 90 z's is quoted
  // for its " #" and breaks right after the z's; the run of 200 apostrophes, each doubled, pushes
  // the break to the space between "a:" and "b".
  const std::vector<std::string> values = {
      ":", " #", "-", "- x", "true", "123", "0x1F", "~", "null", "名字 #注释", "a\nb", "'", "\"", "\\",
      "trailing ", "  lead", "a  b", "x: y", "{a}", "[a]", "*ref", "&anchor", "!tag", "%dir", "@at", "`tick",
      "2024-04-29", "1:20", ".5", "<<", std::string(200, 'x'),
      "word " + std::string(100, 'y') + " tail with  double  spaces and more words to fold past the width limit",
      "默认 " + std::string(90, 'z') + " 中文 #注释 again", "a\r\nb", "tab\there", "\u00a0nbsp",
      "x''y", "''''", "' a '' b ' ", "06:3" + std::string(200, '\'') + "0!a: b",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    Config config;
    // Every field holds the value, so that a field the writer leaves out
    // (or a key it misspells) fails.
    Context context{value, value, value, value, value, value, value, value, value, value, {}, {}};
    context.Taints = {{value, value, value}, {"", "", ""}};
    context.Tags = {{value, ""}};
    config.Contexts = {context};
    config.CurrentContext = value;
    config.Type = value;
    for (int indent : {2, 4}) {
      const std::string text = EncodeConfig(config, indent);
      const auto back = ParseConfig(text, "roundtrip");
      // The assertion has to stop the test here, since the lines below dereference the result.
      ASSERT_TRUE(back) << back.error().Message() << "\n" << text;
      EXPECT_EQ(back->Type, value) << text;
      EXPECT_EQ(back->CurrentContext, value) << text;
      ASSERT_EQ(back->Contexts.size(), 1u);
      EXPECT_EQ(back->Contexts[0], context) << text;
    }
  }

  // Each field under its own key: different values, read back in place.
  Config config;
  // One value shared by every field would hide two swapped keys; distinct ones expose them.
  config.Contexts = {
      Context{"n", "kelp", "region", "vpc", "key", "secret", "vsw", "sg", "rg", "kube", {}, {}}};
  const auto back = ParseConfig(EncodeConfig(config, 4), "roundtrip");
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->Contexts.size(), 1u);
  EXPECT_EQ(back->Contexts[0], config.Contexts[0]);
}

}  // namespace
}  // namespace kelp::genericclioptions
