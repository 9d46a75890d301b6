/*
 * Checks the texts and fields of the two error kinds and the advice given on signature mismatches.
 * Server errors are built from literal response bodies through NewServerError, then read back
 * field by field and as full text. The signature tests first call one wrapper directly, so that
 * its return value can be seen, and then go through WrapServerError, which adds the headers and
 * the masking.
 */
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/utils/debug.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::errors {
namespace {

TEST(ServerErrorTest, PrintsSixLinesWithSortedHeaders) {
  auto error = NewServerError(
      404,
      R"({"RequestId":"r-1","HostId":"h-1","Code":"NotFound","Recommend":"see docs","Message":"no node"})",
      "");
  // Given out of order: the text lists the names sorted, while the two values of X-A keep their
  // order as [1 one].
  error->SetRespHeaders({{"X-B", {"2"}}, {"Content-Type", {"application/json"}}, {"X-A", {"1", "one"}}});
  EXPECT_EQ(error->Error(),
            "SDK.ServerError\nErrorCode: NotFound\nRecommend: see docs\nRequestId: r-1\nMessage: no node\n"
            "RespHeaders: map[Content-Type:[application/json] X-A:[1 one] X-B:[2]]");
  EXPECT_EQ(error->HttpStatus(), 404);
  EXPECT_EQ(error->HostId(), "h-1");
  // Wrapped in the general error, Message() gives the full six-line text, not the service's bare
  // message that error->Message() returns.
  EXPECT_EQ(Error(error).Message(), error->Error());
}

TEST(ServerErrorTest, BodiesThatAreNotFullErrors) {
  struct Case {
    const char* name;
    std::string body;
    std::string wantCode;
    std::string wantMessage;
  };
  // Without a usable Message member, whether it is null, absent or the body is no JSON object, the
  // whole body is the message. The other members still count, as in "message null", where the code
  // is X.
  const Case cases[] = {
      {"plain text", "Service Unavailable", "", "Service Unavailable"},
      {"message null", R"({"Code":"X","Message":null})", "X", R"({"Code":"X","Message":null})"},
      {"no message", R"({"Code":"Y"})", "Y", R"({"Code":"Y"})"},
      {"truncated json", R"({"Code":"Z")", "", R"({"Code":"Z")"},
      {"not an object", "[1,2]", "", "[1,2]"},
      {"non-text code", R"({"Code":42,"Message":"m"})", "42", "m"},
      {"object code", R"({"Code":{"a":[1,"x\n"],"b":null},"Message":"m"})", R"({"a":[1,"x\n"],"b":null})",
       "m"},
      {"first of two codes", R"({"Code":"A","Code":"B","Message":"m"})", "A", "m"},
      // Valid JSON beyond what a strict reader holds is still an error body.
      {"integer beyond 64 bits", R"({"Code":"A","Message":"m","Big":18446744073709551616})", "A", "m"},
      {"integer below -2^63", R"({"Neg":-9223372036854775809,"Code":"A","Message":"m"})", "A", "m"},
      {"half a surrogate pair", R"({"Code":"A","Message":"x\ud800y"})", "A", "x\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = NewServerError(503, c.body, "");
    EXPECT_EQ(error->ErrorCode(), c.wantCode);
    EXPECT_EQ(error->Message(), c.wantMessage);
    EXPECT_EQ(error->Error(), "SDK.ServerError\nErrorCode: " + c.wantCode +
                                  "\nRecommend: \nRequestId: \nMessage: " + c.wantMessage +
                                  "\nRespHeaders: map[]");
  }
}

TEST(ClientErrorTest, Texts) {
  EXPECT_EQ(NewClientError("", "plain").Message(), "[SDK.ClientError] plain");
  Error cause = NewClientError("SDK.Inner", "inner");
  Error outer = NewClientError(kTimeoutErrorCode, "outer", cause);
  EXPECT_EQ(outer.Message(), "[SDK.TimeoutError] outer\ncaused by:\n[SDK.Inner] inner");
  // As finds the ClientError inside the general error, so code and cause can be read without
  // parsing the text.
  const auto* detail = outer.As<ClientError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->HttpStatus(), 400);
  EXPECT_EQ(detail->ErrorCode(), "SDK.TimeoutError");
  ASSERT_TRUE(detail->OriginError().has_value());
  EXPECT_EQ(detail->OriginError()->Message(), "[SDK.Inner] inner");
}

TEST(SignatureWrapperTest, SaysWhichSideIsAtFault) {
  // KubeConfig's value here is what the debug output must not show; the last check of the loop
  // searches for it.
  constexpr const char* kClient = "POST&%2F&A%3D1%26KubeConfig%3Dc2VjcmV0";
  struct Case {
    const char* name;
    std::string code;
    std::string message;
    std::string clientText;
    bool wantHandled;
    std::string wantRecommend;
  };
  const std::string bug =
      std::string(
          "This may be a bug with the SDK and we hope you can submit this question in the "
          "github issue(") +
      std::string(kIssueTrackerUrl) + "), thanks very much";
  // Handled and advised are separate outcomes: without a marker the wrapper returns true but keeps
  // the service's "orig", while an empty client text or another code returns false before the
  // message is looked at.
  const Case cases[] = {
      {"same text: wrong secret", "SignatureDoesNotMatch",
       std::string("Specified signature is not matched with our calculation. server string to sign is:") +
           kClient,
       kClient, true, "InvalidAccessKeySecret: Please check you AccessKeySecret"},
      {"different text", "IncompleteSignature", "server string to sign is:POST&%2F&A%3D2", kClient, true,
       bug},
      {"no marker", "SignatureDoesNotMatch", "mismatch", kClient, true, "orig"},
      {"empty client text", "SignatureDoesNotMatch", "server string to sign is:x", "", false, "orig"},
      {"other code", "Forbidden", "server string to sign is:x", kClient, false, "orig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = R"({"Code":")" + c.code + R"(","Recommend":"orig","Message":")" + c.message + R"("})";
    auto error = NewServerError(400, body, "");
    // Only the "different text" case makes the wrapper write debug lines, so the masking check at
    // the end matters there.
    utils::ScopedDebugCapture debug;
    EXPECT_EQ(SignatureDostNotMatchWrapper().tryWrap(*error, {{"StringToSign", c.clientText}}),
              c.wantHandled);
    EXPECT_EQ(error->Recommend(), c.wantRecommend);
    EXPECT_EQ(error->Message(), c.message) << "the service's message stays";
    EXPECT_EQ(debug.Text().find("c2VjcmV0"), std::string::npos) << "sensitive values are masked";
  }
}

TEST(SignatureWrapperTest, WrapSetsHeadersAndRunsTheWrappers) {
  auto error =
      NewServerError(400, R"({"Code":"SignatureDoesNotMatch","Message":"server string to sign is:S"})", "");
  // The client's "S" equals the text after the marker, so the secret is blamed; the headers set on
  // the way appear in the full text.
  WrapServerError(*error, {{"X-Id", {"1"}}}, "S", utils::DefaultSensitiveParams());
  EXPECT_EQ(error->Recommend(), "InvalidAccessKeySecret: Please check you AccessKeySecret");
  ASSERT_TRUE(error->RespHeaders().has_value());
  EXPECT_NE(error->Error().find("RespHeaders: map[X-Id:[1]]"), std::string::npos);
}

}  // namespace
}  // namespace kelp::sdk::errors
