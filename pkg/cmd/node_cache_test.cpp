/*
 * Runs the node cache against real files under the test home and checks what a later read gives
 * back and what is left on disk. The cases write a region's file through the cache's own
 * functions, then alter modes, owners or contents with system calls, and read again. Contents are
 * compared as one flat string, so a wrong order fails as well as a wrong node. The tests share the
 * directory on disk, so the fixture clears it after each test, and loops that damage it also clear
 * it between cases.
 */
#include "pkg/cmd/node_cache.hpp"

#include "pkg/cmd/testing/run_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelp::cmd {
namespace {

// Joins the nodes in their order, so {"vnd-1","web"} and {"vnd-2",""} give "vnd-1=web;vnd-2=;". No
// nodes give "", which is also what a refused or missing cache reads as.
std::string Listed(const std::vector<CachedNode>& nodes) {
  std::string out;
  for (const CachedNode& node : nodes) out += node.Id + "=" + node.Name + ";";
  return out;
}

// Builds a listing answer from id and name pairs. The values go into the JSON unescaped, so they
// must hold no quotes, backslashes or control characters. An empty list gives "VirtualNodes":[], a
// listing that is present but has no nodes.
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
  // The mode is put back because a case leaves ~/.kelp open to all, and the cache refuses such a
  // directory, which would fail later tests. Only the cache directory is removed; ~/.kelp itself
  // stays.
  void TearDown() override {
    ::chmod(Kelp().c_str(), 0700);
    std::filesystem::remove_all(Kelp() / "cache");
  }

  static std::filesystem::path Kelp() { return testing::TestHome() / ".kelp"; }

  // Looks at the path itself and not at what a link points to. A path that cannot be examined
  // gives 0, which matches none of the expected modes.
  static mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  // The cache as read, or "hangs" when reading it does not end in time: a
  // reader that blocked would otherwise hang the whole test run.
  static std::string ReadWithin(std::string_view region) {
    // The thread shares ownership of the task, so the task outlives this function when the wait
    // times out. The region is copied into a string for the same reason: the caller's view may be
    // gone by then. A future from a packaged_task does not wait in its destructor, as one from
    // std::async would.
    auto reading = std::make_shared<std::packaged_task<std::string()>>(
        [region = std::string(region)] { return Listed(ReadNodeCache(region)); });
    std::future<std::string> result = reading->get_future();
    std::thread([reading] { (*reading)(); }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "hangs";
    return result.get();
  }
};

TEST_F(NodeCacheTest, MakesItsDirectoriesPrivateWhateverTheUmask) {
  // With ~/.kelp gone, the write has to make both directories, so both modes checked below are of
  // its making.
  std::filesystem::remove_all(Kelp());
  // A umask of 0 takes no bits away from the modes asked for. It is restored before the first
  // assertion, since a failing ASSERT_TRUE leaves the test at once.
  const mode_t saved = ::umask(0);
  const Status written = WriteNodeCache("r1", {{"vnd-1", "web"}});
  ::umask(saved);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(ModeOf(Kelp()), 0700u);
  EXPECT_EQ(ModeOf(Kelp() / "cache"), 0700u);
  EXPECT_EQ(ModeOf(NodeCachePath("r1")), 0600u);
}

TEST_F(NodeCacheTest, NoCacheInADirectoryOthersCanChange) {
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"~/.kelp writable by all", [] { ASSERT_EQ(::chmod(Kelp().c_str(), 0777), 0); }},
      {"cache directory of another user", [] { ASSERT_EQ(::chown((Kelp() / "cache").c_str(), 65534, 65534), 0); }},
      {"cache directory writable by group", [] { ASSERT_EQ(::chmod((Kelp() / "cache").c_str(), 0770), 0); }},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteNodeCache("r1", {{"vnd-1", "web"}}));
    c.spoil();
    EXPECT_EQ(Listed(ReadNodeCache("r1")), "");
    EXPECT_FALSE(WriteNodeCache("r1", {{"vnd-2", "db"}}));
    // Nothing is written there either, and the commands that refresh the
    // cache go on without it.
    RememberCreatedNode("r1", R"({"RequestId":"r","VirtualNodeId":"vnd-9"})", "new");
    ForgetNode("r1", "vnd-1");
    // Read with a plain stream, because ReadNodeCache refuses the spoiled directory and would show
    // nothing even if the file had changed.
    std::ifstream file(NodeCachePath("r1"));
    std::string content;
    for (std::string line; std::getline(file, line);) content += line + "\n";
    EXPECT_EQ(content, "vnd-1\tweb\n");
    // Clears the spoiled directory so that the next case's first write can make a private one.
    TearDown();
  }
}

TEST_F(NodeCacheTest, IgnoresAFileThatIsNotItsOwn) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a readable file",
       [](const std::string& path) {
         // The target is an ordinary file made by the same user, so it is the link that has to be
         // turned down.
         const std::string target = (testing::TestHome() / "planted").string();
         std::ofstream(target) << "vnd-evil\tx\n";
         ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       }},
      {"a file of another user",
       [](const std::string& path) {
         std::ofstream(path) << "vnd-evil\tx\n";
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       }},
      {"a file others can write",
       [](const std::string& path) {
         std::ofstream(path) << "vnd-evil\tx\n";
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
       }},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing an empty list makes the private directory and the file. Removing just the file then
    // leaves a directory that passes its checks, so the result depends on the planted file alone.
    ASSERT_TRUE(WriteNodeCache("r1", {}));
    const std::string path = NodeCachePath("r1");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    c.plant(path);
    // Opening a FIFO for reading normally blocks until a writer appears, hence the time limit;
    // "hangs" would fail the comparison.
    EXPECT_EQ(ReadWithin("r1"), "");
    TearDown();
  }
}

// A dot is accepted inside a region but not at its start, so "eu_1.a" gets a path while "../x" and
// ".hidden" get "".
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
  // The stream truncates the existing file and keeps its 0600 mode. Of the five lines, the empty
  // one and the one starting with a tab are skipped; "vnd-2" has no tab and gets an empty name,
  // and the last line counts although no line feed ends it.
  std::ofstream(NodeCachePath("r1")) << "vnd-1\tweb\n\n\tno-id\nvnd-2\nvnd-3\tdb";
  EXPECT_EQ(Listed(ReadNodeCache("r1")), "vnd-1=web;vnd-2=;vnd-3=db;");
}

// Each case starts by replacing the file, so none depends on the one before. The filtered listing
// shows the order kept by merging: "vnd-1" is renamed where it stands, after "vnd-old", and the
// unknown "vnd-2" goes to the end.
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
