/*
 * Binds the global command line options to string fields and turns those fields into a client
 * configuration and, from that, a signed-in API client. Parsing has to finish before the first
 * request for a configuration: the values are copied when it is built, and in persistent mode that
 * first result is kept.
 */
#include "pkg/genericclioptions/config_flags.hpp"

#include "sdk/client.hpp"

#include <CLI/CLI.hpp>

namespace kelp::genericclioptions {

// Fields start present but empty, so by default AddFlags registers every option. A caller that
// wants to leave one out must reset the field before calling AddFlags.
ConfigFlags::ConfigFlags(bool usePersistentConfig)
    : KelpConfig(""),
      RegionId(""),
      AccessKeyId(""),
      AccessKeySecret(""),
      KelpName(""),
      SecurityGroupId(""),
      VswitchId(""),
      ResourceGroupId(""),
      KubeConfig(""),
      NetworkType(""),
      Context(""),
      m_usePersistentConfig(usePersistentConfig) {}

std::unique_ptr<ConfigFlags> NewConfigFlags(bool usePersistentConfig) {
  return std::make_unique<ConfigFlags>(usePersistentConfig);
}

void ConfigFlags::AddFlags(CLI::App& app) {
  // The parser keeps a reference to the string inside the optional. This object must therefore
  // outlive parsing, and a registered field must not be reset before then.
  const auto add = [&app](std::optional<std::string>& field, const char* name, const char* help) {
    if (field) {
      app.add_option(name, *field, help)->type_name("string");
    }
  };
  add(KelpConfig, "--kelpconfig", "Path to the kelpconfig file to use for CLI requests.");
  add(RegionId, "--region-id", "region id");
  add(AccessKeyId, "--access-key-id", "access id");
  add(AccessKeySecret, "--access-key-secret", "access key");
  add(KelpName, "--kelp-name", "kelp name");
  add(VswitchId, "--vswitch-id", "vswitch id, support multi vswitch id");
  add(SecurityGroupId, "--security-group-id", "security group id");
  add(ResourceGroupId, "--resource-group-id", "resource group id");
  add(Context, "--context", "kelp context name");
  add(KubeConfig, "--kubeconfig", "kubeconfig use to register");
  app.add_flag("--dry", Dry, "whether to dry run cmd");
  add(NetworkType, "--network-type", "network type, vpc or public");
}

// Absent and empty fields both arrive as empty strings, which the merge treats as "keep the file's
// value". The --context option goes to CurrentContext, where it selects a context and does not
// rename one.
std::shared_ptr<ClientConfig> ConfigFlags::BuildClientConfig() const {
  auto loadingRules = std::make_unique<ClientConfigLoadingRules>(Value(KelpConfig));
  ConfigOverrides overrides;
  overrides.Context.RegionId = Value(RegionId);
  overrides.Context.AccessKeyId = Value(AccessKeyId);
  overrides.Context.AccessKeySecret = Value(AccessKeySecret);
  overrides.Context.KelpName = Value(KelpName);
  overrides.Context.VSwitchId = Value(VswitchId);
  overrides.Context.SecurityGroupId = Value(SecurityGroupId);
  overrides.Context.ResourceGroupId = Value(ResourceGroupId);
  overrides.Context.KubeConfig = Value(KubeConfig);
  overrides.Context.NetworkType = Value(NetworkType);
  overrides.CurrentContext = Value(Context);
  return std::make_shared<clientConfig>(
      std::make_unique<DeferredLoadingClientConfig>(std::move(loadingRules), std::move(overrides)));
}

std::shared_ptr<ClientConfig> ConfigFlags::ToRawKelpConfigLoader() {
  if (!m_usePersistentConfig) {
    return BuildClientConfig();
  }
  // The lock spans both the check and the build, so concurrent first callers get the same object.
  std::lock_guard<std::mutex> guard(m_clientConfigLock);
  if (!m_clientConfig) {
    m_clientConfig = BuildClientConfig();
  }
  return m_clientConfig;
}

Expected<std::unique_ptr<sdk::Client>> ConfigFlags::ToKelpClient() {
  // The type is qualified because inside this class plain Context means the option field.
  KELP_TRY_ASSIGN(const genericclioptions::Context context, ToRawKelpConfigLoader()->MergedContext());
  auto client = std::make_unique<sdk::Client>();
  KELP_TRY(client->InitWithAccessKey(context.RegionId, context.AccessKeyId, context.AccessKeySecret));
  return client;
}

}  // namespace kelp::genericclioptions
