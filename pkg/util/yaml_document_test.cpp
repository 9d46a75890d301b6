/*
 * Checks ParseYaml by feeding it small texts and comparing what comes back. Accepted texts go
 * through Show, which follows node ids from a root and writes the tree as one short string, so a
 * whole document is compared in a single step. Refused texts are compared by the start of their
 * error message, which pins the reported place. The remaining tests look at what that notation
 * hides: the marks of nodes, the sharing of ids between aliases, the limits on nodes and depth,
 * and the later documents of a stream.
 */
#include "pkg/util/yaml_document.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::util {
namespace {

// The text of a document's nodes in a short notation: texts as written,
// null as ~, lists as [..], mappings as {k: v, ..}, merge keys as <<!.
std::string Show(const YamlDocument& document, YamlNodeId id) {
  // Recurses once per level of nesting and expands an alias at each use, so the output can grow
  // far beyond the stored nodes. Keep it to small documents.
  const YamlNode& node = document.Node(id);
  switch (node.Kind) {
    case YamlKind::Null:
      // A quoted '~' is a text and comes out the same as a null here, so an expected "~" alone
      // does not prove the kind.
      return "~";
    case YamlKind::Text:
      // The extra mark keeps a merge key apart from a quoted "<<", whose text would otherwise look
      // the same.
      return node.MergeKey ? "<<!" : node.Text;
    case YamlKind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < node.Items.size(); ++i)
        out += (i ? ", " : "") + Show(document, node.Items[i]);
      return out + "]";
    }
    case YamlKind::Mapping: {
      std::string out = "{";
      // Keys sit at even places and their values right after them, hence the step of two. For {a:
      // 1, b: 2} the loop sees i = 0 and i = 2, and the separator is left out only at 0.
      for (std::size_t i = 0; i + 1 < node.Items.size(); i += 2) {
        out += (i ? ", " : "") + Show(document, node.Items[i]) + ": " + Show(document, node.Items[i + 1]);
      }
      return out + "}";
    }
  }
  return "?";
}

// Folds the three outcomes, an error, an empty stream and a tree, into one string, so a table row
// needs just one expected text. Only the first document is shown, and the default limits apply.
std::string ShowRoot(std::string_view text) {
  const auto document = ParseYaml(text);
  if (!document) return "error: " + document.error().Message();
  if (!document->Root()) return "no document";
  return Show(*document, *document->Root());
}

// Each character of `text` (ASCII) as UTF-16 or UTF-32 code units.
std::string Widen(std::string_view text, int unit, bool bigEndian) {
  std::string out;
  for (char c : text) {
    std::string units(static_cast<std::size_t>(unit), '\0');
    // The character goes into the lowest byte of its unit, which is the last byte in big-endian
    // order and the first in little-endian. With a unit of 2, 'a' becomes 00 61 or 61 00.
    units[bigEndian ? units.size() - 1 : 0] = c;
    out += units;
  }
  return out;
}

