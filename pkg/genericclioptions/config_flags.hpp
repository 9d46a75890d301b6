#pragma once

#include "base/error.hpp"
#include "pkg/genericclioptions/client_config.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kelp::sdk {
class Client;
}

namespace kelp::genericclioptions {

// The global option values of one process, filled by the command line
// parser, and the cached client configuration built from them. A field that
// is absent (nullopt) is neither registered as an option nor used.
class ConfigFlags {
 public:
  explicit ConfigFlags(bool usePersistentConfig);

  std::optional<std::string> KelpConfig;
  std::optional<std::string> RegionId;
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> KelpName;
  std::optional<std::string> SecurityGroupId;
  std::optional<std::string> VswitchId;
  std::optional<std::string> ResourceGroupId;
  std::optional<std::string> KubeConfig;
  std::optional<std::string> NetworkType;
  std::optional<std::string> Context;
  bool Dry = false;

  // Registers the options of the present fields on the root command, as
  // options every subcommand accepts.
  void AddFlags(CLI::App& app);

  // The client configuration built from the option values: built once and
  // cached when persistent, built anew on every call otherwise.
  std::shared_ptr<ClientConfig> ToRawKelpConfigLoader();

  // A cloud API client signed in with the merged context's region and access
  // key pair. Values are used as they are; an empty one fails later.
  Expected<std::unique_ptr<sdk::Client>> ToKelpClient();

 private:
  std::shared_ptr<ClientConfig> BuildClientConfig() const;

  bool m_usePersistentConfig;
  std::mutex m_clientConfigLock;
  std::shared_ptr<ClientConfig> m_clientConfig;
};

std::unique_ptr<ConfigFlags> NewConfigFlags(bool usePersistentConfig);

// Reads a value of ConfigFlags, treating an absent field as empty.
inline const std::string& Value(const std::optional<std::string>& field) {
  static const std::string empty;
  return field ? *field : empty;
}

}  // namespace kelp::genericclioptions
