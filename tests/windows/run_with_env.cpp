// Starts a Windows program with an environment the tests choose, as env(1)
// does on Linux:
//
//   run_with_env.exe [-u NAME]... [NAME=VALUE]... -- PROGRAM [ARGUMENT]...
//
// Wine replaces HOME, PATH, USERPROFILE, HOMEDRIVE, HOMEPATH and TEMP of the
// Linux side with values of its own prefix before a Windows process sees
// them, so the end-to-end tests hand those through this program instead.
// The child inherits the standard handles; the exit code is the child's, and
// 125 when this program cannot start it (as env(1) answers).

#include <windows.h>

#include <string>
#include <string_view>

namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime of the
// child read it back unchanged.
std::wstring Quote(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

[[noreturn]] void Fail(const char* message) {
  DWORD written = 0;
  std::string_view text(message);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ExitProcess(125);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) {
    Fail("run_with_env: cannot read the command line\n");
  }
  int i = 1;
  for (; i < count; ++i) {
    std::wstring_view arg = argv[i];
    if (arg == L"--") {
      ++i;
      break;
    }
    if (arg == L"-u" && i + 1 < count) {
      SetEnvironmentVariableW(argv[++i], nullptr);
      continue;
    }
    size_t equals = arg.find(L'=');
    if (equals == 0 || equals == std::wstring_view::npos) {
      Fail("usage: run_with_env.exe [-u NAME]... [NAME=VALUE]... -- PROGRAM [ARGUMENT]...\n");
    }
    std::wstring name(arg.substr(0, equals));
    std::wstring value(arg.substr(equals + 1));
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  if (i >= count) {
    Fail("run_with_env: no program given\n");
  }
  std::wstring commandLine;
  for (int j = i; j < count; ++j) {
    commandLine += (j > i ? L" " : L"") + Quote(argv[j]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[i], commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &process)) {
    Fail("run_with_env: cannot start the program\n");
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 125;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  LocalFree(argv);
  return static_cast<int>(exitCode);
}
