#pragma once

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>

namespace kelp::sdk {

// The 17 access-log variables, in order.
inline constexpr std::string_view kLogVariables[] = {
    "{time}",   "{start_time}",  "{ts}",       "{channel}",     "{pid}",      "{host}",
    "{method}", "{uri}",         "{version}",  "{target}",      "{hostname}", "{code}",
    "{error}",  "{req_headers}", "{res_body}", "{res_headers}", "{cost}"};

inline constexpr std::string_view kDefaultLoggerTemplate =
    "{time} {channel}: \"{method} {uri} HTTP/{version}\" {code} {cost} {hostname}";

// The process-wide channel name of access-log lines ("CorvidCloud" unless a
// logger set another).
std::string LoggerChannel();
void SetLoggerChannel(std::string channel);

// Replaces every occurrence of each variable in the template by its value.
std::string RenderLogTemplate(std::string_view formatTemplate,
                              const std::map<std::string, std::string>& fields);

// A line logger: each message is written as one line, "[LEVEL]", then the
// source location of the logging call, then the text.
class Logger {
 public:
  Logger(std::string level, std::ostream* out, std::string formatTemplate);

  void Print(std::string_view message, std::source_location where = std::source_location::current());
  template <class... Args>
  void Printf(std::source_location where, fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...), where);
  }
  // Writes the message, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view message,
                          std::source_location where = std::source_location::current());

  std::string Prefix() const;
  void SetPrefix(std::string prefix);
  void SetOutput(std::ostream* out);

  std::string formatTemplate;
  bool isOpen = true;
  std::string lastLogMsg;

 private:
  mutable std::mutex m_mutex;
  std::string m_prefix;
  std::ostream* m_out;
};

// Human-readable elapsed time: "850µs", "12.345ms", "1.5s".
std::string FormatCost(std::chrono::nanoseconds elapsed);

}  // namespace kelp::sdk
