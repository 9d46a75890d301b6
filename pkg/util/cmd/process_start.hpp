#pragma once

#include <string>
#include <vector>

namespace kelp::util::cmd {

// Sets up the process before a command runs. On Linux: SIGCHLD back to its
// default, so that kubectl can be waited for even when the parent ignored
// it, and broken pipes that fail writes instead of ending the program. On
// Windows: standard input, output and error in binary mode, so that every
// byte is written as on Linux (no "\r\n" for "\n"), and UTF-8 console
// output.
void PrepareProcess();

// The program's arguments after its name, in UTF-8. Linux hands them over
// as they are; Windows reads the UTF-16 command line, since `argv` holds them
// in the ANSI code page, which loses what it cannot represent.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kelp::util::cmd
