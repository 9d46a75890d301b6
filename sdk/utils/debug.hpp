#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace kelp::sdk::utils {

// The client library's debug channel "sdk". It is on when the environment
// variable DEBUG, read once on first use and split at ",", holds the word
// "sdk" exactly. Lines go to standard output, each written whole.
bool DebugEnabled();

// Writes one line (a line feed is added) when the channel is on.
void DebugLine(std::string_view line);

template <class... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  if (DebugEnabled()) {
    DebugLine(fmt::format(format, std::forward<Args>(args)...));
  }
}

// While alive, turns the channel on and collects its lines instead of
// writing them to standard output.
class ScopedDebugCapture {
 public:
  ScopedDebugCapture();
  ~ScopedDebugCapture();
  ScopedDebugCapture(const ScopedDebugCapture&) = delete;
  ScopedDebugCapture& operator=(const ScopedDebugCapture&) = delete;

  std::string Text() const;
};

}  // namespace kelp::sdk::utils
