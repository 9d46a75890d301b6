#include "pkg/util/remove_on_signal.hpp"

#include "base/wide_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "KELP_REMOVE_ON_INTERRUPT_CHILD";

BOOL WINAPI Survive(DWORD /*event*/) { return TRUE; }

// Run as the child (this test binary started again): holds a guard for the
// file named in the environment and waits to be interrupted.
TEST(RemoveOnSignalTest, ChildHoldingAFile) {
  const char* path = std::getenv(kChildVariable);
  if (path == nullptr) GTEST_SKIP() << "runs only as the child of the test below";
  const RemoveOnSignal guard{std::string(path)};
  std::ofstream(path + std::string(".ready")) << "ready";
  ::Sleep(30000);
  FAIL() << "not interrupted";
}

TEST(RemoveOnSignalTest, CtrlBreakRemovesTheFileAndEndsTheProcess) {
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP();
  const fs::path dir =
      fs::temp_directory_path() / ("kelp-interrupt-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  const fs::path file = dir / "config.lock";
  std::ofstream(file) << "held";

  // Console control events go to the processes of one console; a test run
  // without one (from a pipe, under Wine headless) makes its own.
  ::AllocConsole();
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring commandLine =
      L"\"" + std::wstring(self) + L"\" --gtest_filter=RemoveOnSignalTest.ChildHoldingAFile";
  ::SetEnvironmentVariableW(ToWide(kChildVariable).c_str(), file.wstring().c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(ToWide(kChildVariable).c_str(), nullptr);
  ASSERT_TRUE(started);
  for (int i = 0; i < 200 && !fs::exists(file.string() + ".ready"); ++i) ::Sleep(50);
  ASSERT_TRUE(fs::exists(file.string() + ".ready"));
  ASSERT_TRUE(fs::exists(file));

  // Sent to every process of the console; this one takes it as handled.
  ::SetConsoleCtrlHandler(Survive, TRUE);
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    // Wine without a console of its own refuses to send the event
    // (ERROR_INVALID_ACCESS); only Windows itself can show the removal.
    const DWORD error = ::GetLastError();
    ::SetConsoleCtrlHandler(Survive, FALSE);
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    GTEST_SKIP() << "console control events cannot be sent here: error " << error;
  }
  ASSERT_EQ(::WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_FALSE(fs::exists(file));
  ::SetConsoleCtrlHandler(Survive, FALSE);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace kelp::util
