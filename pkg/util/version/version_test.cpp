/*
 * Runs the version parser and the ordering over tables of inputs. The parse tests pin down
 * components, suffixes and exact error texts in both modes. The comparison tests then parse their
 * own operands and check compareInternal in both directions, so a parser failure shows up there as
 * well. The last tests cover the two helpers built on top: the Kubernetes limit check and the
 * parse that ends the process on failure.
 */
#include "pkg/util/version/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelp::util::version {
namespace {

// White space is taken in two places: the version pattern skips it in front, and the suffix
// pattern accepts it at the end. The zero-prefix rule leaves "0" and "0a" alone, since it needs an
// all-digit part longer than one character. Build metadata is not checked for it, so "001" passes.
// The last case is the largest value a 64-bit component can hold.
TEST(ParseTest, SemanticAccepts) {
  struct Case {
    std::string input;
    std::vector<std::uint64_t> components;
    std::string preRelease;
    std::string buildMetadata;
  };
  const Case cases[] = {
      {"1.20.0", {1, 20, 0}, "", ""},
      {"v1.20.0", {1, 20, 0}, "", ""},
      {" 1.20.0", {1, 20, 0}, "", ""},
      {"1.20.0 ", {1, 20, 0}, "", ""},
      {"\t1.20.0\t", {1, 20, 0}, "", ""},
      {"1.14.0-rc.1", {1, 14, 0}, "rc.1", ""},
      {"1.2.3-0a", {1, 2, 3}, "0a", ""},
      {"1.2.3-0", {1, 2, 3}, "0", ""},
      {"1.14.0+build.7", {1, 14, 0}, "", "build.7"},
      {"1.14.0-alpha-x.1+001", {1, 14, 0}, "alpha-x.1", "001"},
      {"0.0.0", {0, 0, 0}, "", ""},
      {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto v = parse(c.input, true);
    // This must be an ASSERT, because the lines below read the parsed value. It also ends the
    // test, so later cases do not run after a failure.
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(v->components, c.components);
    EXPECT_EQ(v->preRelease, c.preRelease);
    EXPECT_EQ(v->buildMetadata, c.buildMetadata);
    EXPECT_TRUE(v->semver);
  }
}

// The cases follow the parser's order of checks: overall pattern, number of components, zero
// prefix, range, then suffix. A line feed fails at the first step because "." does not match it,
// while the byte 0xFF gets through and is refused by the suffix pattern. In suffix errors the rest
// is inserted raw but the whole text is quoted, which is why the same byte appears in two forms in
// the expected message.
TEST(ParseTest, SemanticRejectsWithExactMessage) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"1.20", R"(illegal version string "1.20")"},
      {"1.20.0.1", R"(illegal version string "1.20.0.1")"},
      {"abc", R"(could not parse "abc" as version)"},
      {"", R"(could not parse "" as version)"},
      {"1.20.0\n", R"(could not parse "1.20.0\n" as version)"},
      {"01.2.3", R"(illegal zero-prefixed version component "01" in "01.2.3")"},
      {"1.02.3", R"(illegal zero-prefixed version component "02" in "1.02.3")"},
      {"1.2.03", R"(illegal zero-prefixed version component "03" in "1.2.03")"},
      {"1.2.3-01", R"(illegal zero-prefixed version component "01" in "1.2.3-01")"},
      {"1.2.3-rc.007", R"(illegal zero-prefixed version component "007" in "1.2.3-rc.007")"},
      {"1.2.3-alpha_1", R"(could not parse pre-release/metadata (-alpha_1) in version "1.2.3-alpha_1")"},
      {"1.2.3 x", R"(could not parse pre-release/metadata ( x) in version "1.2.3 x")"},
      {"1.2.3\xff", "could not parse pre-release/metadata (\xff) in version \"1.2.3\\xff\""},
      {"1.2.3-", R"(could not parse pre-release/metadata (-) in version "1.2.3-")"},
      {"1.2.3+a..b", R"(could not parse pre-release/metadata (+a..b) in version "1.2.3+a..b")"},
      {"18446744073709551616.0.0",
       R"(illegal non-numeric version component "18446744073709551616" in "18446744073709551616.0.0": )"
       R"(parsing "18446744073709551616": value out of range)"},
      {"1.2.3\"", "could not parse pre-release/metadata (\") in version \"1.2.3\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto v = parse(c.input, true);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), c.want);
  }
}

