#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kelp {

// Sets a variable of the process's own environment, which libraries such as
// libcurl and child processes read, replacing any value it had.
void SetProcessEnv(const char* name, const std::string& value);

// Removes a variable from the process's own environment.
void UnsetProcessEnv(const char* name);

// `time` broken down in the local time zone, and in UTC.
std::tm LocalCalendarTime(std::time_t time);
std::tm UtcCalendarTime(std::time_t time);

// The machine's host name, or empty text when the system gives none.
std::string HostName();

// The system the program was built for, as the user agent names it:
// "linux", "windows", "darwin" or "unknown".
std::string_view OperatingSystemName();

}  // namespace kelp