TEST(ParseYamlTest, ReadsTheNodesAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Texts with NUL bytes are built with an explicit length, since a plain literal would end at the
  // first NUL. Some literals are split after a hex escape because the escape would otherwise
  // swallow a following letter such as 'a'. In the surrogate pair row the units D83D and DE00
  // combine to U+1F600, whose UTF-8 form is the four bytes expected.
  const Case cases[] = {
      {"block mapping and list", "a: 1\nb:\n  - x\n  - y\n", "{a: 1, b: [x, y]}"},
      {"flow style", "{a: [1, 2], b: {c: d}}", "{a: [1, 2], b: {c: d}}"},
      {"null words, plain only", "[~, null, Null, NULL, '~', \"null\", !!str null, !!null x, ]",
       "[~, ~, ~, ~, ~, null, null, ~]"},
      {"empty values are null", "a:\nb: \n", "{a: ~, b: ~}"},
      {"merge keys: plain or tagged, never quoted", "{<<: a, '<<': b, \"<<\": c, !!merge <<: d}",
       "{<<!: a, <<: b, <<: c, <<!: d}"},
      {"aliases name the anchored node", "a: &x {k: v}\nb: *x\nc: &x other\nd: *x\n",
       "{a: {k: v}, b: {k: v}, c: other, d: other}"},
      {"document markers", "---\na: 1\n...\n", "{a: 1}"},
      {"comments", "# top\na: 1 # after\n# end\n", "{a: 1}"},
      {"CRLF line ends", "a: 1\r\nb: |\r\n  x\r\n  y\r\n", "{a: 1, b: x\ny\n}"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a: 1\n",
       "{a: 1}"},
      {"tags do not change texts", "a: !!str 1\nb: !custom x\n", "{a: 1, b: x}"},
      {"block scalars", "a: |-\n  one\n  two\nb: >\n  folded\n  line\n", "{a: one\ntwo, b: folded line\n}"},
      {"escapes", R"(["\N\_\L\P", "\x41\u00e9\U0001F600", "\t\"\\"])",
       "[\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9, A\xC3\xA9\xF0\x9F\x98\x80, \t\"\\]"},
      {"keys written twice are both kept", "{a: 1, a: 2}", "{a: 1, a: 2}"},
      {"single quotes", "['it''s', 'x''''y', '''''', ' a ''b'' ']", "[it's, x''y, '',  a 'b' ]"},
      {"single quotes folded", "a: 'one \n   two  \n\n \n  three''s\r\n  '", "{a: one two\n\nthree's }"},
      {"empty items of a list at its key's indentation",
       "x:\n-\n- a\n-   # c\n\n# c\n-\n  - b\ny:\n-\nz: 1\n", "{x: [~, a, ~, [b]], y: [~], z: 1}"},
      {"empty items of an indented list", "x:\n  -\n  - a\n", "{x: [~, a]}"},
      {"a lone dash in a block scalar stays", "x: |\n  -\n  - a\n", "{x: -\n- a\n}"},
      {"a key that starts with a dash after an empty item", "x:\n-\n-: 1\n", "{x: [~], -: 1}"},
      {"empty stream", "", "no document"},
      {"comments only", "# nothing\n", "no document"},
      {"UTF-16 little-endian with a mark", "\xFF\xFE" + Widen("a: [b]\n", 2, false), "{a: [b]}"},
      {"UTF-16 big-endian with a mark", "\xFE\xFF" + Widen("a: [b]\n", 2, true), "{a: [b]}"},
      {"UTF-16 without a mark", Widen("a: [b]\n", 2, false), "{a: [b]}"},
      {"UTF-16 surrogate pair",
       std::string("\xFF\xFE"
                   "a\0:\0 \0\x3D\xD8\x00\xDE",
                   12),
       "{a: \xF0\x9F\x98\x80}"},
      {"UTF-32 big-endian with a mark", std::string("\0\0\xFE\xFF", 4) + Widen("a: b\n", 4, true), "{a: b}"},
      {"UTF-32 little-endian without a mark", Widen("a: b\n", 4, false), "{a: b}"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same assertion line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShowRoot(c.text), c.want);
  }
}

