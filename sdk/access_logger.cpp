/*
 * Collects the details of an HTTP call as named text fields and writes them as access-log lines.
 * CallLog keeps one field per template variable; its Record methods overwrite their own fields as
 * an attempt goes on, and printLog adds the closing ones, renders the logger's template and hands
 * the text to Logger::Print. Reset has to run between attempts, or fields that the next attempt
 * does not set keep their old values. Logger guards its prefix, flags and output with its own
 * mutex, while the channel name is shared by the whole process under a separate one.
 */
#include "sdk/access_logger.hpp"

#include "base/system.hpp"
#include "sdk/utils/debug.hpp"
#include "sdk/utils/json_text.hpp"
#include "sdk/utils/url.hpp"
#include "sdk/utils/utils.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>

namespace kelp::sdk {

namespace {

// Debug lines show it whole, and {version} takes the part after the slash.
constexpr std::string_view kProtocol = "HTTP/1.1";

struct ChannelSlot {
  std::mutex mutex;
  std::string channel = "CorvidCloud";
};

// The slot is built on first use, which the language makes thread-safe, so it is also ready for
// callers that run during static initialization.
ChannelSlot& Channel() {
  static ChannelSlot slot;
  return slot;
}

std::string Upper(std::string text) {
  // Taking the character as unsigned matters: toupper is undefined for negative values other than
  // EOF, which a signed char above 0x7F would give.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// What a line carries between its prefix and the message, as the flags ask.
std::string LineHead(unsigned flags, const std::source_location& where) {
  std::string head;
  if ((flags & (kLogDate | kLogTime)) != 0) {
    // The clock is read once for both parts, so a date and time on one line cannot fall on
    // different sides of midnight.
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalCalendarTime(now);
    char text[32];
    if ((flags & kLogDate) != 0 && std::strftime(text, sizeof text, "%Y/%m/%d ", &local) > 0) head += text;
    if ((flags & kLogTime) != 0 && std::strftime(text, sizeof text, "%H:%M:%S ", &local) > 0) head += text;
  }
  if ((flags & (kLogShortFile | kLogLongFile)) != 0) {
    // The short flag is tested first, which is what lets it win when both are set.
    const std::string file = (flags & kLogShortFile) != 0
                                 ? std::filesystem::path(where.file_name()).filename().string()
                                 : std::string(where.file_name());
    head += fmt::format("{}:{}: ", file, where.line());
  }
  return head;
}

}  // namespace

std::string LoggerChannel() {
  std::lock_guard lock(Channel().mutex);
  // The copy is made before the lock is released, so a concurrent SetLoggerChannel cannot change
  // it midway.
  return Channel().channel;
}

void SetLoggerChannel(std::string channel) {
  std::lock_guard lock(Channel().mutex);
  Channel().channel = std::move(channel);
}

std::string RenderLogTemplate(std::string_view formatTemplate,
                              const std::map<std::string, std::string>& fields) {
  // One walk over the template: a value that holds a variable's name (an
  // error quoting "{res_body}", say) is written as it is, not expanded.
  std::string out;
  out.reserve(formatTemplate.size());
  for (std::size_t at = 0; at < formatTemplate.size();) {
    const std::string_view rest = formatTemplate.substr(at);
    const auto* name =
        std::ranges::find_if(kLogVariables, [&](std::string_view v) { return rest.starts_with(v); });
    // No variable starts here, so one character is copied and the walk moves on. Unknown names
    // thus stay as written: with {code} set to 200, "{code} {x}" becomes "200 {x}".
    if (name == std::end(kLogVariables)) {
      out.push_back(formatTemplate[at++]);
      continue;
    }
    // A known variable without a field is dropped from the output, since the position moves past
    // its name either way.
    if (const auto it = fields.find(std::string(*name)); it != fields.end()) out += it->second;
    at += name->size();
  }
  return out;
}

// An empty level means INFO and an empty template the default one; a level "warn" gives the prefix
// "[WARN]". The stream is only pointed to, so it must live as long as the logger may write to it.
Logger::Logger(std::string level, std::ostream* out, std::string formatTemplateText)
    : formatTemplate(formatTemplateText.empty() ? std::string(kDefaultLoggerTemplate)
                                                : std::move(formatTemplateText)),
      m_prefix("[" + (level.empty() ? std::string("INFO") : Upper(std::move(level))) + "]"),
      m_out(out) {}

void Logger::Print(std::string_view message, std::source_location where) {
  // Held until the line is written and flushed, so threads sharing this logger cannot mix their
  // lines.
  std::lock_guard lock(m_mutex);
  std::string line = m_prefix + LineHead(m_flags, where);
  line += message;
  // A message that already ends its line gets no second break. The empty check guards back(), as
  // an empty prefix, no flags and an empty message leave nothing in the line.
  if (line.empty() || line.back() != '\n') {
    line.push_back('\n');
  }
  if (m_out != nullptr) {
    m_out->write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushing each line matters to Panic, because abort does not promise to flush open streams.
    m_out->flush();
  }
}

void Logger::Fatal(std::string_view message, std::source_location where) {
  Print(message, where);
  // exit runs static destructors and atexit handlers, but not the destructors of local objects up
  // the stack.
  std::exit(1);
}

void Logger::Panic(std::string_view message, std::source_location where) {
  Print(message, where);
  std::abort();
}

unsigned Logger::Flags() const {
  std::lock_guard lock(m_mutex);
  return m_flags;
}

void Logger::SetFlags(unsigned flags) {
  std::lock_guard lock(m_mutex);
  m_flags = flags;
}

std::string Logger::Prefix() const {
  std::lock_guard lock(m_mutex);
  return m_prefix;
}

// Replaces the whole prefix, brackets included; nothing is added around the new text.
void Logger::SetPrefix(std::string prefix) {
  std::lock_guard lock(m_mutex);
  m_prefix = std::move(prefix);
}

// Waits for a Print in progress, so once this returns the logger no longer touches the former
// stream.
void Logger::SetOutput(std::ostream* out) {
  std::lock_guard lock(m_mutex);
  m_out = out;
}

CallLog::CallLog(const utils::SensitiveParams& sensitive) : m_sensitive(sensitive) { Reset(); }

void CallLog::Reset() {
  // Values are blanked rather than erased, so Fields() keeps an entry for each variable.
  for (std::string_view name : kLogVariables) {
    m_fields[std::string(name)] = "";
  }
}

void CallLog::RecordAttempt(const transport::HttpRequest& httpRequest, std::int64_t retry) {
  const std::string uri = utils::MaskSensitive(utils::UrlRequestUri(httpRequest.Url), m_sensitive);
  m_fields["{host}"] = utils::UrlHost(httpRequest.Url);
  m_fields["{method}"] = httpRequest.Method;
  m_fields["{uri}"] = uri;
  // Neither changes while the process runs.
  static const std::string pid = std::to_string(getpid());
  static const std::string hostName = HostName();
  m_fields["{pid}"] = pid;
  // Gives "1.1"; the default template writes "HTTP/" in front of it itself.
  m_fields["{version}"] = std::string(kProtocol.substr(kProtocol.find('/') + 1));
  m_fields["{hostname}"] = hostName;
  std::map<std::string, std::vector<std::string>> shownHeaders;
  for (const auto& [name, value] : httpRequest.Headers) {
    // A header named as sensitive is hidden whole, while other values are only searched for
    // sensitive parameters. The debug lines below print from this masked map, not from the
    // request.
    shownHeaders[name].push_back(m_sensitive.contains(name) ? std::string(utils::kMaskedValue)
                                                            : utils::MaskSensitive(value, m_sensitive));
  }
  m_fields["{req_headers}"] = utils::JsonObject(shownHeaders);
  m_fields["{target}"] = utils::MaskSensitive(utils::UrlTarget(httpRequest.Url), m_sensitive);

  if (utils::DebugEnabled()) {
    utils::Debug("> {} {} {}", httpRequest.Method, uri, kProtocol);
    utils::Debug("> Host: {}", utils::UrlHost(httpRequest.Url));
    for (const auto& [name, values] : shownHeaders) {
      std::string joined;
      for (const auto& value : values) joined += value;
      utils::Debug("> {}: {}", name, joined);
    }
    utils::Debug(">");
    utils::Debug(" Retry Times: {}.", retry);
  }
}

void CallLog::RecordStart() { m_fields["{start_time}"] = utils::FormatLocalTime(utils::Now()); }

void CallLog::RecordCost(std::chrono::nanoseconds elapsed) { m_fields["{cost}"] = FormatCost(elapsed); }

void CallLog::RecordAnswer(const transport::HttpResponse& answer, const std::vector<std::string>& echoes) {
  m_fields["{code}"] = std::to_string(answer.StatusCode);
  std::map<std::string, std::vector<std::string>> responseHeaders;
  for (const auto& [name, value] : answer.Headers) {
    // Repeated headers collect under one name in the order they came.
    responseHeaders[name].push_back(utils::MaskAnswerText(value, m_sensitive, echoes));
  }
  m_fields["{res_headers}"] = utils::JsonObject(responseHeaders);
  if (utils::DebugEnabled()) {
    utils::Debug("< {} {}", answer.Protocol, answer.Status());
    for (const auto& [name, values] : responseHeaders) {
      std::string joined;
      for (const auto& value : values) joined += value;
      utils::Debug("< {}: {}", name, joined);
    }
  }
}

// Stored as given: the caller must have masked the body already.
void CallLog::RecordBody(std::string maskedBody) { m_fields["{res_body}"] = std::move(maskedBody); }

void CallLog::printLog(Logger* logger, const std::optional<Error>& error, std::source_location where) {
  // Without an error the field keeps its value, which is empty after Reset.
  if (error) {
    m_fields["{error}"] = utils::MaskSensitive(error->Message(), m_sensitive);
  }
  m_fields["{time}"] = utils::FormatLocalTime(utils::Now());
  m_fields["{ts}"] = utils::GetTimeInFormatISO8601();
  m_fields["{channel}"] = LoggerChannel();
  // The fields above are set even without a logger, so Fields() is complete for the caller.
  if (logger == nullptr) {
    return;
  }
  // Rendered even while the logger is closed, so lastLogMsg still holds the latest text.
  logger->lastLogMsg = RenderLogTemplate(logger->formatTemplate, m_fields);
  if (logger->isOpen) {
    logger->Print(logger->lastLogMsg, where);
  }
}

// Picks the largest unit that the time reaches, so exactly 1000ns is already "1µs". Microseconds
// are cut to whole numbers, 1999ns giving "1µs", while milliseconds and seconds keep three
// decimals: 1500ms gives "1.500s".
std::string FormatCost(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  if (elapsed < microseconds(1)) {
    return fmt::format("{}ns", elapsed.count());
  }
  if (elapsed < milliseconds(1)) {
    return fmt::format("{}µs", duration_cast<microseconds>(elapsed).count());
  }
  if (elapsed < seconds(1)) {
    return fmt::format("{:.3f}ms", duration<double, std::milli>(elapsed).count());
  }
  return fmt::format("{:.3f}s", duration<double>(elapsed).count());
}

}  // namespace kelp::sdk
