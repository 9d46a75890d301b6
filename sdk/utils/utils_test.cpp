/*
 * Pins the exact output of the text helpers: form encoding, nonces, time texts, masking,
 * environment lookup and lower-casing. Most tests walk a table of TextCase rows under
 * SCOPED_TRACE, so a failure names its row. Tests that depend on the clock or the environment
 * replace it with a scoped object, which holds until the end of the test.
 */
#include "sdk/utils/utils.hpp"

#include "sdk/utils/environment.hpp"
#include "sdk/utils/form.hpp"
#include "sdk/utils/mask.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelp::sdk::utils {
namespace {

// One case of a text-to-text function, for the tables below.
struct TextCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(FormEncodingTest, EncodesByteByByte) {
  const TextCase cases[] = {
      {"unreserved kept", "AZaz09-_.~", "AZaz09-_.~"},
      {"space plus star slash tilde", "ab c*d~e/f", "ab+c%2Ad~e%2Ff"},
      {"separators", "a=b&c+d", "a%3Db%26c%2Bd"},
      {"utf-8 bytes", "\xC3\xA9", "%C3%A9"},
      {"control and percent", "\n%", "%0A%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormEncode(c.input), c.want);
    // The way back works because a "+" in the input is written as "%2B", which leaves a bare "+"
    // to mean a space.
    EXPECT_EQ(FormDecode(FormEncode(c.input)), c.input);
  }
}

TEST(FormEncodingTest, MapsAreSortedByKeyAndKeepEmptyValues) {
  EXPECT_EQ(GetUrlFormedMap({}), "");
  // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61) whatever the order given.
  EXPECT_EQ(GetUrlFormedMap({{"b", "2"}, {"a", ""}, {"B", "x y"}}), "B=x+y&a=&b=2");
}

TEST(NonceTest, DerivesFromNamespaceAndNameWithVersionBits) {
  std::array<std::uint8_t, 16> ns{};
  for (std::size_t i = 0; i < ns.size(); ++i) ns[i] = static_cast<std::uint8_t>(i);
  // MD5(bytes 0..15 + "abcdefghijklmnop") with bytes 6 and 8 masked, worked out independently.
  EXPECT_EQ(NewUUIDFrom(ns, "abcdefghijklmnop"), "3aeb7828524f23bb829a4dc2dc4ee252");
}

TEST(NonceTest, FreshNoncesAreDistinctLowerHexWithFixedBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string nonce = GetUUID();
    ASSERT_EQ(nonce.size(), 32u);
    for (char c : nonce) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << nonce;
    }
    // Each byte takes two digits, so byte 6 starts at index 12 and byte 8 at index 16.
    EXPECT_EQ(nonce[12], '2') << nonce;                                          // high half of byte 6
    EXPECT_NE(std::string("89ab").find(nonce[16]), std::string::npos) << nonce;  // byte 8 is 10xxxxxx
    seen.insert(nonce);
  }
  // The set drops repeats, so a size of 200 means that no nonce came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(TimeTextTest, FormatsUtcTimes) {
  // 2016-02-23T12:46:24Z, a Tuesday.
  const TimePoint time{std::chrono::seconds(1456231584)};
  EXPECT_EQ(FormatISO8601(time), "2016-02-23T12:46:24Z");
  EXPECT_EQ(FormatRFC2616(time), "Tue, 23 Feb 2016 12:46:24 GMT");
  // From here on Now() gives the fixed time, so the functions without an argument have one right
  // answer.
  ScopedClock clock([time] { return time; });
  EXPECT_EQ(GetTimeInFormatISO8601(), "2016-02-23T12:46:24Z");
  EXPECT_EQ(GetTimeInFormatRFC2616(), "Tue, 23 Feb 2016 12:46:24 GMT");
  EXPECT_EQ(UnixNow(), 1456231584);
}

