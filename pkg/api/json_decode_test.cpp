/*
 * Checks the JSON decoder through its public calls: the one-shot functions, with and without a
 * visitor, and ResponseReader with its Replay. Valid bodies go through MustDecode, or through
 * DecodeNode, which wraps one node object in an answer, and the resulting records are compared.
 * Failing bodies are decoded directly, so that the start or the whole of the error message can be
 * compared. Many tests are tables of cases run in a loop, with SCOPED_TRACE naming the case that
 * failed. The visitor tests also hold the streamed result against the full decoding of the same
 * body.
 */
#include "pkg/api/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kelp::api {
namespace {

// Decodes a body that must give a record. Otherwise it records a failure and returns an empty
// record, so the calling test runs on without reading an empty optional. The bare document null
// counts as a failure here too. Because the body arrives as a string_view, no room behind it is
// known and the decoder works on a padded copy.
DescribeVirtualNodesResponse MustDecode(std::string_view body) {
  auto decoded = DecodeDescribeVirtualNodesResponse(body);
  // error() may only be asked for when there is no value, hence the choice inside the message.
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().Message());
  if (!decoded || !decoded->has_value()) {
    ADD_FAILURE() << "no record decoded from " << body;
    return {};
  }
  return **decoded;
}

// The first node of an answer holding one node object.
Kelp DecodeNode(const std::string& node) {
  // The node text is pasted between the brackets unchanged, so it must be exactly one JSON value.
  // Text such as "{},{}" would give two nodes and fail the size check below.
  const auto response = MustDecode(R"({"VirtualNodes":[)" + node + "]}");
  if (!response.VirtualNodes || response.VirtualNodes->size() != 1) {
    ADD_FAILURE() << "expected one node";
    return {};
  }
  return response.VirtualNodes->front();
}

// The values differ from field to field, so a value that lands in the wrong field shows up in the
// comparison. The empty second node must come out as a default record.
TEST(DecodeResponseTest, ReadsEveryField) {
  const std::string body = R"({
    "TotalCount": 2, "NextToken": "tok", "RequestId": "req-1",
    "VirtualNodes": [{
      "VirtualNodeId": "vnd-1", "VirtualNodeName": "node <one>", "RegionId": "cn-north",
      "ResourceGroupId": "rg-1", "SecurityGroupId": "sg-1", "VpcId": "vpc-1",
      "VSwitchIds": ["vsw-a", "vsw-b"], "Status": "Ready", "ClusterId": "c-1",
      "Cpu": "8", "Memeory": "16Gi", "CreationTime": "2024-04-29T07:57:00Z",
      "EniInstanceId": "eni-1", "VirtualNodeVSwitchId": "vsw-n", "VirtualNodeSecurityGroupId": "sg-n",
      "Events": [{"Name": "e1", "Type": "Normal", "Count": -3, "FirstTimestamp": "2024-04-29T07:00:00Z",
                  "LastTimestamp": "2024-04-29T07:50:00Z", "Message": "started\u0000\u003c", "Reason": "Boot"}],
      "InternetIp": "203.0.113.7", "IntranetIp": "10.0.0.7",
      "Tags": [{"Key": "env", "Value": "prod"}], "ZoneId": "cn-north-a"
    }, {}]
  })";
  Kelp first;
  first.VirtualNodeId = "vnd-1";
  first.VirtualNodeName = "node <one>";
  first.RegionId = "cn-north";
  first.ResourceGroupId = "rg-1";
  first.SecurityGroupId = "sg-1";
  first.VpcId = "vpc-1";
  first.VSwitchIds = std::vector<std::string>{"vsw-a", "vsw-b"};
  first.Status = "Ready";
  first.ClusterId = "c-1";
  first.Cpu = "8";
  first.Memeory = "16Gi";
  first.CreationTime = "2024-04-29T07:57:00Z";
  first.EniInstanceId = "eni-1";
  first.VirtualNodeVSwitchId = "vsw-n";
  first.VirtualNodeSecurityGroupId = "sg-n";
  first.Events = std::vector<Event>{{"e1", "Normal", -3, "2024-04-29T07:00:00Z", "2024-04-29T07:50:00Z",
                                     std::string("started\0<", 9), "Boot"}};
  first.InternetIp = "203.0.113.7";
  first.IntranetIp = "10.0.0.7";
  first.Tags = std::vector<Tag>{{"env", "prod"}};
  first.ZoneId = "cn-north-a";

  DescribeVirtualNodesResponse want;
  want.TotalCount = 2;
  want.NextToken = "tok";
  want.RequestId = "req-1";
  want.VirtualNodes = std::vector<Kelp>{first, Kelp{}};
  EXPECT_EQ(MustDecode(body), want);
}