TEST(ParseYamlTest, RefusesWhatIsNotYaml) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the error
  };
  // Wants that end in ": " fix only the place and leave the parser's wording open; the others fix
  // the message too. Columns count decoded characters, not bytes: in the truncated UTF-16 row four
  // whole units come first, so the odd byte left over is reported at column 5. The last row
  // encodes U+110000, one past the highest code point.
  const Case cases[] = {
      {"unterminated quote", "a: \"open\nb: 1\n", "line 1, column 4: "},
      {"unclosed flow", "a: [\n", "line 2, column 1: flow sequence without a closing bracket"},
      {"bad indentation", "a:\n  b: 1\n c: 2\n", "line 3, column 2: "},
      {"tab indentation", "a:\n\tb: 1\n", "line 2, column 1: "},
      {"undefined alias", "a: *nothing\n", "line 1, column 4: unknown anchor \"nothing\""},
      {"alias before its anchor", "a: *x\nb: &x 1\n", "line 1, column 4: unknown anchor \"x\""},
      {"anchors end with their document", "a: &x 1\n---\nb: *x\n", "line 3, column 4: unknown anchor \"x\""},
      {"alias inside its own node", "a: &x [1, *x]\n",
       "line 1, column 11: alias \"x\" inside the node it names"},
      {"invalid escape", R"(a: "\q")", "line 1, column 5: "},
      // libfyaml takes this in, and gives bytes for the last line that are
      // not in the text.
      {"block scalar as indented as its key", "a:\n  name: |\n  x\n",
       "line 3, column 1: the lines of a block scalar must be indented more than its mapping"},
      {"keys read into a block scalar", "contexts:\n  - name: |\n    x\n    region-id: r\n",
       "line 3, column 1: the lines of a block scalar must be indented more than its mapping"},
      {"block scalar less indented than its mapping",
       "a:\n  - name: |\n    . two\n      lines\n    region-id: >\n      folded\n      text\n",
       "line 3, column 1: cannot read this scalar"},
      {"lone surrogate escape", R"(a: "\ud800")", "line 1, column 5: "},
      {"lone byte", "a: b\nc: \xE9t\xC3\xA9\n", "line 2, column 4: not valid UTF-8 (byte 0xE9)"},
      {"overlong form", "a: \xC0\xAF\n", "line 1, column 4: not valid UTF-8 (byte 0xC0)"},
      {"control character", "a: |\n  x\x01\n",
       "line 2, column 4: the character U+0001 is not allowed in YAML"},
      {"NUL", std::string("a: b\0\n", 6), "line 1, column 5: the character U+0000 is not allowed in YAML"},
      {"DEL", "# \x7F\n", "line 1, column 3: the character U+007F is not allowed in YAML"},
      {"control character in UTF-16",
       std::string("\xFF\xFE"
                   "a\0\x02\0",
                   6),
       "line 1, column 2: the character U+0002 is not allowed in YAML"},
      {"truncated UTF-16", "\xFF\xFE" + Widen("a: b", 2, false) + "\n", "line 1, column 5: not valid UTF-16"},
      {"lone UTF-16 surrogate",
       std::string("\xFF\xFE"
                   "a\0:\0 \0\x3D\xD8"
                   "b\0",
                   12),
       "line 1, column 4: not valid UTF-16"},
      {"UTF-32 beyond Unicode", std::string("\0\0\xFE\xFF\0\x11\0\0", 8),
       "line 1, column 1: not valid UTF-32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = ParseYaml(c.text);
    // The streamed tree is evaluated only when the assertion fails, that is, when there is a
    // document to show. A failure here also ends the test, so later rows do not run.
    ASSERT_FALSE(document) << Show(*document, *document->Root());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(document.error().Message().rfind(c.want, 0), 0u) << document.error().Message();
  }
}

TEST(ParseYamlTest, MarksCountLinesAndCharacters) {
  const auto document = ParseYaml("# c\r\nname: \xC3\xA9\xC3\xA9 [x]\nlist:\n  - {k: v}\n");
  ASSERT_TRUE(document) << document.error().Message();
  const YamlNode& root = document->Node(*document->Root());
  // Two pairs give four items: key, value, key, value.
  ASSERT_EQ(root.Items.size(), 4u);
  struct Want {
    YamlNodeId id;
    int line;
    int column;
  };
  const YamlNode& list = document->Node(root.Items[3]);
  for (const Want& w : {Want{root.Items[0], 2, 1}, Want{root.Items[1], 2, 7}, Want{root.Items[3], 4, 3},
                        Want{list.Items.at(0), 4, 5}}) {
    SCOPED_TRACE(w.id);
    EXPECT_EQ(document->Node(w.id).Mark.Line, w.line);
    EXPECT_EQ(document->Node(w.id).Mark.Column, w.column);
  }
  EXPECT_EQ(YamlPositioned(YamlMark{3, 4}, "bad"), "line 3, column 4: bad");
  EXPECT_EQ(YamlPositioned(YamlMark{}, "bad"), "bad");
}

