/*
 * Checks how InitParams and addParam turn typed requests into query, form and header parameters,
 * and what remains after an error. The records below list their members by hand, with accessors
 * that read the fields when the walk calls them. Tests therefore set the fields first, call
 * InitParams once per request and then compare the resulting maps. Nested records are passed as
 * pointers and must live until the walk is over.
 */
#include "sdk/requests/typed_params.hpp"

#include "sdk/errors/client_error.hpp"
#include "sdk/requests/common_request.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::requests {
namespace {

// A nested annotated record: its own "position" must not count.
struct Tag : ParamRecord {
  std::string Key;
  std::string Value;
  // The accessors capture this, so the returned list may be used only while the object exists and
  // has not moved.
  std::vector<ParamMember> ParamMembers() const override {
    return {
        {"Key", "Key", "Header", std::nullopt, [this] { return FieldValue{Key}; }},
        {"Value", "Value", "Header", std::nullopt, [this] { return FieldValue{Value}; }},
    };
  }
};

// A record flattened by its members' own names ("Struct").
struct Owner : ParamRecord {
  std::string Name = "ann";
  std::vector<std::string> Groups = {"g1", "g2"};
  Tag Badge;
  std::optional<std::vector<ListElement>> Extras;
  // None of these members has a Name. Record would skip them all; only the "Struct" path, which
  // goes by Field, sends them.
  std::vector<ParamMember> ParamMembers() const override {
    return {
        {"Name", std::nullopt, "", std::nullopt, [this] { return FieldValue{Name}; }},
        {"Groups", std::nullopt, "", std::nullopt, [this] { return FieldValue{Groups}; }},
        {"Badge", std::nullopt, "", std::nullopt,
         [this] { return FieldValue{static_cast<const ParamRecord*>(&Badge)}; }},
        {"Extras", std::nullopt, "", std::nullopt, [this] { return FieldValue{Extras}; }},
    };
  }
};

struct CreateThingRequest : RpcRequest, ParamRecord {
  std::string Name;
  // Not empty, so that its absence from the query comes from the missing Name and not from an
  // empty value.
  std::string Hidden = "not-annotated";
  std::optional<std::vector<ListElement>> Tags;
  // A present list without elements, next to an absent one: neither may leave a parameter behind.
  std::optional<std::vector<ListElement>> EmptyList = std::vector<ListElement>{};
  std::optional<std::vector<ListElement>> AbsentList;
  Owner TheOwner;
  std::optional<std::map<std::string, std::optional<MapValue>>> Labels;
  std::optional<StringMap> Meta;
  JsonText Spec{std::string("{\"a\":1}")};
  std::string Token;
  std::string BodyText;
  std::vector<Tag> tagRecords;

