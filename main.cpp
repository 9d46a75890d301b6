/*
 * Passes the command line on and exits with the status it returns.
 */
#include "pkg/cmd/cmd.hpp"

int main(int argc, char** argv) {
  return kelp::cmd::ExecuteDefault(argc, argv);
}
