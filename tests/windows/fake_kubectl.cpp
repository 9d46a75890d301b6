// A fake kubectl for the end-to-end tests of the Windows build: the Windows
// counterpart of tests/e2e/fake_kubectl, which a Windows process cannot start.
//
// Tests copy it as "kubectl.exe" into a directory of their own together with
// fake_kubectl.json, which says where to log and how to answer:
//
//   {"log": "Z:\\path\\calls.jsonl",
//    "rules": [{"prefix": ["get", "secret"], "stdout": "...", "stderr": "...",
//               "exit": 1, "signal": "KILL", "bytes": 3000000}],
//    "default": {"stdout": "ok\n"}}
//
// Every call appends one JSON line to the log: the arguments, the exact
// environment block the process received, its working directory and what its
// standard input is ("NUL", "console", "pipe", "none" or a file's path). The
// first rule whose "prefix" (or exact "args") matches the arguments answers;
// "default" answers the rest. Windows has no signals: a rule with "signal"
// ends the process at once with TerminateProcess (exit code "exit", else 1),
// which is what killing a process looks like there.
//
// Output goes to the standard handles with WriteFile, past the C runtime's
// text mode, so every byte written is the byte the rule names.

#include <windows.h>

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring ToUtf16(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + JsonString(items[i]);
  }
  return out + "]";
}

std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) {
    args.push_back(ToUtf8(argv[i]));
  }
  LocalFree(argv);
  return args;
}

// The environment block as the process received it, one "NAME=value" each.
std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  LPWCH block = GetEnvironmentStringsW();
  for (LPWCH entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    entries.push_back(ToUtf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::string WorkingDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (size > buffer.size()) {
    buffer.resize(size);
    size = GetCurrentDirectoryW(size, buffer.data());
  }
  buffer.resize(size);
  return ToUtf8(buffer);
}

std::string StandardInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    return "none";
  }
  DWORD consoleMode = 0;
  if (GetConsoleMode(in, &consoleMode)) {
    return "console";
  }
  switch (GetFileType(in)) {
    case FILE_TYPE_CHAR: return "NUL";  // a character device that is no console
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: {
      std::wstring path(32768, L'\0');
      DWORD size = GetFinalPathNameByHandleW(in, path.data(), static_cast<DWORD>(path.size()), 0);
      path.resize(size < path.size() ? size : 0);
      return path.empty() ? "file" : ToUtf8(path);
    }
    default: return "unknown";
  }
}

std::wstring OwnDirectory() {
  std::wstring path(32768, L'\0');
  DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

[[noreturn]] void Fail(const std::string& message) {
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), "fake kubectl: " + message + "\n");
  ExitProcess(100);
}

std::vector<std::string> Strings(simdjson::dom::element list) {
  std::vector<std::string> out;
  simdjson::dom::array items;
  if (list.get(items) == simdjson::SUCCESS) {
    for (auto item : items) {
      std::string_view text;
      if (item.get(text) == simdjson::SUCCESS) {
        out.emplace_back(text);
      }
    }
  }
  return out;
}

bool Matches(simdjson::dom::element rule, const std::vector<std::string>& args) {
  simdjson::dom::element exact;
  if (rule["args"].get(exact) == simdjson::SUCCESS) {
    return Strings(exact) == args;
  }
  simdjson::dom::element prefixElement;
  std::vector<std::string> prefix;
  if (rule["prefix"].get(prefixElement) == simdjson::SUCCESS) {
    prefix = Strings(prefixElement);
  }
  if (prefix.size() > args.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != args[i]) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> Text(simdjson::dom::element answer, const char* key) {
  std::string_view text;
  if (answer[key].get(text) == simdjson::SUCCESS) {
    return text;
  }
  return std::nullopt;
}

std::optional<int64_t> Number(simdjson::dom::element answer, const char* key) {
  int64_t value = 0;
  if (answer[key].get(value) == simdjson::SUCCESS) {
    return value;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  std::wstring configPath = OwnDirectory() + L"\\fake_kubectl.json";
  HANDLE file = CreateFileW(configPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail("cannot open " + ToUtf8(configPath));
  }
  std::string configText;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    configText.append(buffer, got);
  }
  CloseHandle(file);

  simdjson::dom::parser parser;
  simdjson::dom::element config;
  if (parser.parse(configText).get(config) != simdjson::SUCCESS) {
    Fail("cannot parse " + ToUtf8(configPath));
  }

  std::vector<std::string> args = Arguments();
  std::string_view logPath;
  if (config["log"].get(logPath) != simdjson::SUCCESS) {
    Fail("no \"log\" in " + ToUtf8(configPath));
  }
  std::string line = "{\"args\": " + JsonList(args) + ", \"env\": " + JsonList(Environment()) +
                     ", \"cwd\": " + JsonString(WorkingDirectory()) + ", \"stdin\": " +
                     JsonString(StandardInput()) + "}\n";
  HANDLE log = CreateFileW(ToUtf16(logPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE || !WriteAll(log, line)) {
    Fail("cannot write the log " + std::string(logPath));
  }
  CloseHandle(log);

  simdjson::dom::element answer;
  bool found = false;
  simdjson::dom::array rules;
  if (config["rules"].get(rules) == simdjson::SUCCESS) {
    for (auto rule : rules) {
      if (Matches(rule, args)) {
        answer = rule;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    found = config["default"].get(answer) == simdjson::SUCCESS;
  }

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  int64_t exitCode = 0;
  if (found && answer.type() == simdjson::dom::element_type::OBJECT) {
    if (auto text = Text(answer, "stdout")) {
      WriteAll(out, *text);
    }
    if (auto bytes = Number(answer, "bytes"); bytes && *bytes > 0) {
      WriteAll(out, std::string(static_cast<size_t>(*bytes), 'x'));
    }
    if (auto text = Text(answer, "stderr")) {
      WriteAll(err, *text);
    }
    exitCode = Number(answer, "exit").value_or(0);
    if (Text(answer, "signal")) {
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode ? exitCode : 1));
    }
  }
  return static_cast<int>(exitCode);
}
