#include "pkg/cmd/config/config.hpp"

#include "base/write_error.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/config_writer.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/templates/examples.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <memory>
#include <ostream>

namespace kelp::cmd::config {
namespace {

using genericclioptions::Config;
using genericclioptions::Context;

constexpr const char* kConfigExample =
    "\n\t# print default kelp config\n\tkelp config\n\n\t# print kelp config context\n\tkelp config context\n\n"
    "\t# switch kelp config context\n\tkelp config set-context context1\n";

// The starter configuration. The text after " #" in each value is a hint for
// the user (required, optional, ...), deliberately part of the value.
Config StarterConfig() {
  Context context;
  context.Name = "default #必填";
  context.KelpName = "default-kelp-name #选填，不建议填，自动生成保证唯一性";
  context.RegionId = "default-zz-lakeside #必填";
  context.NetworkType = "default-network-type #选填";
  context.AccessKeyId = "default-ak-id #必填";
  context.AccessKeySecret = "default-ak-secret #必填";
  context.VSwitchId = "default-vsw #必填，可填多个";
  context.SecurityGroupId = "default-sg #必填";
  context.ResourceGroupId = "default-rg #选填";
  // Both literals form one value. It is long enough for the encoder to fold it at a space, so it
  // takes two lines in the output.
  context.KubeConfig =
      "default-kube-path #必填，kelp 接入集群所需的 kubeconfig 文件路径，完成集群配置后生成，一般为这个路径 "
      "~/.kelp/kubeconfig";
  context.Taints = {{"default-taint-key #(选填)", "defualt-taint-value", "NoSchedule"}};
  context.Tags = {{"default-tag-key #(选填)", "default-tag-value"}};
  Config config;
  config.Type = "kelp";
  config.CurrentContext = "default";
  config.Contexts = {context};
  return config;
}

Status PrintConfig(const ConfigOptions& options) {
  KELP_TRY_ASSIGN(Config config, genericclioptions::LoadFromFile(genericclioptions::Value(options.ConfigFlags->KelpConfig)));
  for (Context& context : config.Contexts) {
    if (!context.AccessKeySecret.empty()) context.AccessKeySecret = kSecretMask;
  }
  std::ostream& out = *options.Streams.Out;
  out << genericclioptions::EncodeConfig(config, 2);
  out.flush();
  if (!out) return OutputWriteFailed("write config to output failed");
  return {};
}

Status SetContext(const std::string& name) {
  // Always the default file: --kelpconfig only chooses what is read.
  return genericclioptions::UpdateConfigFile(util::homedir::ConfigFile(), [&name](Config& config) -> Status {
    // The name is looked up before anything is assigned, and the error returned here leaves the
    // file as it was.
    if (config.ContextMap.find(name) == config.ContextMap.end()) {
      return MakeError(fmt::format("not found context {}", name));
    }
    config.CurrentContext = name;
    return {};
  });
}

}  // namespace

// The sizes are exact: "set-context" without a name and "default" with a further word are both
// refused.
Status ConfigOptions::Validate() const {
  const bool none = Args.empty();
  const bool starter = Args.size() == 1 && Args[0] == "default";
  const bool setContext = Args.size() == 2 && Args[0] == "set-context";
  if (none || starter || setContext) return {};
  return MakeError("not support args");
}

Status ConfigOptions::Run() const {
  if (Args.empty()) return PrintConfig(*this);
  if (Args[0] == "default") {
    *Streams.Out << genericclioptions::EncodeConfig(StarterConfig(), 4) << '\n';
    return {};
  }
  // Validate has left "set-context" with one name as the remaining form, so Args[1] exists.
  return SetContext(Args[1]);
}

CLI::App* NewConfigCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<ConfigOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  // The trailing space of the description is the command's own.
  CLI::App* cmd = AddCommand(parent, "config", "default print kelp config, support args set-context ");
  SetExample(*cmd, util::templates::Examples(kConfigExample));
  AcceptArgs(*cmd, &options->Args);
  cmd->callback([options] {
    // Run relies on CheckErr not returning when there is an error; otherwise a lone unknown word
    // would reach Args[1].
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::config
