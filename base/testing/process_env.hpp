#pragma once

#include "base/system.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace kelp::testing {

// Sets a variable of the process's own environment, which libraries such
// as libcurl read themselves, or removes it when there is no value, and
// puts back what was there when it goes out of scope.
class ScopedProcessEnv {
 public:
  ScopedProcessEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      SetProcessEnv(name, *value);
    } else {
      UnsetProcessEnv(name);
    }
  }
  ~ScopedProcessEnv() {
    if (m_old) {
      SetProcessEnv(m_name, *m_old);
    } else {
      UnsetProcessEnv(m_name);
    }
  }
  ScopedProcessEnv(const ScopedProcessEnv&) = delete;
  ScopedProcessEnv& operator=(const ScopedProcessEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace kelp::testing
