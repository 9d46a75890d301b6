#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace kelp::cmd::delete_ {

struct DeleteOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::vector<std::string> Args;
  std::string kelpId;
  bool force = false;

  // The first argument is the virtual node's id.
  Status Complete();
  Status Validate(genericclioptions::Factory& factory) const;
  // Unless forced, asks on the terminal first; anything but "y" or "yes"
  // ends the command quietly with success.
  Status Run(genericclioptions::Factory& factory) const;
};

// Reads one answer line: the first word after leading blanks counts, later
// words are ignored. True only for exactly "y" or "yes". Only the line's
// first kMaxAnswerLine bytes are read.
inline constexpr std::size_t kMaxAnswerLine = 4096;
bool Confirmed(std::istream& in);

CLI::App* NewDeleteCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::delete_
