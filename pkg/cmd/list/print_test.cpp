#include "pkg/cmd/list/print.hpp"

#include "pkg/api/json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace kelp::cmd::list {
namespace {

using namespace std::chrono_literals;

const auto kNow = std::chrono::sys_days(std::chrono::year(2024) / 4 / 29) + 7h + 57min;

// Two nodes: one created two hours before kNow, one without a creation time
// and with a name of CJK characters and markup.
const std::string kTwoNodes = R"({"TotalCount":2,"RequestId":"r","VirtualNodes":[
  {"VirtualNodeId":"vnd-1","VirtualNodeName":"alpha","CreationTime":"2024-04-29T05:57:00Z","Status":"Running",
   "IntranetIp":"10.0.0.1","ResourceGroupId":"rg-1","VpcId":"vpc-1","VirtualNodeSecurityGroupId":"sg-1",
   "VirtualNodeVSwitchId":"vsw-1"},
  {"VirtualNodeId":"vnd-22","VirtualNodeName":"名前<x>","Status":"Pending"}]})";

TEST(PrintVirtualNodesTest, WritesTheChosenFormat) {
  const std::string defaultTable =
      "KELP ID    KELP NAME    CREATED        STATUS\n"
      "vnd-1      alpha        2 hours ago    Running\n"
      "vnd-22     名前<x>        "
      "               "
      "Pending\n";
  const std::string defaultHeader = "KELP ID    KELP NAME    CREATED    STATUS\n";
  struct Case {
    const char* name;
    std::string body;
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"default table", kTwoNodes, "", defaultTable},
      {"upper-case RAW is the default table", kTwoNodes, "RAW", defaultTable},
      {"unknown format is the default table", kTwoNodes, "yaml", defaultTable},
      {"wide table", kTwoNodes, "wide",
       "KELP ID    KELP NAME    CREATED        STATUS     IP          RG ID    VPC ID    SG ID    VSW ID    "
       "\n"
       "vnd-1      alpha        2 hours ago    Running    10.0.0.1    rg-1     vpc-1     sg-1     vsw-1\n"
       "vnd-22     名前<x>        "
       "               "
       "Pending    "
       "            "
       "         "
       "          "
       "         "
       "\n"},
      {"empty list prints the header only", R"({"VirtualNodes":[]})", "", defaultHeader},
      {"missing list prints the header only", R"({"TotalCount":0})", "", defaultHeader},
      {"null answer prints the header only", "null", "", defaultHeader},
      {"wide header alone", R"({"VirtualNodes":[]})", "wide",
       "KELP ID    KELP NAME    CREATED    STATUS    IP    RG ID    VPC ID    SG ID    VSW ID    \n"},
      // A repeated key: only the last list holds, and the columns fit it.
      {"repeated key, last list holds",
       R"({"VirtualNodes":[{"VirtualNodeId":"a-very-long-id"}],"virtualnodes":[{"VirtualNodeId":"b"}]})", "",
       defaultHeader + "b" + std::string(10, ' ') + std::string(13, ' ') + std::string(11, ' ') + "\n"},
      {"repeated key, null last",
       R"({"VirtualNodes":[{"VirtualNodeId":"a-very-long-id"}],"VirtualNodes":null})", "", defaultHeader},
      {"repeated key, empty last", R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"VirtualNodes":[]})", "",
       defaultHeader},
      // Control characters from the answer are shown escaped: they neither
      // reach the terminal nor split a cell or a row.
      {"control characters escaped",
       R"({"VirtualNodes":[{"VirtualNodeId":"v\t1","VirtualNodeName":"a\u001b[31mb\nc","Status":"\u009b"}]})",
       "",
       "KELP ID    KELP NAME        CREATED    STATUS\n"
       "v\\t1       a\\x1b[31mb\\nc               \\u009b\n"},
      // So are format characters and separators, and backslashes are
      // doubled; the columns are as wide as the escaped cells.
      {"format characters escaped, backslashes doubled",
       R"({"VirtualNodes":[{"VirtualNodeId":"v\u200b1","VirtualNodeName":"\u202eevil\\n","Status":"a\u2029"},)"
       R"({"VirtualNodeId":"\ud834\udd73","VirtualNodeName":"x","Status":"\\"}]})",
       "",
       "KELP ID       KELP NAME        CREATED    STATUS\n"
       "v\\u200b1      \\u202eevil\\\\n               a\\u2029\n"
       "\\U0001d173    x                           \\\\\n"},
      {"raw is the body as received", " {\"VirtualNodes\" : [ ]}\n", "raw", " {\"VirtualNodes\" : [ ]}\n\n"},
      {"raw null answer", "null", "raw", "null\n"},
      {"json of an empty list", R"({"VirtualNodes":[]})", "json", "[]\n"},
      {"json of a missing list", R"({"RequestId":"r"})", "json", "null\n"},
      {"json of a null list", R"({"VirtualNodes":null})", "json", "null\n"},
      {"json of a null answer", "null", "json", "null\n"},
      {"json keeps format characters and backslashes", "{\"VirtualNodes\":[{\"VirtualNodeName\":\"a\\\\b\xe2\x80\xae\"}]}",
       "json",
       "[{\"VirtualNodeId\":\"\",\"VirtualNodeName\":\"a\\\\b\xe2\x80\xae\",\"RegionId\":\"\",\"ResourceGroupId\":\"\","
       R"("SecurityGroupId":"","VpcId":"","VSwitchIds":null,"Status":"","ClusterId":"","Cpu":"","Memeory":"",)"
       R"("CreationTime":"","EniInstanceId":"","VirtualNodeVSwitchId":"","VirtualNodeSecurityGroupId":"",)"
       R"("Events":null,"InternetIp":"","IntranetIp":"","Tags":null,"ZoneId":""}])"
       "\n"},
      {"raw keeps format characters and backslashes", "{\"VirtualNodes\":[{\"VirtualNodeName\":\"a\\\\b\xe2\x80\xae\"}]}",
       "raw", "{\"VirtualNodes\":[{\"VirtualNodeName\":\"a\\\\b\xe2\x80\xae\"}]}\n"},
      {"json escapes markup", R"({"VirtualNodes":[{"VirtualNodeName":"<a&b>","Tags":[]}]})", "json",
       R"([{"VirtualNodeId":"","VirtualNodeName":"\u003ca\u0026b\u003e","RegionId":"","ResourceGroupId":"",)"
       R"("SecurityGroupId":"","VpcId":"","VSwitchIds":null,"Status":"","ClusterId":"","Cpu":"","Memeory":"",)"
       R"("CreationTime":"","EniInstanceId":"","VirtualNodeVSwitchId":"","VirtualNodeSecurityGroupId":"",)"
       R"("Events":null,"InternetIp":"","IntranetIp":"","Tags":[],"ZoneId":""}])"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const Status status = printVirtualNodes(c.body, c.format, out, kNow);
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(out.str(), c.want);
  }
}

