#include "sdk/endpoints/endpoint_data.hpp"
#include "sdk/endpoints/resolver.hpp"

#include <algorithm>
#include <cctype>

namespace kelp::sdk::endpoints {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

ResolveResult LocalRegionalResolver::TryResolve(const ResolveParam& param) const {
  const auto& data = getEndpointConfigData();
  auto lists = QueryRegionalEndpoints(data, Lower(param.Product));
  if (!lists) {
    return {"", false, lists.error()};
  }
  if (lists->empty()) {
    return {};
  }
  auto hosts = QueryRegionEndpoint(*lists, Lower(param.RegionId));
  if (!hosts) {
    return {"", false, hosts.error()};
  }
  if (!hosts->empty() && !hosts->front().empty()) {
    return {hosts->front(), true, std::nullopt};
  }
  return {};
}

ResolveResult LocalGlobalResolver::TryResolve(const ResolveParam& param) const {
  const auto& data = getEndpointConfigData();
  auto hosts = QueryGlobalEndpoint(data, Lower(param.Product));
  if (hosts && !hosts->empty() && !hosts->front().empty()) {
    return {hosts->front(), true, std::nullopt};
  }
  if (!hosts) {
    return {"", false, hosts.error()};
  }
  return {};
}

}  // namespace kelp::sdk::endpoints
