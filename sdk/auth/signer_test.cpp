/*
 * These tests compare signing with fixed results, from the digests and string builders up to whole
 * requests in both styles, and end with the kinds that are refused. Time and nonce normally change
 * from call to call, so a test that expects a fixed signature installs hooks first and keeps them
 * alive while it signs. Where no fixed signature is given, the expected one is computed from the
 * request's own string-to-sign, which shows that the two agree but not that the string is right.
 */
#include "sdk/auth/signer.hpp"

#include "sdk/auth/signers/access_key_signer.hpp"
#include "sdk/auth/signers/algorithms.hpp"
#include "sdk/auth/string_to_sign.hpp"
#include "sdk/requests/common_request.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::auth {
namespace {

// A published example of the RPC signing scheme.
constexpr const char* kExampleStringToSign =
    "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26SignatureMethod%3DHMAC-SHA1"
    "%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf%26SignatureVersion%3D1.0"
    "%26Timestamp%3D2016-02-23T12%253A46%253A24Z%26Version%3D2014-05-26";

std::shared_ptr<Signer> TestSigner() {
  return std::make_shared<signers::AccessKeySigner>(
      std::make_shared<const AccessKeyCredential>("testid", "testsecret"));
}

// The hooks ignore the generator and return constants. The object can't be copied; it is built
// directly in the caller's variable, and the old hooks return when that variable goes out of
// scope. A result that isn't stored would restore them at once.
ScopedSignHooks FixedHooks() {
  return ScopedSignHooks([](const auto&) { return std::string("2016-02-23T12:46:24Z"); },
                         [](const auto&) { return std::string("3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"); });
}

// Later tests use these same functions to compute what they expect, so the known answers here
// support those checks too.
TEST(AlgorithmsTest, PublishedVectors) {
  EXPECT_EQ(signers::ShaHmac1(kExampleStringToSign, "testsecret&"), "OLcrmsQ3IzkiKvdnVGbjM+kS0oT=");
  EXPECT_EQ(signers::GetMD5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(signers::GetMD5Base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(StringToSignTest, RpcBuilderMatchesThePublishedExample) {
  // Values are encoded twice, once on their own and once as part of the joined query: the colon in
  // the timestamp becomes %3A and then %253A.
  const requests::StringMap query = {
      {"AccessKeyId", "testid"},
      {"Action", "DescribeRegions"},
      {"Format", "XML"},
      {"SignatureMethod", "HMAC-SHA1"},
      {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
      {"SignatureVersion", "1.0"},
      {"Timestamp", "2016-02-23T12:46:24Z"},
      {"Version", "2014-05-26"},
  };
  EXPECT_EQ(buildRpcStringToSign("GET", query, {}), kExampleStringToSign);
}

TEST(StringToSignTest, RpcFormWinsAndSpacesBecomeEncodedPercent20) {
  // "A" is in both the query and the form, and only the form's "f" is signed. In "B" the space
  // becomes %20 and then %2520, the star %2A and then %252A, while the tilde stays as it is.
  EXPECT_EQ(buildRpcStringToSign("POST", {{"A", "q"}, {"B", "x y*~"}}, {{"A", "f"}}),
            "POST&%2F&A%3Df%26B%3Dx%2520y%252A~");
}

TEST(RpcSigningTest, SignsTheExampleRequestWithFixedHooks) {
  auto hooks = FixedHooks();
  requests::RpcRequest request;
  request.InitWithApiInfo("ecs", "2014-05-26", "DescribeRegions", "", "");
  request.Base().Method = "GET";
  request.Base().AcceptFormat = "XML";
  ASSERT_TRUE(Sign(request, *TestSigner(), "r1"));
  // The example's parameters plus RegionId and the empty SignatureType,
  // written out by hand; the signature was worked out independently.
  const std::string want =
      "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26RegionId%3Dr1"
      "%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"
      "%26SignatureType%3D%26SignatureVersion%3D1.0%26Timestamp%3D2016-02-23T12%253A46%253A24Z"
      "%26Version%3D2014-05-26";
  EXPECT_EQ(request.GetStringToSign(), want);
  EXPECT_EQ(request.GetQueryParams().at("Signature"), "YZmUkO61b1d/or62nOf0CsUEvvk=");
  EXPECT_EQ(request.GetQueryParams().at("SignatureType"), "");
  EXPECT_EQ(request.GetHeaders().at("Content-Type"), "application/x-www-form-urlencoded");
  // There are no form parameters, so the body is empty although the content type says form.
  EXPECT_EQ(request.GetContent(), "");
  request.SetScheme("https");
  request.SetDomain("h");
  // The query holds the signature unencoded, and BuildUrl encodes it: "/" becomes %2F and "="
  // becomes %3D. Encoding it any earlier would do so twice.
  EXPECT_NE(request.BuildUrl().find("&Signature=YZmUkO61b1d%2For62nOf0CsUEvvk%3D&"), std::string::npos);
}

// A vector worked out by hand from the signing rules, outside this code and
// the emulator's (whose test holds the same one): a secret and a value with
// every character the encodings treat apart, and a character beyond the
// Basic Multilingual Plane.
TEST(RpcSigningTest, SignsAnAwkwardRequestAsWorkedOutByHand) {
  ScopedSignHooks hooks([](const auto&) { return std::string("2024-04-29T07:57:00Z"); },
                        [](const auto&) { return std::string("0123456789abcdef0123456789abcdef"); });
  requests::RpcRequest request;
  request.InitWithApiInfo("tarn", "2018-08-08", "DescribeVirtualNodes", "", "");
  request.Base().Method = "POST";
  request.Base().AcceptFormat = "JSON";
  // Encoding works on bytes: the two bytes c3 a4 become %25C3%25A4, and the last character takes
  // four such groups. A plus sign gives %252B and so stays distinct from a space, %2520. A hex
  // escape takes in every hex digit after it, so a letter from a to f must not directly follow one
  // here.
  request.GetQueryParams()["Status"] = "a b*c~d+e/f=g&h \xc3\xa4 \xf0\x9f\x98\x80";
  // The secret itself contains "&", the character that RPC signing also appends to it, so the key
  // ends in the two bytes of the last letter and one more "&".
  const signers::AccessKeySigner signer(
      std::make_shared<const AccessKeyCredential>("AKIDcheck", "s3cr3t+/=&~\xc3\xa4"));
  ASSERT_TRUE(Sign(request, signer, "cn-lakeside"));
  EXPECT_EQ(request.GetStringToSign(),
            "POST&%2F&AccessKeyId%3DAKIDcheck%26Action%3DDescribeVirtualNodes%26Format%3DJSON"
            "%26RegionId%3Dcn-lakeside%26SignatureMethod%3DHMAC-SHA1"
            "%26SignatureNonce%3D0123456789abcdef0123456789abcdef%26SignatureType%3D%26SignatureVersion%3D1.0"
            "%26Status%3Da%2520b%252Ac~d%252Be%252Ff%253Dg%2526h%2520%25C3%25A4%2520%25F0%259F%2598%2580"
            "%26Timestamp%3D2024-04-29T07%253A57%253A00Z%26Version%3D2018-08-08");
  EXPECT_EQ(request.GetQueryParams().at("Signature"), "0PF0C60atBwJn4a7g6/VcKi4GtI=");
}

TEST(RpcSigningTest, CompletionRules) {
  struct Case {
    const char* name;
    requests::StringMap query;
    std::string wantRegion;
  };
  // The region cases turn on whether the parameter is present, not on whether it has a value. The
  // last case plays a retry or a caller who set reserved names: all three must give way to fresh
  // values.
  const Case cases[] = {
      {"region added", {}, "r1"},
      {"caller region kept", {{"RegionId", "r9"}}, "r9"},
      {"empty caller region kept", {{"RegionId", ""}}, ""},
      {"own parameters replaced", {{"Version", "old"}, {"Action", "Old"}, {"Signature", "stale"}}, "r1"},
  };
  auto hooks = FixedHooks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests::RpcRequest request;
    request.InitWithApiInfo("tarn", "2018-08-08", "DescribeVirtualNodes", "", "");
    request.GetQueryParams() = c.query;
    ASSERT_TRUE(Sign(request, *TestSigner(), "r1"));
    const auto& query = request.GetQueryParams();
    EXPECT_EQ(query.at("RegionId"), c.wantRegion);
    EXPECT_EQ(query.at("Version"), "2018-08-08");
    EXPECT_EQ(query.at("Action"), "DescribeVirtualNodes");
    // The search text matches only the parameter "Signature" itself, because in SignatureMethod,
    // SignatureNonce and the like another letter follows the word. A stale one would show up as
    // "Signature%3Dstale".
    EXPECT_EQ(request.GetStringToSign().find("Signature%3D"), std::string::npos) << "old signature signed";
    EXPECT_EQ(query.at("Signature"), signers::ShaHmac1(request.GetStringToSign(), "testsecret&"));
  }
}

TEST(RpcSigningTest, SpacesAreEncodedTwiceInTheStringToSignOnly) {
  auto hooks = FixedHooks();
  requests::RpcRequest request;
  request.addQueryParam("Name", "a b");
  ASSERT_TRUE(Sign(request, *TestSigner(), "r1"));
  // The same space has two forms: "%2520" in the string-to-sign and "+" in the URL.
  EXPECT_NE(request.GetStringToSign().find("Name%3Da%2520b"), std::string::npos);
  request.SetScheme("https");
  request.SetDomain("h");
  EXPECT_NE(request.BuildUrl().find("Name=a+b"), std::string::npos);
}

TEST(RpcSigningTest, HooksMakeSignaturesRepeatable) {
  // Each call signs a new request, so nothing carries over from an earlier signature.
  auto signOnce = [] {
    requests::RpcRequest request;
    EXPECT_TRUE(Sign(request, *TestSigner(), "r1"));
    return request.GetQueryParams();
  };
  auto first = signOnce();
  auto second = signOnce();
  // No hook is installed yet, so both nonces come from the real generator. They differ even when
  // both calls fall in the same second, and the signatures with them.
  EXPECT_NE(first.at("SignatureNonce"), second.at("SignatureNonce"));
  EXPECT_NE(first.at("Signature"), second.at("Signature"));
  // Moving this line above the first two calls would make their nonces equal and break the checks
  // on them. From here on the whole query matches, signature included.
  auto hooks = FixedHooks();
  EXPECT_EQ(signOnce(), signOnce());
}

TEST(RoaSigningTest, CompletesHeadersAndSigns) {
  // The null function leaves the nonce hook alone, and the ROA path doesn't ask for a nonce. The
  // date is given in the form the header needs, because the hook's result is used as it is.
  auto hooks =
      ScopedSignHooks([](const auto&) { return std::string("Tue, 23 Feb 2016 12:46:24 GMT"); }, nullptr);
  requests::RoaRequest request;
  request.InitWithApiInfo("tarn", "2019-01-01", "ListThings", "/things/[Id]", "", "");
  request.Base().Method = "POST";
  // Fills the [Id] placeholder, so the signed path is "/things/t-1".
  ASSERT_TRUE(request.addPathParam("Id", "t-1"));
  request.addQueryParam("Mode", "full");
  // A parameter with an empty value is signed as the bare name, without an equals sign.
  request.addQueryParam("flag", "");
  ASSERT_TRUE(Sign(request, *TestSigner(), "r1"));
  const auto& headers = request.GetHeaders();
  EXPECT_EQ(headers.at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(headers.at("Content-MD5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(headers.at("Accept"), "application/json");
  EXPECT_EQ(headers.at("Date"), "Tue, 23 Feb 2016 12:46:24 GMT");
  // The method, Accept, Content-MD5, Content-Type and Date each take a line, followed by the
  // x-cvd- headers in alphabetical order and the path with its query. The query isn't
  // percent-encoded a second time as it is for RPC.
  EXPECT_EQ(request.GetStringToSign(),
            "POST\napplication/json\n1B2M2Y8AsgTpgAmY7PhCfg==\napplication/octet-stream\n"
            "Tue, 23 Feb 2016 12:46:24 GMT\nx-cvd-action:ListThings\nx-cvd-signature-method:HMAC-SHA1\n"
            "x-cvd-signature-version:1.0\nx-cvd-version:2019-01-01\n/things/t-1?Mode=full&flag");
  EXPECT_EQ(headers.at("Authorization"), "cvd testid:QlorTqi971qMTixG6GccUkdiU0A=");
  // A ROA signature travels in the Authorization header only.
  EXPECT_FALSE(request.GetQueryParams().contains("Signature"));
}

TEST(RoaSigningTest, ContentTypeAndAcceptRules) {
  struct Case {
    const char* name;
    std::string callerContentType;  // "" = none set
    bool form;
    std::string format;
    std::string wantContentType;
    std::string wantAccept;
  };
  // A form sets the content type only if the caller gave none. The last case also has its format
  // in lower case, which matches neither known name and gives the octet-stream Accept header.
  const Case cases[] = {
      {"form without type", "", true, "XML", "application/x-www-form-urlencoded", "application/xml"},
      {"form keeps caller type", "text/plain", true, "JSON", "text/plain", "application/json"},
      {"caller type without form", "text/csv", false, "json", "text/csv", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests::RoaRequest request;
    if (!c.callerContentType.empty()) request.SetContentType(c.callerContentType);
    if (c.form) request.addFormParam("k", "v");
    request.Base().AcceptFormat = c.format;
    ASSERT_TRUE(Sign(request, *TestSigner(), "r1"));
    EXPECT_EQ(request.GetHeaders().at("Content-Type"), c.wantContentType);
    EXPECT_EQ(request.GetHeaders().at("Accept"), c.wantAccept);
    // The body is the encoded form even when the caller named another content type, and the digest
    // below must be that of this final body.
    EXPECT_EQ(request.GetContent(), c.form ? "k=v" : "");
    EXPECT_EQ(request.GetHeaders().at("Content-MD5"), signers::GetMD5Base64(request.GetContent()));
  }
}

// Everything but the style is inherited from a valid RPC request, so the style alone causes the
// refusal.
class OddRequest : public requests::RpcRequest {
 public:
  std::string GetStyle() override { return "SOAP"; }
};

// Derives directly from Credential, so it matches neither of the supported kinds.
class TokenCredential : public Credential {
 public:
  std::string KindName() const override { return "TokenCredential"; }
};

TEST(SignerTest, UnsupportedKindsFail) {
  OddRequest odd;
  auto status = Sign(odd, *TestSigner(), "r1");
  ASSERT_FALSE(status);
  // The text contains the demangled name of the class with its namespaces, so renaming or moving
  // OddRequest changes the expected message.
  EXPECT_EQ(
      status.error().Message(),
      "[SDK.UnknownRequestType] Unknown Request Type: kelp::sdk::auth::(anonymous namespace)::OddRequest");
  // The style is checked before anything is written, so a refused request keeps its empty query.
  EXPECT_TRUE(odd.GetQueryParams().empty());

  auto signer = NewSignerWithCredential(std::make_shared<const TokenCredential>());
  ASSERT_FALSE(signer);
  EXPECT_NE(signer.error().Message().find("[SDK.UnsupportedCredential] Specified credential (type = "),
            std::string::npos);
  EXPECT_NE(signer.error().Message().find("TokenCredential) is not supported, please check"),
            std::string::npos);

  auto fromBase = NewSignerWithCredential(std::make_shared<const BaseCredential>("id", "secret"));
  ASSERT_TRUE(fromBase);
  EXPECT_EQ((*fromBase)->GetAccessKeyId().value(), "id");
  // Signing with the converted credential shows that the secret was carried over as well as the
  // key id.
  EXPECT_EQ((*fromBase)->Sign("x", "&"), signers::ShaHmac1("x", "secret&"));
}

}  // namespace
}  // namespace kelp::sdk::auth
