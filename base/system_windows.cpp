#include "base/system.hpp"

#include "base/wide_text.hpp"

#include <cstdlib>

#include <windows.h>

namespace kelp {

// The C runtime keeps a copy of the environment beside the system's: getenv
// reads the copy, child processes and GetEnvironmentVariable the system's.
// Both are changed. The runtime removes a variable set to empty text; the
// system keeps it, empty.
void SetProcessEnv(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
  ::SetEnvironmentVariableW(ToWide(name).c_str(), ToWide(value).c_str());
}

void UnsetProcessEnv(const char* name) {
  ::_putenv_s(name, "");
  ::SetEnvironmentVariableW(ToWide(name).c_str(), nullptr);
}

// localtime_s and gmtime_s take their arguments the other way round from
// localtime_r and gmtime_r.
std::tm LocalCalendarTime(std::time_t time) {
  std::tm out{};
  ::localtime_s(&out, &time);
  return out;
}

std::tm UtcCalendarTime(std::time_t time) {
  std::tm out{};
  ::gmtime_s(&out, &time);
  return out;
}

// GetComputerNameExW needs no Winsock start-up, unlike gethostname.
std::string HostName() {
  wchar_t buffer[256] = {0};
  DWORD size = sizeof(buffer) / sizeof(buffer[0]);
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) {
    return {};
  }
  return FromWide(std::wstring_view(buffer, size));
}

std::string_view OperatingSystemName() { return "windows"; }

}  // namespace kelp
