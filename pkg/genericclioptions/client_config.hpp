#pragma once

#include "base/error.hpp"
#include "pkg/genericclioptions/kelp_config.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace kelp::genericclioptions {

// Reads the configuration file.
class ClientConfigLoader {
 public:
  virtual ~ClientConfigLoader() = default;
  virtual Expected<Config> Load() = 0;
};

// Where the configuration file is read from: the --kelpconfig path, or the
// default file when it is empty. An explicit path that does not exist fails
// with the existence probe's error.
class ClientConfigLoadingRules final : public ClientConfigLoader {
 public:
  explicit ClientConfigLoadingRules(std::string explicitPath) : ExplicitPath(std::move(explicitPath)) {}
  Expected<Config> Load() override;

  std::string ExplicitPath;
};

// Gives the merged context. (The operation cannot share the class name in
// C++, hence MergedContext.)
class ClientConfig {
 public:
  virtual ~ClientConfig() = default;
  virtual Expected<Context> MergedContext() = 0;
};

// A loaded configuration and the command-line overrides: the merge itself.
class DirectClientConfig final : public ClientConfig {
 public:
  DirectClientConfig(Config config, ConfigOverrides overrides)
      : m_config(std::move(config)), m_overrides(std::move(overrides)) {}
  Expected<Context> MergedContext() override;

 private:
  Config m_config;
  ConfigOverrides m_overrides;
};

// Loads the file on first use (once it succeeds) and merges on every call.
class DeferredLoadingClientConfig final : public ClientConfig {
 public:
  DeferredLoadingClientConfig(std::unique_ptr<ClientConfigLoader> loader, ConfigOverrides overrides)
      : m_loader(std::move(loader)), m_overrides(std::move(overrides)) {}
  Expected<Context> MergedContext() override;

 private:
  std::unique_ptr<ClientConfigLoader> m_loader;
  ConfigOverrides m_overrides;
  std::unique_ptr<DirectClientConfig> m_clientConfig;
  std::mutex m_loadingLock;
};

// A thin wrapper that forwards to the configuration it holds.
class clientConfig final : public ClientConfig {
 public:
  explicit clientConfig(std::unique_ptr<ClientConfig> inner) : m_inner(std::move(inner)) {}
  Expected<Context> MergedContext() override { return m_inner->MergedContext(); }

 private:
  std::unique_ptr<ClientConfig> m_inner;
};

// Bounds of reading a configuration, far above anything a real file holds.
// Aliases let a few kilobytes repeat contexts, taints and tags millions of
// times over; every repetition is counted, and a file beyond a bound is
// refused ("yaml: PATH: line L, column C: more than ..."), so that reading
// takes bounded time and memory. Any configuration within them is written
// back as a file within them too. (The YAML parser has bounds of its own:
// util::YamlLimits.)
struct ConfigReadLimits {
  std::size_t Contexts = 10'000;
  std::size_t TaintsAndTags = 100'000;  // in all contexts together
  std::size_t TextBytes = 8u << 20;     // of all values together
  // Mappings looked into while resolving "<<" merge keys, all lookups together.
  std::size_t MergeSearches = 1'000'000;
};
inline constexpr ConfigReadLimits kConfigReadLimits{};

// Reads and parses a configuration file; an empty path means the default
// file. A file holding no YAML document gives an empty Config.
Expected<Config> LoadFromFile(const std::string& path);

// Parses configuration text; `origin` names the source in error messages.
Expected<Config> ParseConfig(std::string_view text, const std::string& origin);

// Lays the overrides over the named context (see DirectClientConfig).
Expected<Context> MergeContext(const Config& config, const ConfigOverrides& overrides);

}  // namespace kelp::genericclioptions
