#include "pkg/genericclioptions/client_config.hpp"

#include "pkg/genericclioptions/config_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelp::genericclioptions {
namespace {

// Two contexts share the name "dup" on purpose: parsing keeps both in the list, but a lookup by
// name finds the later one. Context "b" has only a region, so any other value in its merged result
// would have leaked from "a".
constexpr const char* kTwoContexts = R"(kind: kelp
contexts:
- name: a
  region-id: r1
  access-key-id: id-a
  access-key-secret: secret-a
  vswitch-id: vsw-a
  taints:
  - key: k
    value: v
    effect: NoSchedule
- name: b
  region-id: rb
- name: dup
  region-id: first
- name: dup
  region-id: second
current-context: a
)";

// Reports a parse failure and carries on with an empty Config, because the fatal ASSERT macros
// cannot be used in a function that returns a value.
Config MustParse(const std::string& text) {
  auto config = ParseConfig(text, "test");
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().Message());
  return config ? *config : Config{};
}

TEST(MergeContextTest, OptionsOverFileContexts) {
  const Config config = MustParse(kTwoContexts);
  struct Case {
    const char* name;
    std::string contextFlag;
    std::string regionFlag;
    std::string wantName;
    std::string wantRegion;
    std::string wantVswitch;
    std::size_t wantTaints;
  };
  const Case cases[] = {
      {"current context, option wins", "", "r2", "a", "r2", "vsw-a", 1},
      {"empty option does not blank the file", "", "", "a", "r1", "vsw-a", 1},
      {"--context selects another", "b", "", "b", "rb", "", 0},
      {"later duplicate wins", "dup", "", "dup", "second", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigOverrides overrides;
    // An empty flag leaves the choice to the file's current-context, which is "a" here.
    overrides.CurrentContext = c.contextFlag;
    overrides.Context.RegionId = c.regionFlag;
    // Set in every case and expected in none: the merged name has to be that of the selected
    // context, not one carried in by the overrides.
    overrides.Context.Name = "ignored";
    const auto merged = MergeContext(config, overrides);
    ASSERT_TRUE(merged) << merged.error().Message();
    EXPECT_EQ(merged->Name, c.wantName);
    EXPECT_EQ(merged->RegionId, c.wantRegion);
    EXPECT_EQ(merged->VSwitchId, c.wantVswitch);
    EXPECT_EQ(merged->Taints.size(), c.wantTaints);
  }
}

TEST(MergeContextTest, MissingContexts) {
  ConfigOverrides named;
  // The embedded quote shows that the name is escaped in the message and not pasted in raw.
  named.CurrentContext = "c\"x";
  const auto missing = MergeContext(MustParse(kTwoContexts), named);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "context \"c\\\"x\" does not exist");

  // A current-context naming nothing is no error: only the options remain.
  ConfigOverrides options;
  options.Context.RegionId = "r9";
  // The file does hold a context "a" with region r1, so the checks below also show that the merge
  // does not fall back to the first context when current-context names nothing.
  const auto dangling = MergeContext(MustParse("current-context: x\ncontexts:\n- name: a\n  region-id: r1\n"), options);
  ASSERT_TRUE(dangling);
  EXPECT_EQ(dangling->Name, "");
  EXPECT_EQ(dangling->RegionId, "r9");
  EXPECT_EQ(dangling->AccessKeyId, "");
}