// An exact name wins over a match that ignores case, but both fill the same field, so with VpcId
// followed by vpcid the second value overwrites the first.
TEST(DecodeResponseTest, MatchesKeysExactlyThenIgnoringCase) {
  struct Case {
    const char* name;
    std::string node;
    std::string Kelp::*field;
    std::string want;
  };
  // The long s takes two bytes of the key for one letter of Status: 2 + 5 reaches the key's full 7
  // bytes, a match. "Stat" runs out at the fifth letter, and "Status " has one byte left over
  // after the sixth, so neither matches.
  const Case cases[] = {
      {"exact name", R"({"VirtualNodeId":"a"})", &Kelp::VirtualNodeId, "a"},
      {"lower camel case", R"({"virtualNodeId":"a"})", &Kelp::VirtualNodeId, "a"},
      {"upper case", R"({"VIRTUALNODEID":"a"})", &Kelp::VirtualNodeId, "a"},
      {"the service's spelling", R"({"memeory":"4Gi"})", &Kelp::Memeory, "4Gi"},
      {"Memory is no field", R"({"Memory":"4Gi"})", &Kelp::Memeory, ""},
      {"later duplicate wins", R"({"VpcId":"x","vpcid":"y"})", &Kelp::VpcId, "y"},
      {"long s folds onto s", "{\"\\u017Ftatus\":\"Ready\"}", &Kelp::Status, "Ready"},
      {"prefix is no match", R"({"Stat":"Ready"})", &Kelp::Status, ""},
      {"trailing space is no match", R"({"Status ":"Ready"})", &Kelp::Status, ""},
      {"fullwidth letter is no match", "{\"\\uFF33tatus\":\"Ready\"}", &Kelp::Status, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The member pointer picks the field to look at, so one table can cover several fields. An
    // empty wanted text means that no key reached that field.
    EXPECT_EQ(DecodeNode(c.node).*c.field, c.want);
  }
}

// Events and tags find their fields by the same rules as nodes. The escaped KELVIN SIGN is three
// bytes once unescaped and stands for the K of Key; the tag holding it has no value, so Value
// stays empty.
TEST(DecodeResponseTest, FoldsKeysOfNestedRecords) {
  const Kelp node =
      DecodeNode(R"({"tags":[{"key":"a","VALUE":"b"},{"\u212Aey":"c"}],"events":[{"count":7}]})");
  ASSERT_TRUE(node.Tags.has_value());
  EXPECT_EQ(*node.Tags, (std::vector<Tag>{{"a", "b"}, {"c", ""}}));
  ASSERT_TRUE(node.Events.has_value());
  ASSERT_EQ(node.Events->size(), 1u);
  EXPECT_EQ(node.Events->front().Count, 7);
}

// Absent and empty must stay distinct because ToJson writes the first as null and the second as
// [].
TEST(DecodeResponseTest, KeepsAbsentAndEmptyListsApart) {
  struct Case {
    const char* name;
    std::string node;
    bool present;
    std::size_t size;
  };
  // A null element still counts: its slot is added before the value is read, and null leaves the
  // new text empty, so [null] has size 1. A null for the whole list resets the field instead, even
  // after an earlier key filled it.
  const Case cases[] = {
      {"missing", R"({})", false, 0},
      {"null", R"({"VSwitchIds":null})", false, 0},
      {"empty", R"({"VSwitchIds":[]})", true, 0},
      {"two ids", R"({"VSwitchIds":["a","b"]})", true, 2},
      {"null element is an empty text", R"({"VSwitchIds":[null]})", true, 1},
      {"null after a list makes it absent", R"({"VSwitchIds":["a"],"VSwitchIds":null})", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Kelp node = DecodeNode(c.node);
    EXPECT_EQ(node.VSwitchIds.has_value(), c.present);
    // Only a present list has a size to compare; for the absent cases the check above is the whole
    // test.
    if (node.VSwitchIds) {
      EXPECT_EQ(node.VSwitchIds->size(), c.size);
    }
  }

  // The same distinction holds one level up, for the node list of the answer itself.
  EXPECT_FALSE(MustDecode("{}").VirtualNodes.has_value());
  EXPECT_FALSE(MustDecode(R"({"VirtualNodes":null})").VirtualNodes.has_value());
  const auto empty = MustDecode(R"({"VirtualNodes":[]})");
  ASSERT_TRUE(empty.VirtualNodes.has_value());
  EXPECT_TRUE(empty.VirtualNodes->empty());
}

// The value under Extra fills nothing but is still walked to its end. Null for an integer or a
// text leaves the default, while null as a list item leaves a default record in its place, so the
// list keeps its length: two nodes here, the first one empty.
TEST(DecodeResponseTest, NullAndUnknownValuesLeaveFieldsEmpty) {
  const auto response = MustDecode(
      R"({"TotalCount":null,"RequestId":null,"Extra":{"deep":[1,2.5,{"x":true}]},"Memory":5,
          "VirtualNodes":[null,{"Events":[null],"Tags":[null]}]})");
  EXPECT_EQ(response.TotalCount, 0);
  EXPECT_EQ(response.RequestId, "");
  ASSERT_TRUE(response.VirtualNodes.has_value());
  ASSERT_EQ(response.VirtualNodes->size(), 2u);
  EXPECT_EQ(response.VirtualNodes->at(0), Kelp{});
  EXPECT_EQ(response.VirtualNodes->at(1).Events, std::vector<Event>{Event{}});
  EXPECT_EQ(response.VirtualNodes->at(1).Tags, std::vector<Tag>{Tag{}});
}

TEST(DecodeResponseTest, NullDocumentIsNoRecord) {
  for (const char* body : {"null", " \n null \t"}) {
    SCOPED_TRACE(body);
    // Two layers are told apart: the outer one says that decoding succeeded, the inner one that
    // there was no record. The blanks around the second body must not count as trailing content.
    const auto decoded = DecodeDescribeVirtualNodesResponse(body);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->has_value());
  }
}

