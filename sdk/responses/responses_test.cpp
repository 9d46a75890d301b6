/*
 * Tests the lenient JSON decoding, the strictness of the parser beneath it, and the reading of
 * whole HTTP answers into generic and typed responses. Most tests run tables of cases: each pass
 * builds a fresh target, decodes one input and compares the result, with SCOPED_TRACE naming the
 * case that failed. The reader tests go through DecodeJson or ParseJson directly, while the
 * response tests build an HTTP answer in memory and mostly hand it to Unmarshal.
 */
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/responses/response.hpp"
#include "sdk/responses/xml_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelp::sdk::responses {
namespace {

// One member per scalar overload of DecodeValue, so a document naming a single member exercises a
// single decoder.
struct Numbers : JsonRecord {
  std::string Text;
  bool Flag = false;
  // The floats start at -1 so that a decoded zero can be told from a member that was left
  // untouched.
  float F32 = -1;
  double F64 = -1;
  signed char I8 = 0;
  unsigned char U8 = 0;
  short I16 = 0;
  unsigned short U16 = 0;
  int I32 = 0;
  unsigned int U32 = 0;
  long I64 = 0;
  unsigned long U64 = 0;
  // long long is a separate overload from long and reports its own context: a failure on Int says
  // "fuzzy decode int", one on I64 "fuzzy decode int64".
  long long Int = 0;
  unsigned long long Uint = 0;

