/*
 * Puts the three standard streams into binary mode with UTF-8 console output, and turns the UTF-16
 * command line into UTF-8 arguments.
 */
#include "pkg/util/cmd/process_start.hpp"

#include "base/wide_text.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include <shellapi.h>

namespace kelp::util::cmd {

void PrepareProcess() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    return args;
  }
  // Element 0 is the program's name, so copying starts at 1; a lone name gives an empty list.
  for (int i = 1; i < count; ++i) {
    args.push_back(FromWide(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace kelp::util::cmd