// The path in the message is built from the inside out. For the nested integer it grows from Count
// to [1].Count, Events[1].Count, [1].Events[1].Count and VirtualNodes[1].Events[1].Count, and the
// record's name goes in front at the end. A mismatch at the root has no path and gets the shorter
// wording "into value of type".
TEST(DecodeResponseTest, WrongTypeFailsNamingTheField) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::string prefix = "json: cannot unmarshal ";
  // Numbers are named by value. 1e3 formats as 1000 and gets ".0" added, to show why it is no
  // integer. 9223372036854775808 is one more than the largest int64; it is read as an unsigned
  // integer and so is named without a fraction.
  const Case cases[] = {
      {"text for an integer", R"({"TotalCount":"3"})",
       "string into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"fraction in an integer", R"({"TotalCount":1.5})",
       "number 1.5 into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"integral number with a fraction part", R"({"TotalCount":2.0})",
       "number 2.0 into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"exponent in an integer", R"({"TotalCount":1e3})",
       "number 1000.0 into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"integer beyond int64", R"({"TotalCount":9223372036854775808})",
       "number 9223372036854775808 into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"bool for an integer", R"({"TotalCount":true})",
       "bool into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"key matched ignoring case", R"({"totalcount":"x"})",
       "string into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"object for a text", R"({"RequestId":{}})",
       "object into field DescribeVirtualNodesResponse.RequestId of type string"},
      {"number for a text", R"({"VirtualNodes":[{"VirtualNodeName":5}]})",
       "number 5 into field DescribeVirtualNodesResponse.VirtualNodes[0].VirtualNodeName of type string"},
      {"nested integer", R"({"VirtualNodes":[{},{"Events":[{},{"Count":"1"}]}]})",
       "string into field DescribeVirtualNodesResponse.VirtualNodes[1].Events[1].Count of type int64"},
      {"text for a list", R"({"VirtualNodes":[{"VSwitchIds":"vsw-1"}]})",
       "string into field DescribeVirtualNodesResponse.VirtualNodes[0].VSwitchIds of type []string"},
      {"number in a text list", R"({"VirtualNodes":[{"VSwitchIds":["a",1]}]})",
       "number 1 into field DescribeVirtualNodesResponse.VirtualNodes[0].VSwitchIds[1] of type string"},
      {"object for the node list", R"({"VirtualNodes":{}})",
       "object into field DescribeVirtualNodesResponse.VirtualNodes of type []Kelp"},
      {"text for a node", R"({"VirtualNodes":["vnd-1"]})",
       "string into field DescribeVirtualNodesResponse.VirtualNodes[0] of type Kelp"},
      {"array for a tag text", R"({"VirtualNodes":[{"Tags":[{"Key":[]}]}]})",
       "array into field DescribeVirtualNodesResponse.VirtualNodes[0].Tags[0].Key of type string"},
      {"a later good field does not help", R"({"TotalCount":"1","RequestId":"r"})",
       "string into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"array document", "[]", "array into value of type DescribeVirtualNodesResponse"},
      {"text document", R"("x")", "string into value of type DescribeVirtualNodesResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeDescribeVirtualNodesResponse(c.body);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), prefix + c.want);
  }
}

// Only the common prefix, and that some reason follows it, is checked; the wording after it is the
// reader's own. Several bodies hold a type mismatch before the damage and must still be reported
// as invalid, not as mismatched.
TEST(DecodeResponseTest, InvalidJsonFailsWithTheReadersError) {
  // The brackets balance, so the depth alone is at fault. The root is also of the wrong type, but
  // the nesting limit is hit while that array is being walked, and this error takes precedence.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not json", "<html>503</html>"},
      {"unclosed object", R"({"TotalCount":1)"},
      {"trailing comma", R"({"TotalCount":1,})"},
      {"trailing garbage", "{} x"},
      {"invalid UTF-8", "{\"RequestId\":\"\xff\"}"},
      {"number with a bad exponent", R"({"Extra":1e+})"},
      {"number with a leading zero", R"({"Extra":012})"},
      {"nesting too deep", deep},
      {"NUL byte outside strings", std::string("{}\0", 3)},
      {"control character in a text", "{\"RequestId\":\"a\x01\"}"},
      {"text followed by a colon", R"({"RequestId":"a":"b"})"},
      {"misspelt literal in an unknown key", R"({"Extra":[nul]})"},
      {"broken after a type mismatch", R"({"TotalCount":"1","Extra":[1,})"},
      {"broken after a mismatched node", R"({"VirtualNodes":[{"Cpu":1},{"Cpu":"2"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeDescribeVirtualNodesResponse(c.body);
    ASSERT_FALSE(decoded.has_value());
    const std::string message = decoded.error().Message();
    const std::string prefix = "json: invalid document: ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size());
  }
}

// Valid JSON that the reader cannot hold as it stands: numbers too large for
// any number type and escapes of half a surrogate pair. Under unknown keys
// they are stepped over; half a pair reads as U+FFFD; a number too large for
// an integer field is a value of the wrong type.
TEST(DecodeResponseTest, ReadsValidJsonBeyondTheReadersRange) {
  // Refused strings occur here as unknown keys at three levels, as a skipped value and as values
  // of real fields, since keys and values take different paths in the decoder. The oversized
  // numbers stand only under unknown keys, where nothing has to hold them.
  const auto response =
      MustDecode(R"({"Extra":[123456789012345678901234567890,-1e400,{"x":"\udc00","\udc00y":1}],"\ud800":2,)"
                 R"("RequestId":"a\ud800\u0041\ud83d\ude00",)"
                 R"("VirtualNodes":[{"VirtualNodeName":"\ud800\ud800","Big":1E+999,"Status\udc00":"x",)"
                 R"("VirtualNodeId":"\"\\\/\b\f\n\r\t\udc00"}]})");
  EXPECT_EQ(response.RequestId,
            "a\xEF\xBF\xBD"
            "A\xF0\x9F\x98\x80");
  ASSERT_TRUE(response.VirtualNodes.has_value());
  // Two high halves in a row do not form a pair, so each becomes its own U+FFFD.
  EXPECT_EQ(response.VirtualNodes->at(0).VirtualNodeName, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // One lone half sends the whole string through the decoder's own unescaping, so the ordinary
  // escapes beside it must come out right there too.
  EXPECT_EQ(response.VirtualNodes->at(0).VirtualNodeId, "\"\\/\b\f\n\r\t\xEF\xBF\xBD");

  // The digits appear in the message exactly as they stand in the text. Going through a double
  // would have rounded them.
  const auto tooLarge =
      DecodeDescribeVirtualNodesResponse(R"({"TotalCount":123456789012345678901234567890})");
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_EQ(tooLarge.error().Message(),
            "json: cannot unmarshal number 123456789012345678901234567890 into field "
            "DescribeVirtualNodesResponse.TotalCount of type int64");
}

