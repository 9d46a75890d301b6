/*
 * Checks ToJson against exact text and against DecodeDescribeVirtualNodesResponse. The first tests
 * pin field order, null versus [] and string escaping on small records. The last two encode a
 * response, decode it and compare the structs, so a disagreement between writer and reader shows
 * up even where no expected text is spelled out.
 */
#include "pkg/api/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kelp::api {
namespace {

TEST(EncodeJsonTest, WritesEveryFieldInOrder) {
  Kelp node;
  node.VirtualNodeId = "vnd-1";
  node.VirtualNodeName = "n";
  node.VSwitchIds = std::vector<std::string>{"vsw-a", "vsw-b"};
  // The values fill Event's members in declaration order, so 12 lands in Count and is written
  // without quotes.
  node.Events = std::vector<Event>{{"e", "Warning", 12, "f", "l", "m", "r"}};
  node.Tags = std::vector<Tag>{};
  node.ZoneId = "z";
  EXPECT_EQ(ToJson(node),
            R"({"VirtualNodeId":"vnd-1","VirtualNodeName":"n","RegionId":"","ResourceGroupId":"",)"
            R"("SecurityGroupId":"","VpcId":"","VSwitchIds":["vsw-a","vsw-b"],"Status":"","ClusterId":"",)"
            R"("Cpu":"","Memeory":"","CreationTime":"","EniInstanceId":"","VirtualNodeVSwitchId":"",)"
            R"("VirtualNodeSecurityGroupId":"","Events":[{"Name":"e","Type":"Warning","Count":12,)"
            R"("FirstTimestamp":"f","LastTimestamp":"l","Message":"m","Reason":"r"}],"InternetIp":"",)"
            R"("IntranetIp":"","Tags":[],"ZoneId":"z"})");

  DescribeVirtualNodesResponse response;
  // Covers the minus sign. The empty strings in the expected text show that default values are
  // written rather than left out.
  response.TotalCount = -7;
  EXPECT_EQ(ToJson(response), R"({"TotalCount":-7,"NextToken":"","RequestId":"","VirtualNodes":null})");
}

TEST(EncodeJsonTest, AbsentListIsNullAndEmptyListIsEmpty) {
  EXPECT_EQ(ToJson(NullableList<Kelp>()), "null");
  EXPECT_EQ(ToJson(NullableList<Kelp>(std::vector<Kelp>{})), "[]");
  Kelp absent;
  const std::string absentJson = ToJson(absent);
  EXPECT_NE(absentJson.find(R"("VSwitchIds":null)"), std::string::npos);
  EXPECT_NE(absentJson.find(R"("Events":null)"), std::string::npos);
  EXPECT_NE(absentJson.find(R"("Tags":null)"), std::string::npos);
  Kelp empty;
  // Creates a vector with no items, which is a different state from the untouched optional in
  // absent.
  empty.VSwitchIds.emplace();
  const std::string emptyJson = ToJson(empty);
  EXPECT_NE(emptyJson.find(R"("VSwitchIds":[])"), std::string::npos);
  // Mixing both nodes in one list shows that items are joined by a single comma and encoded just
  // as they are on their own.
  EXPECT_EQ(ToJson(NullableList<Kelp>(std::vector<Kelp>{empty, absent})),
            "[" + emptyJson + "," + absentJson + "]");
}

TEST(EncodeJsonTest, EscapesTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the JSON string, quotes included
  };
  // The explicit length 3 keeps the leading NUL, which would otherwise end the string. The literal
  // after \xff is split because b is a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {"plain", "vnd-1 ok", R"("vnd-1 ok")"},
      {"HTML-significant characters", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control characters", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and slash kept", "\x7f/", "\"\x7f/\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"other non-ASCII kept", "é名😀\uFFFD", "\"é名😀\uFFFD\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence, one per byte", "\xe5\x90", R"("\ufffd\ufffd")"},
      {"encoded surrogate, one per byte", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescribeVirtualNodesResponse response;
    response.RequestId = c.text;
    // want already carries its quotes, so it is spliced in as the whole RequestId value.
    EXPECT_EQ(ToJson(response),
              R"({"TotalCount":0,"NextToken":"","RequestId":)" + c.want + R"(,"VirtualNodes":null})");
  }
}

TEST(EncodeJsonTest, RoundTripsThroughTheReader) {
  DescribeVirtualNodesResponse response;
  // The largest value here and the smallest in the event below lie beyond what a double holds
  // exactly, so a detour through floating point would change them.
  response.TotalCount = std::numeric_limits<std::int64_t>::max();
  response.RequestId = "<&>\"\\\n\u2028\u2029名";
  Kelp node;
  node.VirtualNodeName = std::string("a\0b", 3);
  node.VSwitchIds = std::vector<std::string>{"", "vsw"};
  node.Events = std::vector<Event>{{"e", "t", std::numeric_limits<std::int64_t>::min(), "", "", "\x1f", ""}};
  node.Tags = std::vector<Tag>{};
  response.VirtualNodes = std::vector<Kelp>{node, Kelp{}};

  const std::string json = ToJson(response);
  const auto decoded = DecodeDescribeVirtualNodesResponse(json);
  // The result has two layers: the outer one carries an error, the inner one may be empty. Both
  // are asserted before the double dereference below, since ASSERT stops the test on failure.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  ASSERT_TRUE(decoded->has_value());
  EXPECT_EQ(**decoded, response);
  // Encoding the decoded value again must give the same bytes, including null lists in the default
  // node and [] for the empty Tags.
  EXPECT_EQ(ToJson(**decoded), json);
}

TEST(EncodeJsonTest, RoundTripsALargeAnswer) {
  DescribeVirtualNodesResponse response;
  // The list starts out absent, so it must be created before push_back can go through the arrow.
  response.VirtualNodes.emplace();
  for (int i = 0; i < 10000; ++i) {
    Kelp node;
    node.VirtualNodeId = "vnd-" + std::to_string(i);
    node.VSwitchIds = std::vector<std::string>{"vsw-" + std::to_string(i)};
    node.Tags = std::vector<Tag>{{"k", std::to_string(i)}};
    response.VirtualNodes->push_back(std::move(node));
  }
  // Set by hand, because the encoder writes TotalCount as stored and does not derive it from the
  // list.
  response.TotalCount = 10000;
  const auto decoded = DecodeDescribeVirtualNodesResponse(ToJson(response));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  ASSERT_TRUE(decoded->has_value());
  EXPECT_EQ(**decoded, response);
}

}  // namespace
}  // namespace kelp::api