  // "Odd" returns a non-empty text under a Type that the walk does not know, to show that such a
  // member is passed over without an error.
  std::vector<ParamMember> ParamMembers() const override {
    return {
        {"Name", "Name", "Query", std::nullopt, [this] { return FieldValue{Name}; }},
        {"Hidden", std::nullopt, "Query", std::nullopt, [this] { return FieldValue{Hidden}; }},
        {"Tags", "Tag", "Query", "Repeated", [this] { return FieldValue{Tags}; }},
        {"EmptyList", "Empty", "Query", "Repeated", [this] { return FieldValue{EmptyList}; }},
        {"AbsentList", "Absent", "Query", "Repeated", [this] { return FieldValue{AbsentList}; }},
        {"TheOwner", "Owner", "Body", "Struct",
         [this] { return FieldValue{static_cast<const ParamRecord*>(&TheOwner)}; }},
        {"Labels", "Label", "Query", "Map", [this] { return FieldValue{Labels}; }},
        {"Meta", "Meta", "Body", std::nullopt, [this] { return FieldValue{Meta}; }},
        {"Spec", "Spec", "Body", "Json", [this] { return FieldValue{Spec}; }},
        {"Token", "Token", "Header", std::nullopt, [this] { return FieldValue{Token}; }},
        {"Odd", "Odd", "Query", "Unknown", [] { return FieldValue{std::string("x")}; }},
    };
  }
};

TEST(TypedParamsTest, FlattensEveryMemberKind) {
  CreateThingRequest request;
  request.Name = "n1";
  request.Token = "tok";
  // Pointed to from both Tags and Extras, so the same record appears in the query as Tag.2.Key and
  // in the form as Owner.Extras.2.Key.
  Tag first;
  first.Key = "env";
  first.Value = "prod";
  request.Tags = std::vector<ListElement>{std::string("plain"), static_cast<const ParamRecord*>(&first)};
  request.TheOwner.Badge.Key = "b";
  request.TheOwner.Extras =
      std::vector<ListElement>{std::string("e1"), static_cast<const ParamRecord*>(&first)};
  // Value stays empty, so the "rec" entry yields a Key parameter and no Value parameter.
  Tag inMap;
  inMap.Key = "mk";
  // The second key is one character of two bytes and must be sent as "#2#", which tells a byte
  // count from a character count. The "none" entry has no value and must vanish.
  request.Labels = std::map<std::string, std::optional<MapValue>>{
      {"ab", MapValue{std::string("x")}},
      {"\xC3\xA9", MapValue{std::int64_t{-7}}},
      {"list", MapValue{std::vector<std::string>{"l1", "l2"}}},
      {"rec", MapValue{static_cast<const ParamRecord*>(&inMap)}},
      {"none", std::nullopt},
  };
  request.Meta = StringMap{{"k", "v\""}};

  ASSERT_TRUE(InitParams(request));

  const StringMap wantQuery = {
      {"Name", "n1"},
      {"Tag.1", "plain"},
      {"Tag.2.Key", "env"},
      {"Tag.2.Value", "prod"},
      {"Label.#2#ab", "x"},
      {"Label.#2#\xC3\xA9", "-7"},
      {"Label.#4#list.1", "l1"},
      {"Label.#4#list.2", "l2"},
      {"Label.#3#rec.Key", "mk"},
  };
  // Comparing the whole map also proves that Hidden, Empty, Absent and Odd added nothing.
  EXPECT_EQ(request.GetQueryParams(), wantQuery);
  const StringMap wantForm = {
      {"Owner.Name", "ann"},
      {"Owner.Groups.1", "g1"},
      {"Owner.Groups.2", "g2"},
      {"Owner.Badge.Key", "b"},
      {"Owner.Extras.1", "e1"},
      {"Owner.Extras.2.Key", "env"},
      {"Owner.Extras.2.Value", "prod"},
      {"Meta", "{\"k\":\"v\\\"\"}"},
      {"Spec", "{\"a\":1}"},
  };
  EXPECT_EQ(request.GetFormParams(), wantForm);
  EXPECT_EQ(request.GetHeaders().at("Token"), "tok");
  // Tag asks for "Header", but the position of the outer member overrides it.
  EXPECT_FALSE(request.GetHeaders().contains("Key"));
}

struct NoPosition : RpcRequest, ParamRecord {
  std::string Value;
  std::vector<ParamMember> ParamMembers() const override {
    return {{"Value", "Value", "", std::nullopt, [this] { return FieldValue{Value}; }}};
  }
};

// The failing member sits between two good ones, so the test can see that First is kept and Last
// is never reached.
struct BadJson : RpcRequest, ParamRecord {
  std::vector<ParamMember> ParamMembers() const override {
    return {
        {"First", "First", "Query", std::nullopt, [] { return FieldValue{std::string("1")}; }},
        {"Spec", "Spec", "Body", "Json", [] { return FieldValue{JsonText{MakeError("cannot write Spec")}}; }},
        {"Last", "Last", "Query", std::nullopt, [] { return FieldValue{std::string("2")}; }},
    };
  }
};

TEST(TypedParamsTest, ErrorsStopTheWalk) {
  NoPosition empty;
  // Value is empty here, so addParam returns before it notices the missing position; the filled
  // request below fails.
  EXPECT_TRUE(InitParams(empty));
  EXPECT_TRUE(empty.GetQueryParams().empty());

  NoPosition filled;
  filled.Value = "v";
  auto status = InitParams(filled);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(),
            "[SDK.UnsupportedParamPosition] Specified param position () is not supported, please upgrade sdk "
            "and retry");

  BadJson bad;
  status = InitParams(bad);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "cannot write Spec");
  EXPECT_EQ(bad.GetQueryParams(), (StringMap{{"First", "1"}}));
}

TEST(TypedParamsTest, AddParamByPosition) {
  struct Case {
    const char* name;
    std::string position;
    bool ok;
  };
  // "Path" fails because an RpcRequest refuses path parameters, "query" because positions are
  // compared with exact case. The RoaRequest below accepts the same "Path" position.
  const Case cases[] = {{"query", "Query", true},
                        {"body", "Body", true},
                        {"header", "Header", true},
                        {"path", "Path", false},
                        {"lower case", "query", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RpcRequest request;
    auto status = addParam(request, c.position, "K", "v");
    EXPECT_EQ(status.has_value(), c.ok);
    EXPECT_TRUE(addParam(request, c.position, "K", "")) << "empty values never fail";
  }
  RoaRequest roa;
  ASSERT_TRUE(addParam(roa, "Path", "Id", "7"));
  EXPECT_EQ(roa.PathParams().at("Id"), "7");
}

TEST(TypedParamsTest, CommonRequestsGainNothing) {
  auto request = NewCommonRequest();
  // A common request is no ParamRecord, so InitParams succeeds without walking anything.
  ASSERT_TRUE(InitParams(*request));
  EXPECT_TRUE(request->GetQueryParams().empty());
  EXPECT_TRUE(request->GetFormParams().empty());
}

}  // namespace
}  // namespace kelp::sdk::requests
