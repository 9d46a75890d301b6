// Writes the manual pages of the command tree into a directory, one file
// per command. Run by the build, so that the pages are made from the same
// tree as the program's help.

#include "pkg/cmd/cmd.hpp"
#include "pkg/cmd/docs/man_pages.hpp"
#include "pkg/version/version.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelp_gen_man DIRECTORY\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  auto command = kelp::cmd::NewDefaultKelpctlCommand();
  const kelp::cmd::docs::ManHeader header{std::string(kelp::version::Date().substr(0, 10)),
                                          std::string(kelp::version::Version())};
  for (const auto& page : kelp::cmd::docs::ManPages(command->App(), header)) {
    std::ofstream out(directory / page.FileName, std::ios::binary | std::ios::trunc);
    out << page.Text;
    out.close();
    if (!out) {
      std::cerr << "cannot write " << (directory / page.FileName).string() << "\n";
      return 1;
    }
  }
  return 0;
}