  // The binder captures references to these members, so the record has to outlive the binder and
  // stay in place while decoding runs.
  void BindJson(JsonBinder& b) override {
    b.Bind("Text", Text);
    b.Bind("Flag", Flag);
    b.Bind("F32", F32);
    b.Bind("F64", F64);
    b.Bind("I8", I8);
    b.Bind("U8", U8);
    b.Bind("I16", I16);
    b.Bind("U16", U16);
    b.Bind("I32", I32);
    b.Bind("U32", U32);
    b.Bind("I64", I64);
    b.Bind("U64", U64);
    b.Bind("Int", Int);
    b.Bind("Uint", Uint);
  }
};

// Covers accepted conversions. DecodeJson runs with default options, so names match exactly:
// "text" does not fill Text.
TEST(LenientReaderTest, DecodesByTargetType) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Numbers&)> check;
  };
  // Fractions are cut toward zero: "1.9" gives 1, "-1.9" gives -1 and -12.7 gives -12. An empty
  // string or null counts as zero, and a repeated member name is accepted. 9223372036854775807 is
  // the largest signed 64-bit value; a detour through double would round it to 2^63, so this case
  // needs exact integer parsing. Numbers keep their literal as text, which is why 1.50 and a
  // 30-digit integer survive unchanged.
  const Case cases[] = {
      {"string 1.9 into int8", R"({"I8":"1.9"})", [](const Numbers& n) { EXPECT_EQ(n.I8, 1); }},
      {"string -1.9 into int8", R"({"I8":"-1.9"})", [](const Numbers& n) { EXPECT_EQ(n.I8, -1); }},
      {"empty string into int", R"({"I32":"","I32":""})", [](const Numbers& n) { EXPECT_EQ(n.I32, 0); }},
      {"true into int", R"({"I16":true})", [](const Numbers& n) { EXPECT_EQ(n.I16, 1); }},
      {"null into uint", R"({"U16":null})", [](const Numbers& n) { EXPECT_EQ(n.U16, 0); }},
      {"number into uint8", R"({"U8":255})", [](const Numbers& n) { EXPECT_EQ(n.U8, 255); }},
      {"number with fraction into int64", R"({"I64":-12.7})",
       [](const Numbers& n) { EXPECT_EQ(n.I64, -12); }},
      {"large native", R"({"Int":"9223372036854775807"})",
       [](const Numbers& n) { EXPECT_EQ(n.Int, 9223372036854775807LL); }},
      {"null into float", R"({"F32":null,"F64":null})",
       [](const Numbers& n) {
         // Null writes a zero over the initial -1 instead of skipping the member.
         EXPECT_EQ(n.F32, 0.0f);
         EXPECT_EQ(n.F64, 0.0);
       }},
      {"string into float", R"({"F64":"2.5","F32":""})",
       [](const Numbers& n) {
         // 2.5 has an exact binary form, so plain equality is enough here.
         EXPECT_EQ(n.F64, 2.5);
         EXPECT_EQ(n.F32, 0.0f);
       }},
      {"bool into float", R"({"F64":true})", [](const Numbers& n) { EXPECT_EQ(n.F64, 1.0); }},
      {"string TRUE into bool", R"({"Flag":"TRUE"})", [](const Numbers& n) { EXPECT_TRUE(n.Flag); }},
      {"number into bool", R"({"Flag":2})", [](const Numbers& n) { EXPECT_TRUE(n.Flag); }},
      {"empty string into bool", R"({"Flag":""})", [](const Numbers& n) { EXPECT_FALSE(n.Flag); }},
      {"number literal into text", R"({"Text":1.50})", [](const Numbers& n) { EXPECT_EQ(n.Text, "1.50"); }},
      {"exponent literal into text", R"({"Text":1E+3})", [](const Numbers& n) { EXPECT_EQ(n.Text, "1E+3"); }},
      {"bool into text", R"({"Text":false})", [](const Numbers& n) { EXPECT_EQ(n.Text, "false"); }},
      {"null into text", R"({"Text":null})", [](const Numbers& n) { EXPECT_EQ(n.Text, ""); }},
      {"unknown members ignored", R"({"Other":[1,{"a":2}],"text":"lower case does not match"})",
       [](const Numbers& n) { EXPECT_EQ(n.Text, ""); }},
      // Valid JSON that no number type or strict string reader holds.
      {"integer beyond 64 bits into text", R"({"Text":123456789012345678901234567890})",
       [](const Numbers& n) { EXPECT_EQ(n.Text, "123456789012345678901234567890"); }},
      {"number beyond a double, unknown member", R"({"Other":-1e400,"I8":3})",
       [](const Numbers& n) { EXPECT_EQ(n.I8, 3); }},
      {"half a surrogate pair", R"({"Text":"a\ud800b"})",
       [](const Numbers& n) {
         // The lone surrogate turns into U+FFFD, which is EF BF BD in UTF-8. The literal is split
         // because a "b" directly after \xBD would be read as another hex digit of the escape.
         EXPECT_EQ(n.Text,
                   "a\xEF\xBF\xBD"
                   "b");
       }},
      {"half a pair in a key", R"({"\udc00":"x","Text":"\ud83d\ude00"})",
       [](const Numbers& n) { EXPECT_EQ(n.Text, "\xF0\x9F\x98\x80"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Numbers numbers;
    auto status = DecodeJson(c.json, numbers);
    // Fatal on purpose: checking the members of a record that failed to decode would only add
    // misleading failures.
    ASSERT_TRUE(status) << status.error().Message();
    c.check(numbers);
  }
}

// Covers refused conversions and which decoder reports them.
TEST(LenientReaderTest, RejectsValuesThatDoNotFit) {
  struct Case {
    const char* name;
    std::string json;
    std::string wantContext;
    // Left empty when the exact wording is not part of the expectation; then only the context is
    // compared.
    std::string wantMessage;
  };
  // The range applies to the value before its fraction is cut: 127.5 is above 127 and fails for
  // int8, although cutting it would give 127. Likewise "-0.5" fails for an unsigned target instead
  // of becoming 0. A bool accepts the integer 2 but not 1.5.
  const Case cases[] = {
      {"127.5 into int8", R"({"I8":"127.5"})", "fuzzy decode int8", "exceed range"},
      {"-128.5 into int8", R"({"I8":-128.5})", "fuzzy decode int8", "exceed range"},
      {"2^63 into int64", R"({"I64":"9223372036854775808.0"})", "fuzzy decode int64", "exceed range"},
      {"2^64 into uint64", R"({"U64":"18446744073709551616.0"})", "fuzzy decode uint64", "exceed range"},
      {"negative into uint32", R"({"U32":"-0.5"})", "fuzzy decode uint32", "exceed range"},
      {"array into int", R"({"Int":[1]})", "fuzzyIntegerDecoder", "not number or string"},
      {"garbage into int", R"({"Uint":"12abc"})", "fuzzy decode uint", ""},
      {"too big for int16", R"({"I16":40000})", "fuzzy decode int16", ""},
      {"yes into bool", R"({"Flag":"yes"})", "fuzzyBoolDecoder", "unsupported bool value: yes"},
      {"fraction into bool", R"({"Flag":1.5})", "fuzzyBoolDecoder", "get value from json.number failed"},
      {"object into bool", R"({"Flag":{}})", "fuzzyBoolDecoder", "not number or string or nil"},
      {"array into text", R"({"Text":["a"]})", "fuzzyStringDecoder", "not number or string or bool"},
      {"object into float32", R"({"F32":{}})", "nullableFuzzyFloat32Decoder", "not number or string"},
      {"array into float64", R"({"F64":[]})", "nullableFuzzyFloat64Decoder", "not number or string"},
      // A float in a string is read as JSON: none of these is a JSON number.
      {"nan into float64", R"({"F64":"nan"})", "nullableFuzzyFloat64Decoder", "invalid number nan"},
      {"inf into float32", R"({"F32":"inf"})", "nullableFuzzyFloat32Decoder", "invalid number inf"},
      {"infinity into float64", R"({"F64":"-infinity"})", "nullableFuzzyFloat64Decoder", ""},
      {"bare fraction into float64", R"({"F64":".5"})", "nullableFuzzyFloat64Decoder", ""},
      {"bare fraction into int", R"({"Int":".5"})", "fuzzy decode int", ""},
      {"number beyond a double into float64", R"({"F64":1e400})", "nullableFuzzyFloat64Decoder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Numbers numbers;
    auto status = DecodeJson(c.json, numbers);
    // Has to stop the test on success, because reading error() from a status that holds no error
    // is undefined.
    ASSERT_FALSE(status);
    const auto* detail = status.error().As<DecodeError>();
    ASSERT_NE(detail, nullptr) << status.error().Message();
    EXPECT_EQ(detail->Context, c.wantContext);
    if (!c.wantMessage.empty()) {
      EXPECT_EQ(detail->Message, c.wantMessage);
    }
  }
}

TEST(LenientReaderTest, ParsesOnlyWholeValidDocuments) {
  for (const char* bad : {"", "{", R"({"a":1} x)", R"({"a":1}])", "[1,]", R"({"a":01})", "nul", "\"\\x\"",
                          R"({"a":1e})", R"({"a":-})", R"({"a":"\ud80"})", R"({"\u12":1})", "[1e400,"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJson(bad));
  }
  // The brackets balance, so the depth of 600 is the only reason to refuse this input.
  auto deep = ParseJson(std::string(600, '[') + std::string(600, ']'));
  EXPECT_FALSE(deep) << "nesting deeper than the reader allows";
  // Blanks around the value are skipped and a bare scalar counts as a document. The literal is
  // kept as written and not normalised to -500.
  auto scalar = ParseJson(" -0.5e3 ");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->text, "-0.5e3");
}

// Used as a list element and as an optional, both of which default-construct it before decoding
// through the JsonRecord overload.
struct Item : JsonRecord {
  std::string Id;
  void BindJson(JsonBinder& b) override { b.Bind("Id", Id); }
};

// Combines the HTTP state with bindable members, as a typed response does. Struct bases are public
// by default, which the cast from CvdResponse to JsonRecord inside Unmarshal depends on.
struct ListResponse : BaseResponse, JsonRecord {
  std::string RequestId;
  std::vector<Item> Items;
  std::optional<Item> First;
  int Total = 0;
  void BindJson(JsonBinder& b) override {
    b.Bind("RequestId", RequestId);
    b.Bind("Items", Items);
    b.Bind("First", First);
    b.Bind("Total", Total);
  }
};

// Builds an answer whose repeated X-Multi header checks that values are grouped under one name in
// order. The Content-Type is JSON even for the XML tests, because Unmarshal goes by its format
// argument and not by this header.
std::shared_ptr<const transport::HttpResponse> Answer(int status, std::string body) {
  auto answer = std::make_shared<transport::HttpResponse>();
  answer->Protocol = "HTTP/1.1";
  answer->StatusCode = status;
  answer->Reason = "Reason";
  answer->Headers = {{"Content-Type", "application/json"}, {"X-Multi", "a"}, {"X-Multi", "b"}};
  answer->Body = std::move(body);
  return answer;
}

// Probes both edges of the 200 to 299 range. The body is not JSON, yet 200 and 299 succeed because
// a generic response is not decoded.
TEST(UnmarshalTest, StatusDecidesSuccess) {
  struct Case {
    int status;
    bool ok;
  };
  for (const Case& c :
       {Case{199, false}, Case{200, true}, Case{299, true}, Case{300, false}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    CommonResponse response;
    auto status = Unmarshal(response, Answer(c.status, "not json at all"), "JSON");
    EXPECT_EQ(status.has_value(), c.ok);
    // Holds for the failing statuses too, since the answer is stored before the status is judged.
    EXPECT_EQ(response.GetHttpContentString(), "not json at all");
    EXPECT_EQ(response.GetHttpStatus(), c.status);
    if (!c.ok) {
      const auto* server = status.error().As<errors::ServerError>();
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(server->Message(), "not json at all");
    }
  }
}

// The lower-case "json" also checks that the format ignores case; if it were not recognised, the
// call would succeed but leave the members unfilled.
TEST(UnmarshalTest, TypedResponsesByFormat) {
  ListResponse typed;
  ASSERT_TRUE(Unmarshal(
      typed, Answer(200, R"({"RequestId":"r","Items":[{"Id":"a"},{"Id":7}],"First":{"Id":"f"},"Total":"3"})"),
      "json"));
  EXPECT_EQ(typed.RequestId, "r");
  ASSERT_EQ(typed.Items.size(), 2u);
  // The number 7 in the body became text, just as the string "3" becomes the integer Total.
  EXPECT_EQ(typed.Items[1].Id, "7");
  ASSERT_TRUE(typed.First.has_value());
  EXPECT_EQ(typed.First->Id, "f");
  EXPECT_EQ(typed.Total, 3);
  EXPECT_EQ(typed.GetHttpHeaders().at("X-Multi"), (std::vector<std::string>{"a", "b"}));

  // An empty body is accepted here although ParseJson refuses empty text, because Unmarshal
  // returns before decoding.
  ListResponse empty;
  EXPECT_TRUE(Unmarshal(empty, Answer(200, ""), "JSON"));
  ListResponse otherFormat;
  EXPECT_TRUE(Unmarshal(otherFormat, Answer(200, "<<not decoded>>"), "YAML"));

  // In turn: cut-off text, an object where a list is expected (JSON does not wrap single values as
  // XML does), a string that is no number, and an array where the record's object belongs.
  for (const char* body : {"{\"RequestId\":", "{\"Items\":{\"Id\":1}}", "{\"Total\":\"many\"}", "[]"}) {
    SCOPED_TRACE(body);
    ListResponse bad;
    auto status = Unmarshal(bad, Answer(200, body), "JSON");
    ASSERT_FALSE(status);
    // A result of 0 from rfind with start position 0 means the message begins with this prefix;
    // the underlying cause follows it and is not compared.
    EXPECT_EQ(
        status.error().Message().rfind(std::string("[SDK.JsonUnmarshalError] ") +
                                           std::string(errors::kJsonUnmarshalErrorMessage) + "\ncaused by:\n",
                                       0),
        0u);
    EXPECT_EQ(bad.GetHttpContentString(), body) << "the raw body stays readable";
  }
}

// The members are bound to the children of the root element, whose own name R plays no part. Two
// Items elements form a list, entities are resolved, CDATA is taken literally, and the text "4"
// converts to an integer.
TEST(UnmarshalTest, MinimalXml) {
  ListResponse typed;
  ASSERT_TRUE(Unmarshal(
      typed,
      Answer(200,
             "<?xml version=\"1.0\"?><R><RequestId>r&amp;1</RequestId><Items><Id>a</Id></Items>"
             "<Items><Id>b</Id></Items><First><Id><![CDATA[<f>]]></Id></First><Total>4</Total></R>"),
      "XML"));
  EXPECT_EQ(typed.RequestId, "r&1");
  ASSERT_EQ(typed.Items.size(), 2u);
  EXPECT_EQ(typed.Items[1].Id, "b");
  EXPECT_EQ(typed.First->Id, "<f>");
  EXPECT_EQ(typed.Total, 4);
  // In turn: mismatched tags, an unclosed root, a second root, an unknown entity and text without
  // an element. If lower-case "xml" were not recognised, these calls would succeed and the test
  // would fail.
  for (const char* bad : {"<R><A>1</B></R>", "<R>", "<R></R><S/>", "<R>&bogus;</R>", "plain"}) {
    SCOPED_TRACE(bad);
    ListResponse broken;
    EXPECT_FALSE(Unmarshal(broken, Answer(200, bad), "xml"));
  }
}

TEST(ResponseTest, StringDump) {
  CommonResponse response;
  ASSERT_TRUE(response.parseFromHttpResponse(Answer(200, "{}")));
  EXPECT_EQ(response.String(), "HTTP/1.1 200 Reason\nContent-Type: application/json\nX-Multi: a;b\n\n{}\n");
  // Both calls return spans over the same stored body, so the begin of one and the end of the
  // other form a valid range.
  EXPECT_EQ(std::string(response.GetHttpContentBytes().begin(), response.GetHttpContentBytes().end()), "{}");
}

}  // namespace
}  // namespace kelp::sdk::responses