// The first letter alone decides the type a literal is taken for, so "trux" begins as a boolean
// and fails only when read. The root and an inner value are read through different reader types,
// yet must give the same message.
TEST(DecodeResponseTest, NamesAMisspeltLiteralAlikeAtTheRootAndInside) {
  const std::pair<std::string, std::string> cases[] = {{"trux", R"({"Extra":trux})"},
                                                        {"fals", R"({"Extra":[fals]})"},
                                                        {"nul", R"({"VirtualNodes":[{"Tags":nul}]})"}};
  for (const auto& [root, inside] : cases) {
    SCOPED_TRACE(root);
    const auto atRoot = DecodeDescribeVirtualNodesResponse(root);
    const auto nested = DecodeDescribeVirtualNodesResponse(inside);
    ASSERT_FALSE(atRoot.has_value());
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(atRoot.error().Message(),
              fmt::format("json: invalid document: Problem while parsing an atom starting with the letter '{}'",
                          root.front()));
    EXPECT_EQ(nested.error().Message(), atRoot.error().Message());
  }
}

TEST(DecodeResponseTest, VisitorGetsEachNodeInOrder) {
  const std::string nodes =
      R"([{"VirtualNodeId":"vnd-1","Tags":[{"Key":"a"}]},{"VirtualNodeId":"vnd-2"},{"VirtualNodeName":"n\u00e9"}])";
  // Spare capacity lets the reader work on the text in place.
  std::string body = R"({"RequestId":"r","VirtualNodes":)" + nodes + R"(,"TotalCount":3})";
  body.reserve(body.size() + 64);

  std::vector<Kelp> visited;
  // The visitor gets a reference to a record that is emptied for the next node, so push_back has
  // to copy it.
  const auto decoded = DecodeDescribeVirtualNodesResponse(
      body, [&](const Kelp& node, std::size_t) { visited.push_back(node); });
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  ASSERT_TRUE(decoded->has_value());
  // With a visitor the list stays absent even though nodes were read; the other fields of the
  // answer are filled as usual, including TotalCount, which comes after the list.
  EXPECT_FALSE((*decoded)->VirtualNodes.has_value());
  EXPECT_EQ((*decoded)->RequestId, "r");
  EXPECT_EQ((*decoded)->TotalCount, 3);
  // The reused record must not carry fields of one node over to the next.
  const std::vector<Kelp> full = *MustDecode(body).VirtualNodes;
  // The third node has neither an id nor tags, so anything left over from the nodes before it
  // would show here.
  EXPECT_EQ(visited, full);

  // Passes that fill in some fields only, checking the others or (over a
  // text already read) not reading them at all.
  for (const bool skipRest : {false, true}) {
    SCOPED_TRACE(skipRest ? "second pass, rest skipped" : "first pass, rest checked");
    ResponseReader reader;
    std::vector<Kelp> some;
    const auto keep = [&](const Kelp& node, std::size_t) { some.push_back(node); };
    const NodeFields fields{.Wanted = {"VirtualNodeId", "Tags"}, .SkipRest = skipRest};
    // SkipRest is only right for a text already read in full, so a first pass with an idle visitor
    // comes before the Replay. Replay goes back to the text in body, which must therefore stay
    // alive and unchanged between the two calls.
    if (skipRest) {
      ASSERT_TRUE(reader.Decode(body, [](const Kelp&, std::size_t) {}));
      ASSERT_TRUE(reader.Replay(keep, fields));
    } else {
      ASSERT_TRUE(reader.Decode(body, keep, fields));
    }
    // A node without any wanted field is still handed over, as an empty record. The third node is
    // such a case, so the counts agree.
    ASSERT_EQ(some.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
      Kelp want;
      want.VirtualNodeId = full[i].VirtualNodeId;
      want.Tags = full[i].Tags;
      EXPECT_EQ(some[i], want);
    }
  }
}