// Generic mode never looks at the suffix, so "-alpha_1 anything" is accepted here although
// semantic mode rejects "-alpha_1". The pre-release field stays empty even when the input carries
// one.
TEST(ParseTest, GenericMode) {
  struct Case {
    std::string input;
    bool ok;
    std::vector<std::uint64_t> components;
    std::string error;
  };
  const Case cases[] = {
      {"1.20", true, {1, 20}, ""},
      {"1.20.0.1", true, {1, 20, 0, 1}, ""},
      // Only the first number is checked for a zero prefix, and the suffix is ignored.
      {"1.02.3", true, {1, 2, 3}, ""},
      {"1.2.3-alpha_1 anything", true, {1, 2, 3}, ""},
      {"01.2", false, {}, R"(illegal zero-prefixed version component "01" in "01.2")"},
      {"1", false, {}, R"(illegal version string "1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto v = parse(c.input, false);
    // The outcome is settled before either branch reads the value or the error.
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(v->components, c.components);
      EXPECT_FALSE(v->semver);
      EXPECT_TRUE(v->preRelease.empty());
    } else {
      EXPECT_EQ(v.error().Message(), c.error);
    }
  }
}

// Each pair is strictly ordered. "alpha" sorts below "alpha.1" because all shared parts are equal
// and the shorter list is lower. "1" sorts below "-" because a lone hyphen is not a number. The
// values past 64 bits are compared as digit strings: 99999999999999999999 has 20 digits and
// 100000000000000000000 has 21, so length decides.
TEST(CompareTest, Ordering) {
  struct Case {
    std::string lower;
    std::string higher;
  };
  const Case cases[] = {
      {"1.13.5", "1.14.0"},
      {"1.14.0-rc.1", "1.14.0"},
      {"1.14.0-alpha.2", "1.14.0-alpha.10"},
      {"1.14.0-alpha.1", "1.14.0-alpha.beta"},
      {"1.14.0-alpha", "1.14.0-alpha.1"},
      {"1.14.0-10", "1.14.0-9a"},  // a number orders before any other identifier
      {"1.14.0-9", "1.14.0-10a"},
      {"1.14.0-1", "1.14.0--"},
      {"1.14.0-A", "1.14.0-a"},
      {"1.14.0-2", "1.14.0-100000000000000000000"},  // past 64 bits, still by value
      {"1.14.0-99999999999999999999", "1.14.0-100000000000000000000"},
      {"1.9.9", "1.10.0"},
      {"1.19.9", "1.20.0"},
      {"0.99.99", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower + " < " + c.higher);
    const auto lower = parse(c.lower, true);
    const auto higher = parse(c.higher, true);
    ASSERT_TRUE(lower && higher);
    // The exact values -1 and 1 are checked, not just the sign, and swapping the operands must
    // flip the result.
    EXPECT_EQ(compareInternal(*lower, *higher), -1);
    EXPECT_EQ(compareInternal(*higher, *lower), 1);
    EXPECT_TRUE(LessThan(*lower, *higher));
    EXPECT_FALSE(LessThan(*higher, *lower));
  }
}

