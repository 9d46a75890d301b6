#include "pkg/cmd/describe/print.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace kelp::cmd::describe {
namespace {

using namespace std::chrono_literals;

// 07:57:00 UTC. The first event in kEventsJson is stamped 07:56:01, which gives the "59 seconds
// ago" of the expected table.
const auto kNow = std::chrono::sys_days(std::chrono::year(2024) / 4 / 29) + 7h + 57min;

// An answer with one node; `extra` adds members to the node object.
std::string OneNode(const std::string& extra) {
  // `extra` lands directly after the last member, so it must be empty or begin with a comma. The
  // name holds the characters that HTML escaping changes, and the two vSwitch ids exercise the
  // joining with a comma.
  return R"({"TotalCount":1,"VirtualNodes":[{"VirtualNodeId":"vnd-1","VirtualNodeName":"a&b \"q\" 'x' +<y>",)"
         R"("ClusterId":"c-1","RegionId":"cn-north","ResourceGroupId":"rg-1","VpcId":"vpc-1",)"
         R"("SecurityGroupId":"sg-1","VSwitchIds":["vsw-a","vsw-b"],"VirtualNodeSecurityGroupId":"sg-n",)"
         R"("VirtualNodeVSwitchId":"vsw-n","Status":"Ready","CreationTime":"2024-04-29T07:57:00Z",)"
         R"("IntranetIp":"10.0.0.7","InternetIp":"203.0.113.7")" +
         extra + "}]}";
}

// Quotes and the plus sign come out as numeric references, the other markup characters as named
// ones. There is no final line feed, so a section appended to this text has to bring its own.
const std::string kDetails =
    "KelpId: vnd-1\n"
    "KelpName: a&amp;b &#34;q&#34; &#39;x&#39; &#43;&lt;y&gt;\n"
    "ClusterId: c-1\n"
    "RegionId : cn-north\n"
    "ResourceGroupId: rg-1\n"
    "VpcId: vpc-1\n"
    "SecurityGroupId: sg-1\n"
    "VSwitchId: vsw-a,vsw-b\n"
    "KelpSecurityGroupId: sg-n\n"
    "KelpVSwitchId: vsw-n\n"
    "Status: Ready\n"
    "CreationTime:2024-04-29T07:57:00Z\n"
    "IntranetIp: 10.0.0.7\n"
    "InternetIp: 203.0.113.7";

// The "a&b" here stays as it is in the table below, because the tables escape control characters
// but not markup, unlike the detail block. The longest key sets the column: two spaces of indent,
// nine characters and eight of padding put the values at offset 19.
const std::string kTagsJson = R"(,"Tags":[{"Key":"env","Value":"a&b"},{"Key":"team-long","Value":"x"}])";
const std::string kTagsTable =
    "\nTags:\n"
    "  Key              Value\n"
    "  -----            -----\n"
    "  env              a&b\n"
    "  team-long        x\n";

// The second event's time cannot be read, so its age cell stays empty.
const std::string kEventsJson =
    R"(,"Events":[{"Type":"Warning","Reason":"Failed","LastTimestamp":"2024-04-29T07:56:01Z","Message":"pull <x>"},)"
    R"({"Type":"Normal","Reason":"Started","LastTimestamp":"yesterday","Message":"ok"}])";
// The age column is as wide as "59 seconds ago" plus eight, 22 in total. The second row fills it
// with blanks, so its message still lines up.
const std::string kEventsTable =
    "Events:\n"
    "  Type           Reason         Agent                 Message\n"
    "  -----          -----          -----                 -----\n"
    "  Warning        Failed         59 seconds ago        pull <x>\n"
    "  Normal         Started                              ok\n";