// The json output is written node by node as the answer is read; it must be
// what encoding the fully decoded node list gives, whichever list holds.
TEST(PrintVirtualNodesTest, JsonIsTheEncodingOfTheListThatHolds) {
  const std::string bodies[] = {
      kTwoNodes,
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"virtualnodes":[{"VirtualNodeId":"b"},{"Tags":null}]})",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"VirtualNodes":null})",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"VirtualNodes":[]})",
      R"({"VirtualNodes":null,"VirtualNodes":[{"VirtualNodeId":"b"}]})",
      R"({"VirtualNodes":[],"VirtualNodes":[{"VirtualNodeId":"b"}],"VirtualNodes":[{"VirtualNodeId":"c"}]})",
      R"({"VirtualNodes":[{"VirtualNodeName":"< >","Events":[{"Count":3}]}]})",
      R"({"RequestId":"r"})",
      "null",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const auto decoded = api::DecodeDescribeVirtualNodesResponse(body);
    ASSERT_TRUE(decoded.has_value());
    const api::NullableList<api::Kelp> none;
    std::ostringstream out;
    ASSERT_TRUE(printVirtualNodes(body, "json", out, kNow).has_value());
    EXPECT_EQ(out.str(), api::ToJson(*decoded ? (*decoded)->VirtualNodes : none) + "\n");
  }
}

