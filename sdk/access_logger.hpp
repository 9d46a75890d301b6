#pragma once

#include "base/error.hpp"
#include "sdk/transport/http_transport.hpp"
#include "sdk/utils/mask.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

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

// What a line carries between its prefix and the message; bits for
// Logger::SetFlags.
enum LogFlags : unsigned {
  kLogDate = 1,       // the local date, 2009/01/23
  kLogTime = 2,       // the local time, 01:23:23
  kLogLongFile = 4,   // the logging call's file with its path, and line
  kLogShortFile = 8,  // the logging call's file name alone, and line; wins over kLogLongFile
};

// A line logger: each message is written as one line, "[LEVEL]", then what
// the flags ask for (by default the file name and line of the logging
// call), then the text.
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
  template <class... Args>
  [[noreturn]] void Fatalf(std::source_location where, fmt::format_string<Args...> format, Args&&... args) {
    Fatal(fmt::format(format, std::forward<Args>(args)...), where);
  }
  // Writes the message, then aborts the process (SIGABRT, a core dump where
  // those are enabled): for a state the program cannot go on from.
  [[noreturn]] void Panic(std::string_view message,
                          std::source_location where = std::source_location::current());
  template <class... Args>
  [[noreturn]] void Panicf(std::source_location where, fmt::format_string<Args...> format, Args&&... args) {
    Panic(fmt::format(format, std::forward<Args>(args)...), where);
  }

  unsigned Flags() const;
  void SetFlags(unsigned flags);
  std::string Prefix() const;
  void SetPrefix(std::string prefix);
  void SetOutput(std::ostream* out);

  std::string formatTemplate;
  bool isOpen = true;
  std::string lastLogMsg;

 private:
  mutable std::mutex m_mutex;
  unsigned m_flags = kLogShortFile;
  std::string m_prefix;
  std::ostream* m_out;
};

// The access-log fields of one call, filled attempt by attempt by the call
// pipeline. Recording an attempt or an answer also writes its lines to the
// debug channel. Values that may hold a secret are masked: the parameters and
// headers named in `sensitive` (which must outlive the call log), and, in
// the answer, the request's secrets wherever it echoes them.
class CallLog {
 public:
  // Every variable set to empty text.
  explicit CallLog(const utils::SensitiveParams& sensitive);

  // Empties every variable again, for the next attempt.
  void Reset();
  // The request of an attempt: host, method, uri, pid, version, hostname,
  // req_headers and target; `retry` is the attempt number.
  void RecordAttempt(const transport::HttpRequest& httpRequest, std::int64_t retry);
  // start_time: the local time now, just before sending.
  void RecordStart();
  void RecordCost(std::chrono::nanoseconds elapsed);
  // The answer of an attempt: code and res_headers.
  void RecordAnswer(const transport::HttpResponse& answer, const std::vector<std::string>& echoes);
  void RecordBody(std::string maskedBody);

  // Writes the access log for an attempt or at the end of the call: sets
  // error (when given), time, ts and channel, and with a logger renders its
  // template into lastLogMsg and writes it as one line while the logger is
  // open. The line carries the source location of the caller.
  void printLog(Logger* logger, const std::optional<Error>& error,
                std::source_location where = std::source_location::current());

  const std::map<std::string, std::string>& Fields() const { return m_fields; }

 private:
  const utils::SensitiveParams& m_sensitive;
  std::map<std::string, std::string> m_fields;
};

// Human-readable elapsed time: "850µs", "12.345ms", "1.5s".
std::string FormatCost(std::chrono::nanoseconds elapsed);

}  // namespace kelp::sdk
