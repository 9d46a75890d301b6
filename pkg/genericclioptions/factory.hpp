#pragma once

#include "base/error.hpp"
#include "pkg/genericclioptions/builder.hpp"
#include "pkg/genericclioptions/kelp_config.hpp"

#include <memory>

namespace kelp::genericclioptions {

class ConfigFlags;

// The one handle through which commands reach the merged context.
class Factory {
 public:
  virtual ~Factory() = default;
  // A call builder whose client comes from the current context.
  virtual Builder NewBuilder() = 0;
  // A signed-in client on the "vpc" network.
  virtual Expected<std::unique_ptr<sdk::Client>> ToKelpClient() = 0;
  // The current context with the command-line options laid over it.
  virtual Expected<Context> ToKelpContext() = 0;
};

std::unique_ptr<Factory> NewFactory(ConfigFlags& clientGetter);

}  // namespace kelp::genericclioptions
