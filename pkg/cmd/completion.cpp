#include "pkg/cmd/completion.hpp"

#include "pkg/assets/addon.hpp"
#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/cmd/node_cache.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/fomatter/shown_text.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/utf8.hpp"

#include <CLI/CLI.hpp>

#include <map>
#include <memory>

namespace kelp::cmd::completion {
namespace {

// The candidates come already matched against the word being completed, one
// per line, each possibly followed by a tab and its description, which bash
// does not show. They are taken as they are: compgen -W would expand "$(...)" in
// a context name, and an unquoted expansion would glob a "*". bash inserts
// a candidate into the line as it stands, so each is quoted for the shell
// first: a context name from a file that is not the user's own must not
// become a command substitution when the line is run. With no candidate,
// bash completes file names (-o default).
constexpr const char* kBashScript = R"SH(# bash completion for kelpctl
_kelpctl() {
    local i
    mapfile -t COMPREPLY < <(kelpctl __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
    for i in "${!COMPREPLY[@]}"; do
        printf -v "COMPREPLY[i]" %q "${COMPREPLY[i]%%$'\t'*}"
    done
}
complete -o default -F _kelpctl kelpctl
)SH";

// zsh quotes what compadd inserts itself, and shows each candidate's
// description beside it, aligned, as kubectl's script does. With no
// candidate it completes file names, as bash does. Installed as _kelpctl in
// $fpath, the file is the body of an autoloaded function: its first run
// defines the function and must then complete as well. Sourced into a shell
// that has not started the completion system (no compinit in .zshrc, or
// zsh -f), it starts it: compdef exists only then.
constexpr const char* kZshScript = R"SH(#compdef kelpctl
# zsh completion for kelpctl
_kelpctl() {
    local -a lines values shown options
    local line value width=0
    lines=("${(@f)$(kelpctl __complete "${(@)words[2,$CURRENT]}" 2>/dev/null)}")
    lines=(${lines:#})
    if (( ! ${#lines} )); then
        _files
        return
    fi
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        values+=("$value")
        (( ${#value} > width )) && width=${#value}
    done
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            shown+=("${(r:width:)value}  -- ${line#*$'\t'}")
            options=(-l)
        else
            shown+=("$value")
        fi
    done
    compadd "${options[@]}" -d shown -- "${values[@]}"
}
if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _kelpctl "$@"
else
    if (( ! $+functions[compdef] )); then
        autoload -Uz compinit && compinit
    fi
    compdef _kelpctl kelpctl
fi
)SH";

// fish quotes what it inserts itself and shows the description that follows
// a candidate's tab; with no candidate it completes paths.
constexpr const char* kFishScript = R"SH(# fish completion for kelpctl
function __kelpctl_complete
    set -l tokens (commandline -opc) (commandline -ct)
    set -l candidates (kelpctl __complete $tokens[2..-1] 2>/dev/null)
    if set -q candidates[1]
        printf '%s\n' $candidates
    else
        __fish_complete_path (commandline -ct)
    end
end
complete -c kelpctl -f -a '(__kelpctl_complete)'
)SH";

struct Script {
  std::string_view Shell;
  const char* Text;
};
// A shell added here also has to be added to the Shells list in Values and to the error texts in
// NewCompletionCmd, which are written out separately.
constexpr Script kScripts[] = {{"bash", kBashScript}, {"zsh", kZshScript}, {"fish", kFishScript}};

// Where candidate values come from.
enum class Source {
  ContextNames,
  DefaultContextNames,
  OutputFormats,
  RawFormat,
  ConfigForms,
  AddonNames,
  Shells,
  NetworkTypes,
  NodeIds,
};

// Values of flags: (command path, flag) -> source.
struct FlagValues {
  std::string_view Command;  // empty: any command
  std::string_view Flag;
  Source From;
};
constexpr FlagValues kFlagValues[] = {
    {"", "--context", Source::ContextNames},
    {"", "--network-type", Source::NetworkTypes},
    {"kelpctl list", "--output", Source::OutputFormats},
    {"kelpctl list", "-o", Source::OutputFormats},
    {"kelpctl describe", "--output", Source::RawFormat},
    {"kelpctl describe", "-o", Source::RawFormat},
};

// Positional arguments: (command path, how many came before) -> source.
struct ArgValues {
  std::string_view Command;
  std::size_t Position;
  Source From;
};
constexpr ArgValues kArgValues[] = {
    {"kelpctl config", 0, Source::ConfigForms},
    {"kelpctl config", 1, Source::DefaultContextNames},  // after "set-context"
    {"kelpctl addon enable", 0, Source::AddonNames},
    {"kelpctl addon disable", 0, Source::AddonNames},
    {"kelpctl completion", 0, Source::Shells},
    {"kelpctl describe", 0, Source::NodeIds},
    {"kelpctl update", 0, Source::NodeIds},
    {"kelpctl delete", 0, Source::NodeIds},
};

// What the words typed so far say about the configuration to read.
struct Typed {
  std::string Kelpconfig;
  std::string Context;
  std::string Region;
};

// Candidates and their descriptions ("" for none), ordered by value.
using Candidates = std::map<std::string, std::string>;

void AddValues(Candidates& out, const std::vector<std::string>& values) {
  for (const std::string& value : values) out.emplace(value, "");
}

void AddContextNames(Candidates& out, const std::string& path) {
  if (auto config = genericclioptions::LoadFromFile(path)) {
    for (const auto& [name, context] : config->ContextMap) {
      if (!name.empty()) out.emplace(name, "");
    }
  }
}

// The region the command would work in, as far as the words and the
// configuration file tell without the network: --region-id, else the
// region of the context named by --context or by the file.
std::string Region(const Typed& typed) {
  if (!typed.Region.empty()) return typed.Region;
  auto config = genericclioptions::LoadFromFile(typed.Kelpconfig);
  if (!config) return "";
  const std::string& name = typed.Context.empty() ? config->CurrentContext : typed.Context;
  const auto found = config->ContextMap.find(name);
  return found == config->ContextMap.end() ? "" : found->second.RegionId;
}

void AddValues(Candidates& out, Source from, const Typed& typed) {
  switch (from) {
    case Source::ContextNames: return AddContextNames(out, typed.Kelpconfig);
    case Source::DefaultContextNames: return AddContextNames(out, "");
    case Source::OutputFormats: return AddValues(out, {"json", "raw", "wide"});
    case Source::RawFormat: return AddValues(out, {"raw"});
    case Source::ConfigForms: return AddValues(out, {"default", "set-context"});
    case Source::AddonNames:
      for (const auto& [name, addon] : assets::Addons()) out.emplace(name, "");
      return;
    case Source::Shells: return AddValues(out, {"bash", "fish", "zsh"});
    case Source::NetworkTypes: return AddValues(out, {"public", "vpc"});
    case Source::NodeIds:
      // An id read back that starts with "-" would be taken as an option
      // once inserted ("--kubeconfig=..."): real node ids never do.
      for (CachedNode& node : ReadNodeCache(Region(typed))) {
        if (!node.Id.starts_with('-')) out.emplace(std::move(node.Id), std::move(node.Name));
      }
      return;
  }
}

void AddFlagNames(const CLI::App& command, Candidates& out) {
  for (const CLI::App* app : CommandAndParents(command)) {
    for (const CLI::Option* option : app->get_options()) {
      if (!option->nonpositional()) continue;
      // A closer command's flag of the same name shadows one further up.
      for (const auto& name : option->get_lnames()) out.emplace("--" + name, option->get_description());
    }
  }
}

void AddSubcommands(const CLI::App& command, Candidates& out) {
  for (const CLI::App* sub : VisibleSubcommands(command)) {
    std::string description = sub->get_description();
    while (!description.empty() && description.back() == ' ') description.pop_back();
    out.emplace(sub->get_name(), std::move(description));
  }
}

// compare clips its range to the text's length, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a text holds a character that could act on the terminal (a C0 or
// C1 control, DEL, a format character such as a bidirectional override, a
// line or paragraph separator) or is not UTF-8. A shell would insert such a
// candidate into the command line as it is: a context named "\n-f" would
// end the line and start another, one holding U+202E would show its text
// reversed.
bool HoldsControls(std::string_view text) {
  while (!text.empty()) {
    const util::DecodedRune rune = util::DecodeRune(text);
    if (!rune.Valid || util::fomatter::ActsOnTerminal(rune.Rune)) return true;
    text.remove_prefix(rune.Size);
  }
  return false;
}

// The words as typed, with "--flag", "=", "value" made one word again:
// bash splits words at "=" before handing them over. `splitCurrent` tells
// whether the word being completed was split that way, so that bash gets
// back only the part after the "=".
std::vector<std::string> JoinSigns(const std::vector<std::string>& words, bool& splitCurrent) {
  std::vector<std::string> joined;
  splitCurrent = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool afterFlag = !joined.empty() && joined.back().size() > 1 && joined.back()[0] == '-' &&
                           joined.back().find('=') == std::string::npos;
    if (words[i] == "=" && afterFlag) {
      joined.back() += "=";
      if (i + 1 < words.size()) joined.back() += words[++i];
      splitCurrent = i + 1 == words.size();
      continue;
    }
    joined.push_back(words[i]);
  }
  return joined;
}

// The configuration file a --kelpconfig value names; the shell has not
// expanded a "~" in the words it hands over yet.
std::string ConfigPath(const std::string& value) {
  if (!value.starts_with('~')) return value;
  auto expanded = util::homedir::Expand(value);
  return expanded ? *expanded : value;
}

// Keeps the value of an option that says which configuration applies.
void Remember(const CLI::Option* flag, const std::string& value, Typed& typed) {
  if (flag == nullptr) return;
  if (flag->check_name("--kelpconfig")) typed.Kelpconfig = ConfigPath(value);
  if (flag->check_name("--context")) typed.Context = value;
  if (flag->check_name("--region-id")) typed.Region = value;
}

}  // namespace

void Complete(const CLI::App& root, const std::vector<std::string>& typedWords, std::ostream& out) {
  bool splitCurrent = false;
  const std::vector<std::string> words = JoinSigns(typedWords, splitCurrent);
  std::string current = words.empty() ? std::string() : words.back();
  const CLI::App* command = &root;
  std::vector<std::string> positionals;
  Typed typed;
  // The next word is the value of an option; pendingFlag is that option, or
  // none when the option is unknown here: an unknown option is taken to
  // take a value, as the command line is read, so that its value is not
  // taken for a command word ("kelpctl -o wide list").
  bool valueNext = false;
  const CLI::Option* pendingFlag = nullptr;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (valueNext) {
      Remember(pendingFlag, word, typed);
      valueNext = false;
      pendingFlag = nullptr;
      continue;
    }
    if (word == "--") continue;  // ends the options; it takes no value
    if (word.size() > 1 && word[0] == '-') {
      const auto eq = word.find('=');
      const CLI::Option* flag = FindOption(*command, word.substr(0, eq));
      if (eq != std::string::npos) {
        Remember(flag, word.substr(eq + 1), typed);
      } else if (word[1] == '-' || word.size() == 2) {
        valueNext = flag == nullptr || TakesValue(*flag);
        pendingFlag = flag;
      }
      continue;
    }
    const CLI::App* sub = FindSubcommand(*command, word);
    if (positionals.empty() && sub != nullptr) {
      command = sub;
    } else {
      positionals.push_back(word);
    }
  }

  // The value of "--flag=value" being completed: candidates keep the
  // "--flag=" in front, except for bash, which replaces only the value.
  std::string shownPrefix;
  if (!valueNext && current.size() > 1 && current[0] == '-' && current.find('=') != std::string::npos) {
    const auto eq = current.find('=');
    pendingFlag = FindOption(*command, current.substr(0, eq));
    valueNext = true;
    if (!splitCurrent) shownPrefix = current.substr(0, eq + 1);
    current = current.substr(eq + 1);
  }

  Candidates candidates;
  const std::string path = CommandPath(*command);
  if (valueNext) {
    for (const FlagValues& entry : kFlagValues) {
      if (pendingFlag != nullptr && (entry.Command.empty() || entry.Command == path) &&
          pendingFlag->check_name(std::string(entry.Flag))) {
        AddValues(candidates, entry.From, typed);
      }
    }
  } else if (StartsWith(current, "-")) {
    AddFlagNames(*command, candidates);
  } else if (command->get_prefix_command()) {
    // The help command's words name a command: offer the commands below the
    // one named so far.
    const CLI::App* topic = &root;
    for (const std::string& word : positionals) {
      topic = FindSubcommand(*topic, word);
      if (topic == nullptr) break;
    }
    if (topic != nullptr) AddSubcommands(*topic, candidates);
  } else {
    if (positionals.empty()) AddSubcommands(*command, candidates);
    for (const ArgValues& entry : kArgValues) {
      if (entry.Command != path || entry.Position != positionals.size()) continue;
      if (entry.From == Source::DefaultContextNames && positionals.front() != "set-context") continue;
      AddValues(candidates, entry.From, typed);
    }
  }
  // One candidate per line, a tab before its description: neither may hold
  // a control character, which also keeps the tab and the line end apart.
  for (const auto& [value, description] : candidates) {
    if (!StartsWith(value, current) || HoldsControls(value)) continue;
    out << shownPrefix << value;
    if (!description.empty() && !HoldsControls(description)) out << '\t' << description;
    out << '\n';
  }
}

CLI::App* NewCompletionCmd(CLI::App& parent, const CommandContext& ctx) {
  struct CompletionOptions {
    genericclioptions::IOStreams Streams;
    std::vector<std::string> Args;
  };
  auto options = std::make_shared<CompletionOptions>(CompletionOptions{ctx.Streams, {}});
  CLI::App* cmd = AddCommand(parent, "completion", "print the shell completion script for bash, zsh or fish");
  SetExample(*cmd,
             "  # load completion into the current bash shell\n"
             "  source <(kelpctl completion bash)");
  AcceptArgs(*cmd, &options->Args, "SHELL");
  cmd->callback([options] {
    const std::string shell = options->Args.empty() ? std::string() : options->Args.front();
    for (const Script& script : kScripts) {
      if (script.Shell == shell) {
        *options->Streams.Out << script.Text;
        return;
      }
    }
    util::cmd::CheckErr(MakeError(shell.empty() ? "shell not specified, support bash, zsh, fish"
                                                : "not support shell " + shell + ", support bash, zsh, fish"));
  });
  return cmd;
}

}  // namespace kelp::cmd::completion
