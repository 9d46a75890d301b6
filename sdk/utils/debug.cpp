/*
 * Keeps one process-wide channel that decides whether debug text is produced and where it goes.
 * The environment list is read on the first DebugEnabled call, and later changes to DEBUG are not
 * seen. An active capture counts as enabled and takes the lines in place of standard output. One
 * mutex guards both the capture text and the writes.
 */
#include "sdk/utils/debug.hpp"

#include "base/quote.hpp"
#include "sdk/utils/environment.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

namespace kelp::sdk::utils {

namespace {

struct Channel {
  std::once_flag once;
  bool enabled = false;
  std::mutex mutex;
  std::optional<std::string> capture;
};

Channel& TheChannel() {
  static Channel channel;
  return channel;
}

// Whole entries must match: "a,sdk" compares "a", drops two characters and then matches "sdk",
// while "sdk2" does not match. Without a comma, substr takes the whole rest.
bool ListsSdk(std::string_view value) {
  while (true) {
    auto comma = value.find(',');
    if (value.substr(0, comma) == "sdk") {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool DebugEnabled() {
  Channel& channel = TheChannel();
  std::call_once(channel.once, [&channel] { channel.enabled = ListsSdk(GetEnv("DEBUG")); });
  std::lock_guard lock(channel.mutex);
  return channel.enabled || channel.capture.has_value();
}

void DebugLine(std::string_view line) {
  if (!DebugEnabled()) {
    return;
  }
  // A line can hold an answer's body or headers: their control characters
  // are escaped, so that they cannot drive the terminal.
  std::string whole = EscapeControlsKeepingLines(line);
  whole.push_back('\n');
  Channel& channel = TheChannel();
  // DebugEnabled has released this non-recursive mutex by now; holding it across that call would
  // deadlock.
  std::lock_guard lock(channel.mutex);
  if (channel.capture) {
    channel.capture->append(whole);
    return;
  }
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

ScopedDebugCapture::ScopedDebugCapture() {
  std::lock_guard lock(TheChannel().mutex);
  TheChannel().capture.emplace();
}

ScopedDebugCapture::~ScopedDebugCapture() {
  std::lock_guard lock(TheChannel().mutex);
  TheChannel().capture.reset();
}

std::string ScopedDebugCapture::Text() const {
  std::lock_guard lock(TheChannel().mutex);
  return TheChannel().capture.value_or(std::string());
}

}  // namespace kelp::sdk::utils
