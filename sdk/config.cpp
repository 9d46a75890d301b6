#include "sdk/config.hpp"

#include <charconv>
#include <functional>
#include <string_view>

namespace kelp::sdk {

namespace {

bool ParseFlag(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

std::int64_t ParseInt(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct DefaultTag {
  std::string_view Field;
  std::string_view Default;
  std::function<void(Config&, std::string_view)> Apply;
};

// The fields' default texts, in field order. Fields whose default is empty
// (UserAgent, the transports) or who have none (Timeout) keep zero values.
const std::vector<DefaultTag>& DefaultTags() {
  static const std::vector<DefaultTag> tags = {
      {"AutoRetry", "false", [](Config& c, std::string_view t) { c.AutoRetry = ParseFlag(t); }},
      {"MaxRetryTime", "3", [](Config& c, std::string_view t) { c.MaxRetryTime = ParseInt(t); }},
      {"UserAgent", "", [](Config& c, std::string_view t) { c.UserAgent = std::string(t); }},
      {"Debug", "false", [](Config& c, std::string_view t) { c.Debug = ParseFlag(t); }},
      {"HttpTransport", "", nullptr},
      {"Transport", "", nullptr},
      {"EnableAsync", "false", [](Config& c, std::string_view t) { c.EnableAsync = ParseFlag(t); }},
      {"MaxTaskQueueSize", "1000", [](Config& c, std::string_view t) { c.MaxTaskQueueSize = ParseInt(t); }},
      {"TaskPoolSize", "5", [](Config& c, std::string_view t) { c.TaskPoolSize = ParseInt(t); }},
      {"Scheme", "HTTP", [](Config& c, std::string_view t) { c.Scheme = std::string(t); }},
  };
  return tags;
}

}  // namespace

void InitStructWithDefaultTag(Config& config) {
  for (const DefaultTag& tag : DefaultTags()) {
    if (!tag.Default.empty() && tag.Apply) {
      tag.Apply(config, tag.Default);
    }
  }
}

std::shared_ptr<Config> NewConfig() {
  auto config = std::make_shared<Config>();
  InitStructWithDefaultTag(*config);
  return config;
}

}  // namespace kelp::sdk