TEST(PrintVirtualNodeTest, PrintsDetailsTagsAndEvents) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"neither tags nor events: no final line feed", OneNode(""), kDetails},
      {"empty tags and events print no section", OneNode(R"(,"Tags":[],"Events":[])"), kDetails},
      {"tags only", OneNode(kTagsJson), kDetails + kTagsTable},
      {"events only start on their own line", OneNode(kEventsJson), kDetails + "\n" + kEventsTable},
      {"tags then events without an empty line", OneNode(kTagsJson + kEventsJson),
       kDetails + kTagsTable + kEventsTable},
      {"control characters escaped after the markup",
       R"({"VirtualNodes":[{"VirtualNodeId":"v\u001b]0;x\u0007<","Status":"a\u0000b",)"
       R"("Tags":[{"Key":"k\tk","Value":"v\nv"}]}]})",
       "KelpId: v\\x1b]0;x\\a&lt;\nKelpName: \nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \n"
       "SecurityGroupId: \nVSwitchId: \nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: "
       "a\uFFFDb\nCreationTime:\n"
       "IntranetIp: \nInternetIp: "
       "\nTags:\n  Key          Value\n  -----        -----\n  k\\tk         v\\nv\n"},
      // Format characters and separators are escaped too, and a backslash
      // is doubled, so that "v\\1" cannot pass for an escape; the columns
      // are measured over the escaped cells.
      {"format characters escaped, backslashes doubled",
       R"({"VirtualNodes":[{"VirtualNodeId":"v\\1","VirtualNodeName":"\u202eevil",)"
       R"("Tags":[{"Key":"k\u200bk","Value":"\ufeffv"}],)"
       R"("Events":[{"Type":"Normal","Reason":"R\ufeff","Message":"a\u2028b\\c"}]}]})",
       "KelpId: v\\\\1\nKelpName: \\u202eevil\nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \n"
       "SecurityGroupId: \nVSwitchId: \nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: \nCreationTime:\n"
       "IntranetIp: \nInternetIp: "
       "\nTags:\n  Key             Value\n  -----           -----\n  k\\u200bk        \\ufeffv\n"
       "Events:\n  Type          Reason         Agent        Message\n"
       "  -----         -----          -----        -----\n"
       "  Normal        R\\ufeff                     a\\u2028b\\\\c\n"},
      {"no vSwitch ids", R"({"VirtualNodes":[{"VirtualNodeId":"v","VSwitchIds":null}]})",
       "KelpId: v\nKelpName: \nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \nSecurityGroupId: \n"
       "VSwitchId: \nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: \nCreationTime:\nIntranetIp: "
       "\nInternetIp: "},
      {"one vSwitch id", R"({"VirtualNodes":[{"VSwitchIds":["vsw-only"]}]})",
       "KelpId: \nKelpName: \nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \nSecurityGroupId: \n"
       "VSwitchId: vsw-only\nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: \nCreationTime:\nIntranetIp: \n"
       "InternetIp: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const Status status = printVirtualNode(c.body, "vnd-1", "", out, kNow);
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(PrintVirtualNodeTest, RawPrintsTheBodyWithoutDecoding) {
  const std::string twoNodes = R"({"VirtualNodes":[{},{}]})";
  // The answer's own text, format characters and backslashes included.
  const std::string marks = "{\"VirtualNodes\":[{\"VirtualNodeName\":\"a\\\\b\xe2\x80\xae\"}]}";
  for (const std::string& body : {std::string("<html>bad gateway</html>"), twoNodes, marks, std::string()}) {
    SCOPED_TRACE(body);
    std::ostringstream out;
    ASSERT_TRUE(printVirtualNode(body, "vnd-1", "raw", out, kNow).has_value());
    EXPECT_EQ(out.str(), body + "\n");
  }
}

TEST(PrintVirtualNodeTest, FailsUnlessExactlyOneNode) {
  const std::string twoNodes = R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"VirtualNodeId":"b"}]})";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // The id passed to the call appears only in the "not found" message, while the message for two
  // nodes repeats the whole body. The decoder's error for a wrong type must arrive unchanged.
  const Case cases[] = {
      {"empty list", R"({"VirtualNodes":[]})", "not found kelp vnd-1\n"},
      {"missing list", R"({"RequestId":"r"})", "not found kelp vnd-1\n"},
      {"null answer", "null", "not found kelp vnd-1\n"},
      {"two nodes", twoNodes, "found two kelps " + twoNodes + "\n"},
      {"wrong type", R"({"VirtualNodes":[{"Tags":{}}]})",
       "json: cannot unmarshal object into field DescribeVirtualNodesResponse.VirtualNodes[0].Tags of type "
       "[]Tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const Status status = printVirtualNode(c.body, "vnd-1", "", out, kNow);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.want);
    // Decoding and counting come before the first write, so a failure there leaves no partial
    // output.
    EXPECT_EQ(out.str(), "");
  }

  std::ostringstream out;
  const Status status = printVirtualNode("not json", "vnd-1", "", out, kNow);
  ASSERT_FALSE(status.has_value());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the message is left open.
  EXPECT_EQ(status.error().Message().rfind("json: invalid document: ", 0), 0u);
}

// With no put area set, output reaches one of these two overrides. The end-of-file result and the
// count of zero make the stream set its bad bit, which the printing code tests after its flush.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(PrintVirtualNodeTest, ReportsWriteErrors) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  // The node has tags, but the detail block is written first and its failure ends the call, hence
  // the prefix in the message.
  const Status status = printVirtualNode(OneNode(kTagsJson), "vnd-1", "", out, kNow);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "parse to template failed: failed to write output");

  // The error state belongs to the stream and not to the buffer, so a new stream is needed to see
  // the raw path fail by itself.
  std::ostream raw(&buffer);
  const Status rawStatus = printVirtualNode("{}", "vnd-1", "raw", raw, kNow);
  ASSERT_FALSE(rawStatus.has_value());
  EXPECT_EQ(rawStatus.error().Message(), "failed to write output");
}

}  // namespace
}  // namespace kelp::cmd::describe
