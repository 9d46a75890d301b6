/*
 * Checks the system calls and the UTF-8/UTF-16 conversions on Windows. A variable set through
 * SetProcessEnv is read back twice, from the C runtime with getenv and from the system with
 * SystemEnv, since the two hold separate copies. SystemEnv itself goes through ToWide and
 * FromWide, so the environment test leans on the conversions too.
 */
#include "base/system.hpp"

#include "base/wide_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <windows.h>

namespace kelp {
namespace {

// What the system itself holds for a variable, as a child process gets it.
std::optional<std::string> SystemEnv(const char* name) {
  wchar_t buffer[256];
  const DWORD size = ::GetEnvironmentVariableW(ToWide(name).c_str(), buffer, 256);
  // An empty variable also gives size 0, so the error code is needed to tell a missing one.
  if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return FromWide(std::wstring_view(buffer, size));
}

TEST(SystemTest, EnvironmentChangesReachTheRuntimeAndTheSystem) {
  const char* name = "KELP_SYSTEM_TEST";
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"plain", "value"},
      {"non-ASCII", "C:\\Users\\J\xC3\xBCrgen"},
      {"replaced", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetProcessEnv(name, c.value);
    ASSERT_NE(std::getenv(name), nullptr);
    EXPECT_EQ(SystemEnv(name), c.value);
  }
  UnsetProcessEnv(name);
  EXPECT_EQ(std::getenv(name), nullptr);
  EXPECT_EQ(SystemEnv(name), std::nullopt);
}

TEST(SystemTest, CalendarTimeAndNames) {
  // 1970 has 365 days, so 366 days reach 2 January 1971; 3661 seconds are 1 h, 1 min and 1 s.
  const std::tm utc = UtcCalendarTime(86400 * 366 + 3661);  // 1971-01-02 01:01:01
  EXPECT_EQ(utc.tm_year, 71);
  EXPECT_EQ(utc.tm_mon, 0);
  EXPECT_EQ(utc.tm_mday, 2);
  EXPECT_EQ(utc.tm_hour, 1);
  EXPECT_EQ(utc.tm_min, 1);
  EXPECT_EQ(utc.tm_sec, 1);
  const std::tm local = LocalCalendarTime(86400 * 366 + 3661);
  EXPECT_EQ(local.tm_sec, 1);
  // A zone up to 12 hours behind UTC still shows 1 January 1971.
  EXPECT_EQ(local.tm_year, 71);

  EXPECT_EQ(OperatingSystemName(), "windows");
  EXPECT_FALSE(HostName().empty());
}

TEST(WideTextTest, RoundTripsAndReplacesBrokenBytes) {
  const struct {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII", "kelp", L"kelp"},
      {"two-byte", "J\xC3\xBCrgen", L"J\u00FCrgen"},
      {"outside the BMP", "\xF0\x9F\x90\x99", L"\U0001F419"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWide(c.utf8), c.utf16);
    EXPECT_EQ(FromWide(c.utf16), c.utf8);
  }
  // The literal is split because b is a hex digit and would otherwise be read as part of \xFF.
  EXPECT_EQ(ToWide("a\xFF"
                   "b"),
            L"a\uFFFDb");
}

}  // namespace
}  // namespace kelp
