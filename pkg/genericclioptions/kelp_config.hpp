#pragma once

#include "pkg/api/taint.hpp"

#include <map>
#include <string>
#include <vector>

namespace kelp::genericclioptions {

// One named set of values of the configuration file; also the merged
// context that commands receive.
struct Context {
  std::string Name;
  std::string KelpName;
  std::string RegionId;
  std::string NetworkType;
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string VSwitchId;
  std::string SecurityGroupId;
  std::string ResourceGroupId;
  std::string KubeConfig;
  std::vector<api::Taint> Taints;
  std::vector<api::Tag> Tags;
  bool operator==(const Context&) const = default;
};

// The root of the configuration file.
struct Config {
  std::string Type;  // YAML key "kind"
  std::vector<Context> Contexts;
  std::string CurrentContext;
  // Not stored: each context under its name, the last of equal names winning.
  std::map<std::string, Context> ContextMap;
};

// Command-line values laid over the chosen context.
struct ConfigOverrides {
  genericclioptions::Context Context;
  std::string CurrentContext;
};

}  // namespace kelp::genericclioptions
