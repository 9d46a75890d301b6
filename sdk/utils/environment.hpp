#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Reads an environment variable through the library's replaceable lookup;
// an unset variable reads as empty text. Every environment read of the client
// library goes through here so that tests can pin the environment.
std::string GetEnv(std::string_view name);

// While alive, replaces the environment seen by GetEnv with exactly the given
// variables (all others read as unset). Not for concurrent use with calls.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::map<std::string, std::string> variables);
  ScopedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
      : ScopedEnvironment(std::map<std::string, std::string>(variables)) {}
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::function<std::optional<std::string>(std::string_view)> m_previous;
};

}  // namespace kelp::sdk::utils