// Sorting needs a consistent order: among any three pre-release parts, the
// order of the first to the third follows from the other two.
TEST(CompareTest, PreReleaseOrderIsTransitive) {
  // The list mixes short and very long numbers, digits followed by a letter, a hyphen and both
  // letter cases. Its order from low to high is 0, 2, 9, 10, 100000000000000000000, -, 10a, A, a.
  // No part has a leading zero, as the parser would refuse it.
  const std::vector<std::string> parts = {"9", "10", "10a", "2", "100000000000000000000", "-", "a", "A", "0"};
  std::vector<Version> versions;
  for (const std::string& part : parts) {
    auto v = parse("1.0.0-" + part, true);
    ASSERT_TRUE(v) << part;
    versions.push_back(*v);
  }
  for (std::size_t a = 0; a < parts.size(); ++a) {
    for (std::size_t b = 0; b < parts.size(); ++b) {
      for (std::size_t c = 0; c < parts.size(); ++c) {
        SCOPED_TRACE(parts[a] + " " + parts[b] + " " + parts[c]);
        // All 729 triples are tried, repeated parts included. Those that do not form a rising
        // chain prove nothing and are skipped.
        if (LessThan(versions[a], versions[b]) && LessThan(versions[b], versions[c])) {
          EXPECT_TRUE(LessThan(versions[a], versions[c]));
        }
      }
    }
  }
}

// Covers what must not affect order: build metadata, a leading "v", outer white space and trailing
// zero components. For "1.2" against "1.2.0" the two shared numbers match and the leftover 0
// counts as absent.
TEST(CompareTest, Equality) {
  struct Case {
    std::string a;
    std::string b;
    bool semantic;
  };
  const Case cases[] = {
      {"1.14.0+build.7", "1.14.0", true},
      {"v1.14.0", "1.14.0 ", true},
      {"1.14.0-rc.1+a", "1.14.0-rc.1+b", true},
      {"1.2", "1.2.0", false},
      {"1.2.0.0", "1.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " == " + c.b);
    const auto a = parse(c.a, c.semantic);
    const auto b = parse(c.b, c.semantic);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compareInternal(*a, *b), 0);
    EXPECT_EQ(compareInternal(*b, *a), 0);
  }
}

TEST(CompareTest, GenericIgnoresPreReleaseAndComparesExtraComponents) {
  const auto semantic = parse("1.2.3-rc.1", true);
  const auto generic = parse("1.2.3", false);
  const auto longer = parse("1.2.3.1", false);
  ASSERT_TRUE(semantic && generic && longer);
  EXPECT_EQ(compareInternal(*semantic, *generic), 0);
  EXPECT_EQ(compareInternal(*generic, *longer), -1);
  EXPECT_EQ(compareInternal(*longer, *semantic), 1);
}

// An empty version returns false before any parsing. The limit itself has to be a valid semantic
// version, since a bad one ends the process instead of giving an error.
TEST(KubernetesOlderThanTest, GatesOnTheLimit) {
  constexpr std::string_view limit = "1.20.0";
  struct Case {
    const char* version;
    bool older;
  };
  const Case cases[] = {
      {"", false},           // no version given: a current cluster
      {"1.19.16", true},     //
      {"v1.19.0", true},     // a leading v is accepted
      {"1.20.0-rc.1", true}, // a pre-release of the limit orders before it
      {"1.20.0", false},     //
      {"1.28.3+k3s1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto older = KubernetesOlderThan(c.version, limit);
    ASSERT_TRUE(older.has_value()) << older.error().Message();
    EXPECT_EQ(*older, c.older);
  }
  const auto bad = KubernetesOlderThan("1.20", limit);
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // parser's own message follows the prefix.
  EXPECT_EQ(bad.error().Message().rfind("invalid kubernetes version: ", 0), 0u) << bad.error().Message();
}

TEST(MustParseSemanticTest, ParsesThresholds) {
  EXPECT_EQ(MustParseSemantic("1.14.0").components, (std::vector<std::uint64_t>{1, 14, 0}));
  EXPECT_EQ(MustParseSemantic("1.20.0").components, (std::vector<std::uint64_t>{1, 20, 0}));
}

// The statement runs in a child process, which is why ending the program does not stop the test
// run. The text is matched against what the child writes to standard error.
TEST(MustParseSemanticDeathTest, EndsTheProgramOnBadInput) {
  EXPECT_EXIT(MustParseSemantic("1.20"), ::testing::ExitedWithCode(255), "illegal version string");
}

}  // namespace
}  // namespace kelp::util::version
