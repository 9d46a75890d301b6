#pragma once

// What every command constructor receives. Command headers include this and
// declare `CLI::App* NewXxxCmd(CLI::App& parent, const CommandContext& ctx)`;
// the constructor adds the command to `parent` and returns it.

#include "pkg/genericclioptions/io_streams.hpp"

namespace CLI {
class App;
}

namespace kelp::genericclioptions {
class ConfigFlags;
class Factory;
}  // namespace kelp::genericclioptions

namespace kelp::cmd {

struct CommandContext {
  genericclioptions::Factory* Factory = nullptr;
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
};

}  // namespace kelp::cmd
