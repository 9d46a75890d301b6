#include "pkg/util/kubectl/child_process.hpp"

#include "base/quote.hpp"
#include "base/wide_text.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/kubectl/kubectl.hpp"
#include "pkg/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <thread>

#include <windows.h>

namespace kelp::util::kubectl {
namespace {

// An owned handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return m_handle; }
  HANDLE* Out() {
    Reset();
    return &m_handle;
  }
  void Reset() {
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle;
};

// The system's own words for a Windows error code.
std::string WindowsErrorText(std::string_view what, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = size > 0 ? FromWide(std::wstring_view(text, size)) : fmt::format("error {}", code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return fmt::format("{}: {}", what, message);
}

bool IsAbsolute(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' &&
             (path[2] == '\\' || path[2] == '/') ||
         path.starts_with("\\\\") || path.starts_with("//");
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The suffixes that make a file name a program, from PATHEXT.
std::vector<std::string> ProgramSuffixes() {
  const char* value = std::getenv("PATHEXT");
  const std::string_view list = value != nullptr && *value != '\0' ? value : ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> suffixes;
  for (const std::string_view suffix : Split(list, ';')) {
    if (!suffix.empty()) suffixes.push_back(Lower(suffix));
  }
  return suffixes;
}

// `name` itself when it already ends in a program suffix, else `name` with
// the first suffix under which a file exists.
std::optional<std::string> FindProgram(const std::string& name, const std::vector<std::string>& suffixes) {
  const std::string lower = Lower(name);
  for (const std::string& suffix : suffixes) {
    if (lower.ends_with(suffix) && IsFile(name)) return name;
  }
  for (const std::string& suffix : suffixes) {
    if (IsFile(name + suffix)) return name + suffix;
  }
  return std::nullopt;
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it
// back unchanged: backslashes count only before a double quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The environment block: the given entry and SystemRoot, sorted by name
// as Windows expects, each ended by a NUL, the block by another.
std::wstring EnvironmentBlock(const std::string& entry) {
  std::vector<std::wstring> entries{ToWide(entry)};
  wchar_t root[MAX_PATH];
  const DWORD size = ::GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  if (size > 0 && size < MAX_PATH) entries.push_back(L"SystemRoot=" + std::wstring(root, size));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Reads a pipe to its end.
void ReadAll(HANDLE pipe, std::string& into) {
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    into.append(buffer, read);
  }
}

// A pipe whose write end the child inherits and whose read end it does not.
bool MakePipe(Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(readEnd.Out(), writeEnd.Out(), &inherit, 0)) return false;
  return ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

std::string StartError(const std::string& path, DWORD code) {
  return WindowsErrorText("fork/exec " + path, code);
}

}  // namespace

// On Windows PATH is split at ";", and a program is found under its name
// with one of the PATHEXT suffixes (".EXE", ".CMD", ...). Relative
// directories are skipped as on Linux; names holding a separator are used
// as they are.
Expected<std::string> LookPath(std::string_view file, std::string_view pathList) {
  const std::string name(file);
  const std::vector<std::string> suffixes = ProgramSuffixes();
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (auto found = FindProgram(name, suffixes)) return *found;
    return MakeError(fmt::format("exec: {}: executable file not found", Quote(file)));
  }
  for (const std::string_view dir : Split(pathList, ';')) {
    if (!IsAbsolute(dir)) continue;
    std::string candidate(dir);
    if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back('\\');
    candidate += name;
    if (auto found = FindProgram(candidate, suffixes)) return *found;
  }
  return MakeError(fmt::format("exec: {}: executable file not found in %PATH%", Quote(file)));
}

// As on Linux, kubectl runs in the user's home, where it finds the files it
// would use with its home set, and relative entries of the KUBECONFIG list
// (";"-separated on Windows) are made absolute against the working
// directory. Without an absolute home it stays in the working directory.
Placement PlaceChild(const std::string& kubeconfig) {
  const std::string home = homedir::HomeDir();
  if (home.empty() || !IsAbsolute(home)) return {"", kubeconfig};

  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  std::string anchored;
  bool first = true;
  for (const std::string_view entry : Split(kubeconfig, ';')) {
    if (!first) anchored.push_back(';');
    first = false;
    if (!entry.empty() && !IsAbsolute(entry)) {
      if (error) return {"", kubeconfig};
      anchored += (cwd / std::filesystem::path(std::u8string(entry.begin(), entry.end()))).string();
      continue;
    }
    anchored += entry;
  }
  return {IsDirectory(home) ? home : "", std::move(anchored)};
}

ChildResult RunChild(const std::string& path, const std::vector<std::string>& args,
                     const std::string& directory, const std::string& environment, bool separate) {
  ChildResult result;
  Handle outRead;
  Handle outWrite;
  Handle errRead;
  Handle errWrite;
  if (!MakePipe(outRead, outWrite) || (separate && !MakePipe(errRead, errWrite))) {
    result.Failure = WindowsErrorText("pipe", ::GetLastError());
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            0, nullptr));
  if (null.Get() == INVALID_HANDLE_VALUE) {
    result.Failure = WindowsErrorText("open NUL", ::GetLastError());
    return result;
  }

  // The command line starts with the program's full path: for a batch
  // file (a kubectl.cmd wrapper) CreateProcessW starts cmd.exe, which finds
  // the file by the command line's first word, and the child has no PATH.
  std::wstring commandLine;
  AppendQuoted(commandLine, ToWide(path));
  for (const std::string& arg : args) {
    commandLine.push_back(L' ');
    AppendQuoted(commandLine, ToWide(arg));
  }
  std::wstring block = EnvironmentBlock(environment);
  const std::wstring widePath = ToWide(path);
  const std::wstring wideDirectory = ToWide(directory);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = separate ? errWrite.Get() : outWrite.Get();
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(widePath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                       directory.empty() ? nullptr : wideDirectory.c_str(), &startup, &process);
  const DWORD startError = ::GetLastError();
  outWrite.Reset();
  errWrite.Reset();
  null.Reset();
  if (!started) {
    result.Failure = StartError(path, startError);
    return result;
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);

  // Standard error is read on a thread of its own, so that a child filling
  // one pipe never waits for a reader busy with the other.
  std::thread errors;
  if (separate) errors = std::thread([&] { ReadAll(errRead.Get(), result.Errors); });
  ReadAll(outRead.Get(), result.Output);
  if (errors.joinable()) errors.join();

  ::WaitForSingleObject(processHandle.Get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(processHandle.Get(), &code)) {
    result.Failure = WindowsErrorText("wait", ::GetLastError());
  } else if (code != 0) {
    result.Failure = fmt::format("exit status {}", code);
  }
  return result;
}

}  // namespace kelp::util::kubectl