// A key repeated in the answer gives several node lists; the visitor learns
// which list each node is in, and a second pass can read the last one only.
TEST(DecodeResponseTest, RepeatedNodeListsAreNumbered) {
  const std::string body =
      R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"VirtualNodeId":"b"}],"VirtualNodes":null,)"
      R"("virtualNodes":[{"VirtualNodeId":"c"}]})";
  ResponseReader reader;
  std::vector<std::pair<std::string, std::size_t>> seen;
  ASSERT_TRUE(reader.Decode(
      body, [&](const Kelp& node, std::size_t list) { seen.emplace_back(node.VirtualNodeId, list); }));
  // The null in the middle takes number 1 without handing over a node, so c belongs to list 2. Its
  // key, spelt with a small v, matches ignoring case and counts as the same field.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"a", 0}, {"b", 0}, {"c", 2}}));
  EXPECT_EQ(reader.NodeLists(), 3u);
  // The full decoding gives the same answer by overwriting: the null drops a and b, then the last
  // list puts c in place.
  const auto kept = MustDecode(body).VirtualNodes;
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().VirtualNodeId, "c");

  // Each Replay starts again at the root and counts lists from 0. Lists that are stepped over are
  // counted too, so the numbers match those of the first pass.
  for (const std::size_t only : {0u, 1u, 2u}) {
    SCOPED_TRACE(only);
    std::vector<std::string> ids;
    // An empty Wanted means all fields, so SkipRest leaves out nothing inside the chosen list.
    ASSERT_TRUE(reader.Replay([&](const Kelp& node, std::size_t) { ids.push_back(node.VirtualNodeId); },
                              {.Wanted = {}, .SkipRest = true, .OnlyList = only}));
    const std::vector<std::string> want[] = {{"a", "b"}, {}, {"c"}};
    EXPECT_EQ(ids, want[only]);
  }
  // The count belongs to the last read: an answer without the key brings it from 3 back to 0.
  ASSERT_TRUE(reader.Decode(R"({"RequestId":"r"})", [](const Kelp&, std::size_t) {}));
  EXPECT_EQ(reader.NodeLists(), 0u);
}

