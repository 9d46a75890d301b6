#include "base/testing/temp_dir.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/genericclioptions/config_writer.hpp"
#include "pkg/util/yaml_document.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelp::genericclioptions {
namespace {

namespace fs = std::filesystem;

// The documents of one folder of the public YAML test suite, in name order;
// none when the suite is not there.
std::vector<fs::path> SuiteDocuments(const char* folder) {
  std::vector<fs::path> documents;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(KELP_YAML_TEST_SUITE) / folder, error)) {
    if (entry.path().extension() == ".yaml") documents.push_back(entry.path());
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

#define KELP_SKIP_WITHOUT_SUITE(documents)                                                           \
  if ((documents).empty()) GTEST_SKIP() << "the YAML test suite is not at " << KELP_YAML_TEST_SUITE; \
  static_assert(true)

// Every document the suite marks as an error is refused as a configuration,
// with the place the parser found the error.
TEST(YamlTestSuiteTest, InvalidDocumentsAreRefused) {
  const std::vector<fs::path> documents = SuiteDocuments("invalid");
  KELP_SKIP_WITHOUT_SUITE(documents);
  for (const fs::path& document : documents) {
    SCOPED_TRACE(document.filename().string());
    const std::string origin = document.filename().string();
    const auto config = ParseConfig(kelp::testing::ReadFile(document), origin);
    ASSERT_FALSE(config) << "accepted";
    const std::regex form("yaml: " + origin + R"(: line [1-9][0-9]*, column [1-9][0-9]*: .+)");
    EXPECT_TRUE(std::regex_match(config.error().Message(), form)) << config.error().Message();
  }
}

// The valid documents are all YAML, so none fails to parse; as a
// configuration each one either reads, or is refused only because a value
// has a shape no configuration has (a list where a text belongs, say).
TEST(YamlTestSuiteTest, ValidDocumentsParse) {
  const std::vector<fs::path> documents = SuiteDocuments("valid");
  KELP_SKIP_WITHOUT_SUITE(documents);
  const std::regex shapeError(R"(yaml: [^:]+: line [1-9][0-9]*, column [1-9][0-9]*: cannot read .+)");
  int read = 0;
  for (const fs::path& document : documents) {
    SCOPED_TRACE(document.filename().string());
    const std::string text = kelp::testing::ReadFile(document);
    const auto parsed = util::ParseYaml(text);
    EXPECT_TRUE(parsed) << parsed.error().Message();
    const auto config = ParseConfig(text, document.filename().string());
    if (config) {
      ++read;
      // What reads is written back and reads the same.
      const auto back = ParseConfig(EncodeConfig(*config, 4), "written back");
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(back->Contexts, config->Contexts);
    } else {
      EXPECT_TRUE(std::regex_match(config.error().Message(), shapeError)) << config.error().Message();
    }
  }
  EXPECT_GT(read, 0) << "some valid documents are mappings whose keys no configuration knows";
}

// The peak memory, in KiB, of running `work` in a child process.
long PeakKilobytesOf(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

std::string Repeated(std::string_view item, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", item);
  return out;
}

// Files of a few kilobytes whose aliases stand for millions of records are
// refused quickly and in little memory, instead of being expanded.
TEST(ConfigReadLimitsTest, AliasBombsAreRefused) {
  std::string mergedMappings;
  for (int i = 0; i < 1000; ++i) mergedMappings += fmt::format("m{}: &m{} {{unrelated: {}}}\n", i, i, i);
  std::string mergeList = "all: &all [";
  for (int i = 0; i < 1000; ++i) mergeList += fmt::format("{}*m{}", i == 0 ? "" : ", ", i);
  mergeList += "]\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the end of the error
  };
  const Case cases[] = {
      {"contexts and taints",
       "x: &x {key: k, value: v, effect: NoSchedule}\nt: &t [" + Repeated("*x", 3000) +
           "]\nc: &c {name: a, access-key-secret: s, taints: *t, tags: *t}\ncontexts: [" +
           Repeated("*c", 3000) + "]\n",
       "more than 100000 taints and tags (each use of an alias counted)"},
      {"contexts", "c: &c {name: a}\ncontexts: [" + Repeated("*c", 20000) + "]\n",
       "more than 10000 contexts (each use of an alias counted)"},
      {"a long value in many contexts",
       "v: &v " + std::string(1 << 20, 'x') + "\ncontexts: [" + Repeated("{region-id: *v}", 10) + "]\n",
       "more than 8388608 bytes of values (each use of an alias counted)"},
      {"a context with a long value many times",
       "c: &c {region-id: " + std::string(1 << 20, 'x') + "}\ncontexts: [" + Repeated("*c", 10) + "]\n",
       "more than 8388608 bytes of values (each use of an alias counted)"},
      {"merges of many mappings",
       mergedMappings + mergeList + "contexts: [" + Repeated("{<<: *all}", 100) + "]\n",
       "more than 1000000 searches of merged mappings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const auto config = ParseConfig(c.text, "bomb");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().Message().starts_with("yaml: bomb: line ")) << config.error().Message();
    EXPECT_TRUE(config.error().Message().ends_with(c.want)) << config.error().Message();
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    const long peak = PeakKilobytesOf([&] { (void)ParseConfig(c.text, "bomb"); });
    EXPECT_LT(peak, 512 * 1024) << "KiB";
  }
}

// The bounds hold exactly, and a configuration at them is written back as a
// file that reads again.
TEST(ConfigReadLimitsTest, ConfigurationsAtTheBoundsRead) {
  struct Case {
    const char* name;
    int contexts;
    int taintsEach;
    int tagsEach;
    bool reads;
  };
  const auto& limits = kConfigReadLimits;
  const int most = static_cast<int>(limits.Contexts);
  const int records = static_cast<int>(limits.TaintsAndTags);
  const Case cases[] = {
      {"most contexts", most, 0, 0, true},
      {"one context more", most + 1, 0, 0, false},
      {"most taints and tags", 10, records / 20, records / 20, true},
      {"one tag more", 10, records / 20, records / 20 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        fmt::format("t: &t [{}]\ng: &g [{}]\ncontexts:\n", Repeated("{key: k, effect: e}", c.taintsEach),
                    Repeated("{key: k, value: v}", c.tagsEach)) +
        [&] {
          std::string contexts;
          for (int i = 0; i < c.contexts; ++i) {
            contexts += fmt::format("- {{name: c{}, taints: *t, tags: *g}}\n", i);
          }
          return contexts;
        }();
    const auto config = ParseConfig(text, "bounds");
    if (!c.reads) {
      EXPECT_FALSE(config);
      continue;
    }
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_EQ(config->Contexts.size(), static_cast<std::size_t>(c.contexts));
    const auto back = ParseConfig(EncodeConfig(*config, 4), "written back");
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Contexts, config->Contexts);
  }
}

}  // namespace
}  // namespace kelp::genericclioptions