TEST(ParseConfigTest, RejectsBadShapesAndAcceptsEmptyDocuments) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantError;  // empty: parses
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"comments only", "# nothing here\n", ""},
      {"null document", "~\n", ""},
      {"unknown keys ignored", "extra: 1\ncontexts:\n- name: a\n  other: [1]\n", ""},
      {"list where text belongs", "current-context: [a, b]\n",
       "yaml: test: line 1, column 18: cannot read a list as the text of \"current-context\""},
      {"text where list belongs", "contexts: abc\n",
       "yaml: test: line 1, column 11: cannot read a text as the list of \"contexts\""},
      {"scalar document", "hello\n", "yaml: test: line 1, column 1: cannot read a text as a configuration"},
      {"malformed yaml", "contexts: [\n", "yaml: test: line 2, column 1: flow sequence without a closing bracket"},
      {"invalid utf-8", "current-context: \"\\xff\"\nkind: \xff\xfe\n", "not valid UTF-8"},
      {"binary garbage", std::string("\x00\x01\x02\x7f", 4), "yaml: test"},
      {"nested too deeply", "contexts: " + std::string(5000, '[') + std::string(5000, ']') + "\n",
       "nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ParseConfig(c.text, "test");
    if (c.wantError.empty()) {
      EXPECT_TRUE(config) << config.error().Message();
    } else {
      ASSERT_FALSE(config);
      EXPECT_NE(config.error().Message().find(c.wantError), std::string::npos) << config.error().Message();
    }
  }
}

// Escapes of double-quoted texts read as the characters they stand for;
// bytes that are not UTF-8 in the file itself are refused.
TEST(ParseConfigTest, EscapesReadAsTheirCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the region id; empty: refused as not UTF-8
  };
  const Case cases[] = {
      {"next line", R"("r\N")", "r\xC2\x85"},
      {"no-break space", R"("r\_x")", "r\xC2\xA0x"},
      {"line and paragraph separators", R"("\L\P")", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"the same by number", R"("\x85\u00A0")", "\xC2\x85\xC2\xA0"},
      {"next to characters that share their bytes", R"("\u00C5\N\_\u2026")",
       "\xC3\x85\xC2\x85\xC2\xA0\xE2\x80\xA6"},
      {"plain text", "\xC3\x85\xC2\xA0", "\xC3\x85\xC2\xA0"},
      {"a lone byte in the file", "\xA0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ParseConfig("contexts:\n- name: a\n  region-id: " + c.text + "\n", "test");
    if (c.want.empty()) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().Message(),
                "yaml: test: line 3, column 14: not valid UTF-8 (byte 0xA0)");
    } else {
      ASSERT_TRUE(config) << config.error().Message();
      EXPECT_EQ(config->Contexts.at(0).RegionId, c.want);
    }
  }

  // The same in a UTF-16 file, which the reader decodes itself.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("contexts:\n- name: a\n  region-id: \"\\u00E9\\N\"\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  const auto config = ParseConfig(utf16, "test");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->Contexts.at(0).RegionId, "\xC3\xA9\xC2\x85");
}

// A bare "-" in a list is a null item: it reads as a record with every field
// empty instead of failing the whole file.
TEST(ParseConfigTest, NullListItemsReadAsEmptyRecords) {
  const auto config =
      ParseConfig("contexts:\n-\n- name: a\n  taints: [~]\n  tags:\n  -\n  - key: k\n", "test");
  ASSERT_TRUE(config) << config.error().Message();
  // The null item keeps its place in the list, so "a" is second. Sizes are asserted before
  // indexing because an out-of-range index would be undefined behaviour.
  ASSERT_EQ(config->Contexts.size(), 2u);
  EXPECT_EQ(config->Contexts[0].Name, "");
  EXPECT_EQ(config->Contexts[1].Name, "a");
  ASSERT_EQ(config->Contexts[1].Taints.size(), 1u);
  EXPECT_EQ(config->Contexts[1].Taints[0].Key, "");
  ASSERT_EQ(config->Contexts[1].Tags.size(), 2u);
  EXPECT_EQ(config->Contexts[1].Tags[1].Key, "k");
}

