/*
 * Runs the resolver chain and supplies the two configurable hosts. Resolve asks the resolvers in a
 * fixed order and returns the first supported result; an error from one doesn't stop the others.
 * The location host and the service domain come from the environment when set there, after a
 * strict check, and otherwise from values fixed by the build.
 */
#include "sdk/endpoints/resolver.hpp"

#include "sdk/errors/client_error.hpp"
#include "sdk/utils/debug.hpp"
#include "sdk/utils/environment.hpp"
#include "sdk/utils/json_text.hpp"

#include <fmt/format.h>

#include <mutex>

#ifndef KELP_SERVICE_DOMAIN
#error "KELP_SERVICE_DOMAIN must be defined by the build"
#endif
#ifndef KELP_LOCATION_HOST
#error "KELP_LOCATION_HOST must be defined by the build"
#endif

namespace kelp::sdk::endpoints {

namespace {

// The order is the priority: the location service, then the regional built-in hosts, then the
// global ones. The list is built once and shared by all calls.
const std::vector<std::unique_ptr<Resolver>>& Resolvers() {
  static std::once_flag once;
  static std::vector<std::unique_ptr<Resolver>> resolvers;
  std::call_once(once, [] {
    resolvers.push_back(std::make_unique<LocationResolver>());
    resolvers.push_back(std::make_unique<LocalRegionalResolver>());
    resolvers.push_back(std::make_unique<LocalGlobalResolver>());
  });
  return resolvers;
}

// A host name with an optional port: letters, digits, "-" and "." and then
// ":" and digits. Anything else in an override (a "/", "@" or "?") would
// change which server the signed requests go to.
bool IsHostAndPort(std::string_view text) {
  // Splitting at the last colon leaves earlier ones in the host part, where they are refused:
  // "a:b:1" fails on the host "a:b". Without a colon, substr takes the whole text.
  auto colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (host.empty()) {
    return false;
  }
  for (char c : host) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  if (colon != std::string_view::npos) {
    std::string_view port = text.substr(colon + 1);
    // A colon must be followed by one to five digits, so "host:" and "host:123456" are both
    // refused.
    if (port.empty() || port.size() > 5) {
      return false;
    }
    for (char c : port) {
      if (c < '0' || c > '9') {
        return false;
      }
    }
  }
  return true;
}

Expected<std::string> HostSetting(const char* variable, const char* builtIn) {
  std::string value = utils::GetEnv(variable);
  // An empty variable counts as unset. An invalid one is an error and doesn't fall back to the
  // built-in value, so a mistyped override is noticed.
  if (value.empty()) {
    return std::string(builtIn);
  }
  if (!IsHostAndPort(value)) {
    return MakeError(fmt::format("{} must be a host name, optionally with \":port\"", variable));
  }
  return value;
}

}  // namespace

Expected<std::string> LocationHost() { return HostSetting("KELPCTL_LOCATION_HOST", KELP_LOCATION_HOST); }

Expected<std::string> ServiceDomain() { return HostSetting("KELPCTL_SERVICE_DOMAIN", KELP_SERVICE_DOMAIN); }

std::string ResolveParam::String() const {
  return utils::JsonObject(std::vector<std::pair<std::string, std::string>>{
      {"Domain", Domain},
      {"Product", Product},
      {"RegionId", RegionId},
      {"LocationProduct", LocationProduct},
      {"LocationEndpointType", LocationEndpointType},
  });
}

Expected<std::string> Resolve(const ResolveParam& param) {
  std::optional<Error> lastError;
  for (const auto& resolver : Resolvers()) {
    ResolveResult result = resolver->TryResolve(param);
    // A later error replaces an earlier one, while a resolver that finds nothing and reports no
    // error leaves it in place.
    if (result.Err) {
      lastError = result.Err;
    }
    if (result.Supported) {
      utils::Debug("resolve endpoint with {}\n", param.String());
      utils::Debug("\t{} by resolver({})\n", result.Endpoint, resolver->GetName());
      return result.Endpoint;
    }
  }
  // The cause stays empty when no resolver reported an error, for example when the product is
  // simply unknown.
  return std::unexpected(errors::NewClientError(
      errors::kCanNotResolveEndpointErrorCode,
      fmt::format(
          "Can not resolve endpoint(param = {}), please check your accessKey with secret, and read the "
          "user guide\n {}",
          param.String(), ""),
      lastError));
}

}  // namespace kelp::sdk::endpoints