TEST(DecodeResponseTest, NestingLimit) {
  // The root object and 999 arrays inside it are 1000 levels: the limit.
  const auto nested = [](std::size_t arrays) {
    return R"({"Extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // The limit itself is allowed, since only a depth above 1000 is refused; one more array makes
  // 1001 levels.
  EXPECT_TRUE(DecodeDescribeVirtualNodesResponse(nested(999)).has_value());
  const auto deeper = DecodeDescribeVirtualNodesResponse(nested(1000));
  ASSERT_FALSE(deeper.has_value());
  // rfind with position 0 can only match at the very start, so a result of 0 means the message
  // begins with this prefix.
  EXPECT_EQ(deeper.error().Message().rfind("json: invalid document: ", 0), 0u);
}

// Replay is refused before the first Decode, and also after one that failed. The second body is
// valid JSON with a number for a text, so a mismatch alone is enough to rule out a second read.
TEST(DecodeResponseTest, ReplayNeedsATextReadWithoutError) {
  ResponseReader reader;
  const auto ignore = [](const Kelp&, std::size_t) {};
  EXPECT_FALSE(reader.Replay(ignore).has_value());
  ASSERT_FALSE(reader.Decode(R"({"VirtualNodes":[{"Cpu":1}]})", ignore).has_value());
  EXPECT_FALSE(reader.Replay(ignore).has_value());
}

TEST(DecodeResponseTest, FieldsLeftOutAreStillChecked) {
  // SkipRest keeps its default of false, so the fields not wanted are read and checked without
  // being stored.
  const NodeFields fields{.Wanted = {"VirtualNodeId"}};
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"number for a text", R"({"VirtualNodes":[{"VirtualNodeId":"a","Cpu":4}]})",
       "json: cannot unmarshal number 4 into field DescribeVirtualNodesResponse.VirtualNodes[0].Cpu of type string"},
      {"text in a nested record", R"({"VirtualNodes":[{"Events":[{"Count":"1"}]}]})",
       "json: cannot unmarshal string into field DescribeVirtualNodesResponse.VirtualNodes[0].Events[0].Count of "
       "type int64"},
      {"bad escape", R"({"VirtualNodes":[{"Message":"\ud800","Status":"\x"}]})", "json: invalid document: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = ResponseReader().Decode(
        c.body, [](const Kelp&, std::size_t) {}, fields);
    ASSERT_FALSE(decoded.has_value());
    // Only as much of the message is compared as the case gives, so the last case checks the
    // prefix alone.
    EXPECT_EQ(decoded.error().Message().substr(0, std::string_view(c.want).size()), c.want);
  }
}

