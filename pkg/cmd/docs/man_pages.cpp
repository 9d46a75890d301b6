#include "pkg/cmd/docs/man_pages.hpp"

#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/help_entries.hpp"
#include "pkg/cmd/help_formatter.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <span>

namespace kelp::cmd::docs {
namespace {

struct Entry {
  std::string_view Name;
  std::string_view Text;
};

// What the program reads from its environment.
constexpr Entry kEnvironment[] = {
    {"HOME", "The home directory: where ~/.kelp lies and what a leading ~ in a path means. Where HOMEDRIVE and "
             "HOMEPATH or USERPROFILE are set as well, the first of them whose directory holds .kube/config is "
             "the home."},
    {"HTTPS_PROXY, https_proxy", "Forward proxy for the API calls, all of which are HTTPS, written as "
                                 "http://user:password@host:port."},
    {"NO_PROXY, no_proxy", "Comma-separated regular expressions; a host matched by one is reached directly."},
    {"SSL_CERT_FILE, SSL_CERT_DIR", "Trusted certificate authorities for the API; certificates are always "
                                    "verified."},
    {"DEBUG", "DEBUG=sdk prints each API request and answer on standard output, sensitive parameters masked."},
    {"KELPCTL_SERVICE_DOMAIN", "Base domain of the API hosts (tarn.REGION.DOMAIN, tarn-vpc.REGION.DOMAIN)."},
    {"KELPCTL_LOCATION_HOST", "Host of the endpoint location service."},
};

// The files the program reads and writes.
constexpr Entry kFiles[] = {
    {"~/.kelp/config", "The configuration file of named contexts, read by the virtual-node commands and "
                       "rewritten by config set-context; --kelpconfig names another one to read."},
    {"~/.kelp/config.lock", "Held while the configuration file is rewritten."},
    {"~/.kelp/deploy/", "The manifests cluster setup renders and applies, and cluster clean deletes through."},
    {"~/.kelp/deploy/kubeconfig", "The kubeconfig with which a virtual node joins the cluster, written by "
                                  "cluster setup."},
    {"~/.kelp/addon/NAME/", "The manifests of an add-on, rendered by addon enable and deleted through by "
                            "addon disable."},
    {"~/.kelp/cache/nodes-REGION", "The ids and names of the region's virtual nodes as list, create and delete "
                                    "last saw them, offered by shell completion."},
    {"~/.kube/config", "The cluster's kubeconfig that kubectl uses where --kubeconfig may be left out."},
};

constexpr std::string_view kRootDescription =
    "kelpctl attaches cloud-provided virtual nodes to a Kubernetes cluster. It manages the virtual nodes "
    "through the provider's signed HTTPS API (create, update, delete, list, describe), prepares a cluster for "
    "them (cluster setup, clean, validate) and enables its add-ons (addon) by rendering built-in manifests and "
    "running kubectl, and keeps a file of named contexts (config). Installed as kubectl-kelp on the search "
    "path, it also runs as the kubectl plugin \"kubectl kelp\".";

std::string PageName(const CLI::App& command) {
  std::string name = CommandPath(command);
  std::ranges::replace(name, ' ', '-');
  return name;
}

std::string Upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
  return text;
}

std::string Description(const CLI::App& command) {
  return command.get_parent() == nullptr ? std::string(kRootDescription) : Trimmed(command.get_description());
}

// The pages there are: every listed command but help.
void Collect(const CLI::App& command, std::vector<const CLI::App*>& out) {
  out.push_back(&command);
  for (const CLI::App* sub : VisibleSubcommands(command)) {
    if (sub->get_name() != "help") Collect(*sub, out);
  }
}

std::string Options(std::string_view title, const std::vector<FlagHelp>& flags) {
  if (flags.empty()) return "";
  std::string out = fmt::format(".SH {}\n", title);
  for (const FlagHelp& flag : flags) {
    std::string names = flag.Short.empty() ? "" : fmt::format("\\fB\\-{}\\fR, ", RoffEscape(flag.Short));
    names += fmt::format("\\fB\\-\\-{}\\fR", RoffEscape(flag.Long));
    if (flag.TakesValue) names += " \\fIstring\\fR";
    out += fmt::format(".TP\n{}\n{}\n", names, RoffEscape(flag.Usage));
  }
  return out;
}

std::string Entries(std::string_view title, std::span<const Entry> entries, std::string_view font) {
  std::string out = fmt::format(".SH {}\n", title);
  for (const Entry& entry : entries) {
    out += fmt::format(".TP\n.{} {}\n{}\n", font, RoffEscape(entry.Name), RoffEscape(entry.Text));
  }
  return out;
}

// Lines shown as they are, one per line, as help shows them.
std::string Verbatim(const std::string& text) {
  std::string out = ".PP\n.nf\n";
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += RoffEscape(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out + ".fi\n";
}

std::string SeeAlso(const CLI::App& command) {
  std::vector<std::string> links;
  if (command.get_parent() != nullptr) links.push_back(PageName(*command.get_parent()));
  for (const CLI::App* sub : VisibleSubcommands(command)) {
    if (sub->get_name() != "help") links.push_back(PageName(*sub));
  }
  links.push_back("kubectl");
  std::string out = ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    out += fmt::format(".BR {} (1){}\n", RoffEscape(links[i]), i + 1 < links.size() ? "," : "");
  }
  return out;
}

std::string Page(const CLI::App& command, const ManHeader& header) {
  const std::string name = PageName(command);
  std::string out = fmt::format(".TH \"{}\" \"1\" \"{}\" \"kelpctl {}\" \"kelpctl Manual\"\n",
                                RoffEscape(Upper(name)), header.Date, RoffEscape(header.Version));
  // Names and help texts stay whole words, as help prints them.
  out += ".nh\n.ad l\n";
  const std::string summary = command.get_parent() == nullptr ? "manage the virtual nodes of a Kubernetes cluster"
                                                              : Trimmed(command.get_description());
  out += fmt::format(".SH NAME\n{} \\- {}\n", RoffEscape(name), RoffEscape(summary));
  out += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : UsageLines(command)) out += RoffEscape(line) + "\n";
  out += ".fi\n";
  out += fmt::format(".SH DESCRIPTION\n{}\n", RoffEscape(Description(command)));
  const auto subs = VisibleSubcommands(command);
  if (!subs.empty()) {
    out += ".SH COMMANDS\n";
    for (const CLI::App* sub : subs) {
      out += fmt::format(".TP\n.B {}\n{}\n", RoffEscape(sub->get_name()), RoffEscape(Trimmed(sub->get_description())));
    }
  }
  const CommandFlags flags = FlagsOf(command);
  out += Options("OPTIONS", flags.Local);
  out += Options("OPTIONS INHERITED FROM PARENT COMMANDS", flags.Inherited);
  if (!command.get_footer().empty()) out += ".SH EXAMPLES\n" + Verbatim(command.get_footer());
  out += ".SH EXIT STATUS\n0 on success; 255 on any error, after a message on standard error; 141, without a "
         "message, when the reader of the standard output went away.\n";
  out += Entries("ENVIRONMENT", kEnvironment, "B");
  out += Entries("FILES", kFiles, "I");
  out += SeeAlso(command);
  return out;
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  // A line starting with "." or "'" would be a request; "\&" is an empty
  // character that keeps it text.
  for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    if (out[at] == '.' || out[at] == '\'') out.insert(at, "\\&");
    if (out.find('\n', at) == std::string::npos) break;
  }
  return out;
}

std::vector<ManPage> ManPages(const CLI::App& root, const ManHeader& header) {
  std::vector<const CLI::App*> commands;
  Collect(root, commands);
  std::vector<ManPage> pages;
  for (const CLI::App* command : commands) pages.push_back({PageName(*command) + ".1", Page(*command, header)});
  return pages;
}

}  // namespace kelp::cmd::docs
