#include "pkg/cmd/node_cache.hpp"

#include "pkg/cmd/testing/run_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kelp::cmd {
namespace {

std::string Listed(const std::vector<CachedNode>& nodes) {
  std::string out;
  for (const CachedNode& node : nodes) out += node.Id + "=" + node.Name + ";";
  return out;
}

std::string Answer(const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::string out = R"({"RequestId":"r","VirtualNodes":[)";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    out += (i ? "," : "") + std::string(R"({"VirtualNodeId":")") + nodes[i].first + R"(","VirtualNodeName":")" +
           nodes[i].second + R"("})";
  }
  return out + "]}";
}

class NodeCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(testing::TestHome() / ".kelp" / "cache"); }
};

TEST_F(NodeCacheTest, OnlyPlainRegionsNameAFile) {
  const std::string dir = (testing::TestHome() / ".kelp" / "cache").string();
  const struct {
    const char* region;
    std::string path;
  } cases[] = {
      {"cn-lakeside", dir + "/nodes-cn-lakeside"},
      {"eu_1.a", dir + "/nodes-eu_1.a"},
      {"", ""},
      {"../x", ""},
      {"a/b", ""},
      {".hidden", ""},
      {"a\nb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    EXPECT_EQ(NodeCachePath(c.region), c.path);
  }
}

TEST_F(NodeCacheTest, WritesAPrivateFileAndReadsItBack) {
  ASSERT_TRUE(WriteNodeCache("r1", {{"vnd-1", "web"}, {"vnd-2", ""}, {"vnd-\n3", "x"}, {"vnd-4", "a\tb"}}));
  // Nodes that would break the lines are left out.
  EXPECT_EQ(Listed(ReadNodeCache("r1")), "vnd-1=web;vnd-2=;");
  struct stat file {};
  ASSERT_EQ(::stat(NodeCachePath("r1").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat dir {};
  ASSERT_EQ(::stat((testing::TestHome() / ".kelp" / "cache").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(Listed(ReadNodeCache("r2")), "");
}

TEST_F(NodeCacheTest, ReadSkipsLinesWithoutAnId) {
  ASSERT_TRUE(WriteNodeCache("r1", {}));
  std::ofstream(NodeCachePath("r1")) << "vnd-1\tweb\n\n\tno-id\nvnd-2\nvnd-3\tdb";
  EXPECT_EQ(Listed(ReadNodeCache("r1")), "vnd-1=web;vnd-2=;vnd-3=db;");
}

TEST_F(NodeCacheTest, CommandsRefreshTheCache) {
  const struct {
    const char* name;
    std::vector<CachedNode> before;
    std::function<void()> step;
    std::string after;
  } cases[] = {
      {"a full listing replaces",
       {{"vnd-old", "gone"}, {"vnd-1", "old name"}},
       [] { RememberListedNodes("r1", Answer({{"vnd-1", "web"}, {"vnd-2", "db"}}), true); },
       "vnd-1=web;vnd-2=db;"},
      {"a filtered listing adds and renames",
       {{"vnd-old", "kept"}, {"vnd-1", "old name"}},
       [] { RememberListedNodes("r1", Answer({{"vnd-1", "web"}, {"vnd-2", "db"}}), false); },
       "vnd-old=kept;vnd-1=web;vnd-2=db;"},
      {"an answer that does not decode changes nothing",
       {{"vnd-1", "web"}},
       [] { RememberListedNodes("r1", R"({"VirtualNodes":[{"VirtualNodeId":5}]})", true); },
       "vnd-1=web;"},
      {"an empty listing empties", {{"vnd-1", "web"}}, [] { RememberListedNodes("r1", Answer({}), true); }, ""},
      {"create adds", {{"vnd-1", "web"}},
       [] { RememberCreatedNode("r1", R"({"RequestId":"r","VirtualNodeId":"vnd-9"})", "new"); },
       "vnd-1=web;vnd-9=new;"},
      {"create without an id changes nothing", {{"vnd-1", "web"}},
       [] { RememberCreatedNode("r1", R"({"RequestId":"r"})", "new"); }, "vnd-1=web;"},
      {"delete takes out", {{"vnd-1", "web"}, {"vnd-2", "db"}}, [] { ForgetNode("r1", "vnd-1"); }, "vnd-2=db;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteNodeCache("r1", c.before));
    c.step();
    EXPECT_EQ(Listed(ReadNodeCache("r1")), c.after);
  }
}

}  // namespace
}  // namespace kelp::cmd