// Values shared between contexts through anchors and "<<", and keys written
// twice, read as YAML readers commonly read them; the values also survive
// being written back.
TEST(ParseConfigTest, MergeKeysAndRepeatedKeys) {
  // A few hundred bytes that merge the bottom mapping 9^10 times over: each
  // missing key must not cost a walk through every path, which would take
  // hours.
  std::string aliasBomb = "l0: &l0 {region-id: deep}\n";
  // Level 1 becomes "l1: &l1 {<<: [*l0, *l0, ...]}" with nine aliases, and each further level does
  // the same to the one below. A lookup that remembers the mappings it has searched visits only
  // eleven of them, l10 down to l0.
  for (int level = 1; level <= 10; ++level) {
    aliasBomb += fmt::format("l{}: &l{} {{<<: [", level, level);
    for (int i = 0; i < 9; ++i) aliasBomb += fmt::format("{}*l{}", i == 0 ? "" : ", ", level - 1);
    aliasBomb += "]}\n";
  }
  aliasBomb += "contexts:\n- <<: *l10\n  name: a\n";
  struct Case {
    const char* name;
    std::string text;
    std::string wantRegion;
    std::string wantSecret;
  };
  // An empty wanted value means the key must read as missing. In the list case x supplies r1 and
  // hides r9 from y, while the secret, which x lacks, still comes from y. Precedence therefore
  // runs opposite ways: the first source wins in a merge list, the last entry wins for a repeated
  // key.
  const Case cases[] = {
      {"one merged mapping",
       "base: &base {region-id: r1, access-key-secret: s}\ncontexts:\n- <<: *base\n  name: a\n", "r1", "s"},
      {"own key over the merged one",
       "base: &base {region-id: r1, access-key-secret: s}\ncontexts:\n- name: a\n  region-id: r2\n  <<: "
       "*base\n",
       "r2", "s"},
      {"list of merged mappings, the first holding",
       "x: &x {region-id: r1}\ny: &y {region-id: r9, access-key-secret: t}\ncontexts:\n- {name: a, <<: [*x, "
       "*y]}\n",
       "r1", "t"},
      {"merged mapping that merges another",
       "x: &x {access-key-secret: deep}\ny: &y {<<: *x, region-id: r3}\ncontexts:\n- {name: a, <<: *y}\n",
       "r3", "deep"},
      {"quoted << is an ordinary key", "contexts:\n- {name: a, \"<<\": {region-id: r1}}\n", "", ""},
      {"one mapping merged many times over", aliasBomb, "deep", ""},
      {"repeated key, the later holding", "contexts:\n- name: a\n  region-id: old\n  region-id: new\n", "new",
       ""},
      {"repeated key in a merged mapping, the later holding",
       "x: &x {region-id: old, region-id: new}\ncontexts:\n- {name: a, <<: *x}\n", "new", ""},
      {"a list inside the merged list is not merged",
       "x: &x {region-id: r1}\ncontexts:\n- {name: a, <<: [[*x]], access-key-secret: s}\n", "", "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = ParseConfig(c.text, "test");
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_EQ(config->Contexts.size(), 1u);
    EXPECT_EQ(config->Contexts[0].Name, "a");
    EXPECT_EQ(config->Contexts[0].RegionId, c.wantRegion);
    EXPECT_EQ(config->Contexts[0].AccessKeySecret, c.wantSecret);
    // The separate origin name tells a failure to read the written text from a failure to read the
    // original one.
    const auto back = ParseConfig(EncodeConfig(*config, 4), "written back");
    ASSERT_TRUE(back) << back.error().Message();
    // Compares whole contexts, so it also covers fields that the table does not name.
    EXPECT_EQ(back->Contexts, config->Contexts);
  }
}

TEST(ParseConfigTest, ContextsSharingOneMapping) {
  // Contexts that are one mapping, or merge one, each read as the whole of
  // it; the mapping is read once for all of them.
  const auto config = ParseConfig(
      "base: &b {name: b, region-id: r1, access-key-secret: s}\n"
      "contexts: [*b, {<<: *b, name: c}, *b, {<<: *b, name: d, region-id: r2}]\n",
      "test");
  ASSERT_TRUE(config) << config.error().Message();
  std::vector<std::string> read;
  for (const Context& c : config->Contexts)
    read.push_back(c.Name + "/" + c.RegionId + "/" + c.AccessKeySecret);
  // Order and repetition are kept: "b" appears twice although both items are one mapping. "d" has
  // its own region r2 and still takes the secret s from the base.
  EXPECT_EQ(read, (std::vector<std::string>{"b/r1/s", "c/r1/s", "b/r1/s", "d/r2/s"}));
}

}  // namespace
}  // namespace kelp::genericclioptions
