#pragma once

#include "base/error.hpp"
#include "pkg/cmd/addon/addon.hpp"

namespace kelp::cmd::addon {

struct DisableOptions : SingleAddonOptions {
  // Removes an installed add-on through the files its last enable wrote.
  Status Run() const;
};

CLI::App* NewDisableCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::addon
