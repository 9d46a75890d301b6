#include "pkg/cmd/command_tree.hpp"

#include <CLI/CLI.hpp>

namespace kelp::cmd {

std::vector<const CLI::App*> CommandAndParents(const CLI::App& command) {
  std::vector<const CLI::App*> chain;
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) chain.push_back(app);
  return chain;
}

const CLI::App* FindSubcommand(const CLI::App& command, std::string_view name) {
  const auto subs = command.get_subcommands([name](const CLI::App* s) { return s->get_name() == name; });
  return subs.empty() ? nullptr : subs.front();
}

std::vector<const CLI::App*> VisibleSubcommands(const CLI::App& command) {
  return command.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); });
}

const CLI::Option* FindOption(const CLI::App& command, const std::string& name) {
  for (const CLI::App* app : CommandAndParents(command)) {
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

bool TakesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

CLI::App* SelectedCommand(CLI::App* app) {
  while (true) {
    const auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

}  // namespace kelp::cmd