// An alias is the node it names, stored once: a few lines of aliases of
// aliases stand for millions of nodes without costing them.
TEST(ParseYamlTest, AliasesShareTheirNode) {
  // Level 0 holds one text and each later level names the one before it twice, so level 30 stands
  // for 2^30 uses of "x". Each added line costs only a key, a list and two aliases against the
  // node bound.
  std::string text = "l0: &l0 [x]\n";
  for (int level = 1; level <= 30; ++level)
    text += fmt::format("l{}: &l{} [*l{}, *l{}]\n", level, level, level - 1, level - 1);
  const auto document = ParseYaml(text);
  ASSERT_TRUE(document) << document.error().Message();
  const YamlNode& root = document->Node(*document->Root());
  const YamlNode& top = document->Node(root.Items.back());
  ASSERT_EQ(top.Items.size(), 2u);
  EXPECT_EQ(top.Items[0], top.Items[1]);
  // With 31 pairs the root has 62 items: 61 is the list of l30, 60 its key, and 59, the third from
  // the end, the list of l29 that both aliases must name.
  EXPECT_EQ(top.Items[0], root.Items[root.Items.size() - 3]);
}

TEST(ParseYamlTest, LimitsBoundTheWork) {
  const YamlLimits small{.MaxNodes = 10, .MaxDepth = 3};
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: parses
  };
  // The list itself counts, so nine items make ten nodes and the tenth item, at column 29, is one
  // too many. In the alias row the list, the anchored 1 and nine aliases make eleven, and the
  // ninth alias stands at column 40. Depth counts lists only, not the text inside, so three
  // brackets pass and the fourth is refused.
  const Case cases[] = {
      {"nodes within the bound", "[1, 2, 3, 4, 5, 6, 7, 8, 9]", ""},
      {"one node too many", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "line 1, column 29: more than 10 nodes"},
      {"aliases count as nodes", "[&a 1, *a, *a, *a, *a, *a, *a, *a, *a, *a]",
       "line 1, column 40: more than 10 nodes"},
      {"depth within the bound", "[[[x]]]", ""},
      {"one level too deep", "[[[[x]]]]", "line 1, column 4: nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = ParseYaml(c.text, small);
    if (c.want.empty()) {
      EXPECT_TRUE(document) << document.error().Message();
    } else {
      // Must hold before error() is read in the next step, hence the fatal form.
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error().Message(), c.want);
    }
  }
  // The default depth bound is reached long before the stack could be.
  const auto deep = ParseYaml(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  // A thousand lists may be open at once, so the refusal falls on bracket 1001, long before the
  // input's 100000 are read.
  EXPECT_EQ(deep.error().Message(), "line 1, column 1001: nested too deeply");
}

TEST(ParseYamlTest, EveryDocumentOfAStream) {
  // Holds three documents, the last with its content on the marker line itself.
  const auto document = ParseYaml("a: 1\n---\n- b\n--- ~\n");
  ASSERT_TRUE(document) << document.error().Message();
  std::vector<std::string> shown;
  // Root() would give only the first document, so the roots are walked in stream order.
  for (const YamlNodeId root : document->Roots()) shown.push_back(Show(*document, root));
  EXPECT_EQ(shown, (std::vector<std::string>{"{a: 1}", "[b]", "~"}));
  // An error in a later document fails the whole stream.
  EXPECT_FALSE(ParseYaml("a: 1\n---\nb: [\n"));
}

}  // namespace
}  // namespace kelp::util