TEST(PrintVirtualNodesTest, DecodingErrorsFailEveryFormat) {
  struct Case {
    const char* name;
    std::string body;
    std::string format;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"raw with a body that is not JSON", "<html>bad gateway</html>", "raw", "json: invalid document: "},
      {"default with a body that is not JSON", "", "", "json: invalid document: "},
      {"json with a wrong type", R"({"TotalCount":"2"})", "json",
       "json: cannot unmarshal string into field DescribeVirtualNodesResponse.TotalCount of type int64"},
      {"wide with a wrong type in a node", R"({"VirtualNodes":[{"Status":1}]})", "wide",
       "json: cannot unmarshal number 1 into field DescribeVirtualNodesResponse.VirtualNodes[0].Status"},
      {"default with a good node before a bad one", R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"Status":1}]})",
       "", "json: cannot unmarshal number 1 into field DescribeVirtualNodesResponse.VirtualNodes[1].Status"},
      {"wide with the answer broken after its nodes", R"({"VirtualNodes":[{"VirtualNodeId":"a"}],)", "wide",
       "json: invalid document: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const Status status = printVirtualNodes(c.body, c.format, out, kNow);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message().substr(0, c.wantPrefix.size()), c.wantPrefix);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(PrintVirtualNodesTest, AnAnswerInPiecesPrintsAsTheWholeAnswer) {
  // Large enough for the raw and json texts to be held past memory.
  std::string many = R"({"VirtualNodes":[)";
  for (int i = 0; i < 24000; ++i) {
    if (i > 0) many += ",";
    many += R"({"VirtualNodeId":"vnd-)" + std::to_string(i) + R"(","VirtualNodeName":"n<)" + std::to_string(i) +
            R"(>","Status":"Ready","Tags":[{"Key":"k","Value":"v"}],"Events":[{"Count":1,"Message":"m"}]})";
  }
  many += R"(],"RequestId":"r"})";
  const std::string bodies[] = {
      kTwoNodes,
      many,
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"VirtualNodes":null})",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],"virtualnodes":[{"VirtualNodeId":"b"}]})",
      "null",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"},{"Status":1}]})",
      R"({"VirtualNodes":[{"VirtualNodeId":"a"}],)",
  };
  for (const std::string& body : bodies) {
    for (const char* format : {"", "wide", "json", "raw"}) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{700}, std::size_t{16384}}) {
        if (piece == 1 && body.size() > 10000) continue;
        SCOPED_TRACE(body.substr(0, 80) + " -o " + format + " in pieces of " + std::to_string(piece));
        std::ostringstream whole;
        const Status wholeStatus = printVirtualNodes(body, format, whole, kNow);
        ListingPrinter printer(format, kNow);
        for (std::size_t at = 0; at < body.size(); at += piece) printer.Feed(std::string_view(body).substr(at, piece));
        std::ostringstream out;
        const Status status = printer.Finish(out);
        ASSERT_EQ(status.has_value(), wholeStatus.has_value());
        if (!status) {
          EXPECT_EQ(status.error().Message(), wholeStatus.error().Message());
        }
        EXPECT_EQ(out.str(), whole.str());
      }
    }
  }
}

class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(PrintVirtualNodesTest, ReportsWriteErrors) {
  for (const char* format : {"", "wide", "json", "raw"}) {
    SCOPED_TRACE(format);
    RefusingBuffer buffer;
    std::ostream out(&buffer);
    const Status status = printVirtualNodes(kTwoNodes, format, out, kNow);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), "failed to write output");
  }
}

}  // namespace
}  // namespace kelp::cmd::list
