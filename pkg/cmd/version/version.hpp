#pragma once

#include "pkg/cmd/command.hpp"

namespace kelp::cmd::version {

struct VersionOptions {
  genericclioptions::IOStreams Streams;
};

// Prints the release, revision and build time. Reads no configuration.
CLI::App* NewVersionCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::version
