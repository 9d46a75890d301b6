#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace kelp::cmd::docs {

// One manual page: its file name ("kelpctl-cluster-setup.1") and its roff
// source.
struct ManPage {
  std::string FileName;
  std::string Text;
};

// What the header line of every page carries.
struct ManHeader {
  std::string Date;     // "2027-01-04"
  std::string Version;  // "0.0.5-beta"
};

// The manual pages of section 1 for `root` and every command listed below
// it (not the help command, whose page would say what "--help" says): the
// synopsis, options and examples exactly as help shows them, the exit
// status, the environment and files the program uses, and links to the
// parent and child pages.
std::vector<ManPage> ManPages(const CLI::App& root, const ManHeader& header);

// Text made safe for roff: backslashes and minus signs escaped, and a line
// that would start with a control character guarded.
std::string RoffEscape(std::string_view text);

}  // namespace kelp::cmd::docs
