/*
 * Answers environment reads from a replaceable lookup kept in one process-wide slot; while the
 * slot is empty, the real process environment answers. A ScopedEnvironment swaps its own lookup in
 * and puts the earlier one back when destroyed, so nested ones must end in reverse order of
 * creation.
 */
#include "sdk/utils/environment.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace kelp::sdk::utils {

namespace {

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

struct LookupSlot {
  std::mutex mutex;
  Lookup lookup;
};

LookupSlot& Slot() {
  static LookupSlot slot;
  return slot;
}

std::optional<std::string> ProcessEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::string GetEnv(std::string_view name) {
  Lookup lookup;
  {
    // The lookup is copied under the lock and called after it, so one that itself calls GetEnv
    // does not deadlock; the copy shares ownership of the variable map.
    std::lock_guard lock(Slot().mutex);
    lookup = Slot().lookup;
  }
  auto value = lookup ? lookup(name) : ProcessEnvironment(name);
  return value.value_or(std::string());
}

ScopedEnvironment::ScopedEnvironment(std::map<std::string, std::string> variables) {
  auto vars = std::make_shared<const std::map<std::string, std::string>>(std::move(variables));
  std::lock_guard lock(Slot().mutex);
  m_previous = std::exchange(Slot().lookup, [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars->find(std::string(name));
    if (it == vars->end()) {
      return std::nullopt;
    }
    return it->second;
  });
}

ScopedEnvironment::~ScopedEnvironment() {
  std::lock_guard lock(Slot().mutex);
  Slot().lookup = std::move(m_previous);
}

}  // namespace kelp::sdk::utils
