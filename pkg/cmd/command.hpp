#pragma once

// What every command constructor receives. Command headers include this and
// declare `CLI::App* NewXxxCmd(CLI::App& parent, const CommandContext& ctx)`;
// the constructor adds the command to `parent` and returns it.

#include "pkg/genericclioptions/io_streams.hpp"

#include <string>
#include <vector>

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

// Lets a leaf command take positional arguments (kept in `args`, or dropped
// when it is null) without listing them in help. Commands use the first one
// where they need it and ignore the rest. `usage` is what the usage line
// shows after the command's path ("ID [flags]"); by default "[flags]".
void AcceptArgs(CLI::App& command, std::vector<std::string>* args, const std::string& usage = "");

// Adds a subcommand with the given use name and short description, and its
// "-h, --help" flag.
CLI::App* AddCommand(CLI::App& parent, const std::string& use, const std::string& shortDescription);

}  // namespace kelp::cmd