// The bodies cover a mismatch inside a node, a text that breaks off and a wrong type for the list
// itself. Streaming must change only where the nodes go, not which error is reported.
TEST(DecodeResponseTest, VisitorFailsLikeTheFullDecoding) {
  const char* bodies[] = {
      R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"Cpu":2},{"VirtualNodeId":"c"}]})",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"VirtualNodeId":"b"])",
      R"({"VirtualNodes":{}})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::size_t visits = 0;
    const auto streamed =
        DecodeDescribeVirtualNodesResponse(body, [&](const Kelp&, std::size_t) { ++visits; });
    const auto full = DecodeDescribeVirtualNodesResponse(body);
    ASSERT_FALSE(streamed.has_value());
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(streamed.error().Message(), full.error().Message());
    // Nodes after the first mismatch are read but not handed over.
    EXPECT_LE(visits, 2u);
  }
}

// Broken answers of every shape must end in a value or an error, never in a
// crash (the sanitizer build checks memory use on the way).
TEST(DecodeResponseTest, DamagedAnswersDecodeOrFail) {
  const std::string sample =
      R"({"TotalCount":1,"RequestId":"r\u00e9\"","VirtualNodes":[{"VirtualNodeId":"vnd-1","VSwitchIds":["a"],)"
      R"("Events":[{"Count":-2,"Message":"m\n"}],"Tags":[{"Key":"k","Value":null}],"Extra":[1.5e3,true,{}]}]})";
  // Structural characters move or break the nesting, the backslash and quote disturb strings, and
  // NUL, a lone continuation byte and \xff damage the encoding.
  const char replacements[] = {'"', '\\', '{', ']', ',', ':', '0', '-', 'n', '\0', '\x80', '\xff'};
  // The undamaged sample has to decode, otherwise the failures counted below would say nothing
  // about the damage.
  ASSERT_TRUE(DecodeDescribeVirtualNodesResponse(sample).has_value());
  std::size_t failures = 0;
  // A damaged byte can still leave valid JSON, such as another digit within a text, so success is
  // allowed. An error must start with "json: ", which both the syntax and the mismatch messages
  // do.
  const auto check = [&](const std::string& body) {
    const auto decoded = DecodeDescribeVirtualNodesResponse(body);
    if (!decoded) {
      ++failures;
      EXPECT_EQ(decoded.error().Message().rfind("json: ", 0), 0u) << body;
    }
  };
  for (std::size_t size = 0; size < sample.size(); ++size) {
    check(sample.substr(0, size));
  }
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (char c : replacements) {
      // Starting from a fresh copy each time keeps the damage to a single byte.
      std::string body = sample;
      body[i] = c;
      check(body);
    }
  }
  // Every strict prefix is incomplete JSON.
  EXPECT_GE(failures, sample.size());
}

}  // namespace
}  // namespace kelp::api
