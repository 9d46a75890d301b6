#pragma once

#include "pkg/genericclioptions/io_streams.hpp"

#include <memory>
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

// The root command together with what it owns: the ConfigFlags record and
// the factory shared by every command.
class KelpctlCommand {
 public:
  // Commands reach the configuration and the cloud through `factory` when
  // one is given (tests pass a fake one), otherwise through one made over
  // `flags`; a given factory must outlive the command.
  KelpctlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                 const genericclioptions::IOStreams& streams, genericclioptions::Factory* factory = nullptr);
  ~KelpctlCommand();
  KelpctlCommand(const KelpctlCommand&) = delete;
  KelpctlCommand& operator=(const KelpctlCommand&) = delete;

  CLI::App& App() { return *m_app; }

  // Parses the arguments (without the program name) and runs the chosen
  // command. Returns the exit code of a command-line error or of help; a
  // failing command ends through CheckErr instead.
  int Execute(const std::vector<std::string>& args);

 private:
  int ReportUsageError(const std::string& message);
  int ReportUnknownCommand(const CLI::App& selected, const std::string& word);
  int ReportExtras();
  // The first word the parser could not place, or "".
  std::string FirstExtra() const;

  std::unique_ptr<genericclioptions::ConfigFlags> m_flags;
  std::unique_ptr<genericclioptions::Factory> m_ownFactory;  // none when one was given
  genericclioptions::IOStreams m_streams;
  std::unique_ptr<CLI::App> m_app;
};

std::unique_ptr<KelpctlCommand> NewKelpCtlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                                                  const genericclioptions::IOStreams& streams);
std::unique_ptr<KelpctlCommand> NewDefaultKelpctlCommand();

// Program entry: builds the default command and executes it.
int ExecuteDefault(int argc, char** argv);

}  // namespace kelp::cmd
