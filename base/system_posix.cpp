/*
 * Answers each call straight from the matching POSIX function; the system name is instead fixed
 * when the program is compiled.
 */
#include "base/system.hpp"

#include <cstdlib>
#include <unistd.h>

namespace kelp {

void SetProcessEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void UnsetProcessEnv(const char* name) { ::unsetenv(name); }

std::tm LocalCalendarTime(std::time_t time) {
  std::tm out{};
  localtime_r(&time, &out);
  return out;
}

std::tm UtcCalendarTime(std::time_t time) {
  std::tm out{};
  gmtime_r(&time, &out);
  return out;
}

std::string HostName() {
  char buffer[256] = {0};
  // One byte less is offered, so the zeroed last byte still ends the text if a long name fills the
  // rest.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
    return {};
  }
  return buffer;
}

std::string_view OperatingSystemName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

}  // namespace kelp