TEST(MaskTest, HidesSensitiveValuesAtEveryEncodingLevel) {
  // A value ends at white space, so in "KubeConfig=a b" only "a" is masked. "MyKubeConfig" is left
  // alone because the name does not start a pair there, and "KubeConfigX" because "=" does not
  // follow the name directly. An empty value gets no mask.
  const TextCase cases[] = {
      {"query", "/?Action=Create&KubeConfig=YWJj%2B&Name=n", "/?Action=Create&KubeConfig=******&Name=n"},
      {"first and last", "KubeConfig=abc", "KubeConfig=******"},
      {"string to sign", "POST&%2F&Action%3DX%26KubeConfig%3DYWJj%252B%26Name%3Dn",
       "POST&%2F&Action%3DX%26KubeConfig%3D******%26Name%3Dn"},
      {"encoded twice", "a%2526KubeConfig%253Dsecret%2526b", "a%2526KubeConfig%253D******%2526b"},
      {"twice in one text", "KubeConfig=a b KubeConfig=c", "KubeConfig=****** b KubeConfig=******"},
      {"other names untouched", "MyKubeConfig=abc&KubeConfigX=def", "MyKubeConfig=abc&KubeConfigX=def"},
      {"empty value", "KubeConfig=&a=1", "KubeConfig=&a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskSensitive(c.input, DefaultSensitiveParams()), c.want);
  }
  EXPECT_EQ(MaskSensitive("Token=t&KubeConfig=k", {"Token", "KubeConfig"}), "Token=******&KubeConfig=******");
}

TEST(MaskTest, HidesEchoedValuesInEveryForm) {
  // The secret has 9 bytes, above the minimum of 8, while "1234567" has 7 and yields no forms
  // although its name is listed as sensitive. "Name" is not listed, so its value stays readable.
  const std::map<std::string, std::string> params = {
      {"KubeConfig", "a b+c/d=="}, {"Short", "1234567"}, {"Name", "plain-name"}};
  // The one long value gives 21 forms: three encoded ones, and 3 * 2 * 3 spellings of its "+", "/"
  // and "=".
  const auto forms = EchoForms({&params}, {"KubeConfig", "Short"});
  // In a string to sign the space shows as "%2520", since it is "%20" before the second encoding.
  // The row with pluses also has an escaped slash, so it needs the spellings combined, not just
  // one escape at a time.
  const TextCase cases[] = {
      {"as sent", "The KubeConfig 'a b+c/d==' is invalid", "The KubeConfig '******' is invalid"},
      {"in a URL", "&amp;KubeConfig=a+b%2Bc%2Fd%3D%3D&amp;Name=plain-name",
       "&amp;KubeConfig=******&amp;Name=plain-name"},
      {"in a string to sign", "KubeConfig%3Da%2520b%252Bc%252Fd%253D%253D%26", "KubeConfig%3D******%26"},
      {"as a JSON writer escapes slashes", R"(The KubeConfig 'a b+c\/d==')", "The KubeConfig '******'"},
      {"as a JSON writer escapes pluses", R"(The KubeConfig 'a b\u002Bc\/d==' or 'a b\u002bc/d==')",
       "The KubeConfig '******' or '******'"},
      {"as a JSON writer escapes equals signs", R"(The KubeConfig 'a b+c/d\u003d\u003d')",
       "The KubeConfig '******'"},
      {"short values are left to the names", "Short 1234567", "Short 1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskEchoes(c.input, forms), c.want);
  }
}

TEST(EnvironmentTest, ScopedEnvironmentReplacesTheWholeEnvironment) {
  ScopedEnvironment env({{"KELP_SDK_ONLY", "1"}});
  EXPECT_EQ(GetEnv("KELP_SDK_ONLY"), "1");
  // PATH is normally set in a real process, so reading it as empty shows that the scope replaces
  // the environment and does not add to it.
  EXPECT_EQ(GetEnv("PATH"), "");
}

TEST(ToLowerTest, LowersAsciiLettersOnly) {
  // The bytes C3 89 are a capital letter in UTF-8 and must come through unchanged, while the "X"
  // behind them is lowered.
  const TextCase cases[] = {
      {"empty", "", ""},
      {"scheme", "HTTPS", "https"},
      {"region with digits and dashes", "CN-Lakeside-1", "cn-lakeside-1"},
      {"bytes above 0x7F stay", "\xC3\x89X\xFF", "\xC3\x89x\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToLower(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp::sdk::utils
