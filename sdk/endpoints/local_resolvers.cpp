/*
 * Resolves hosts from the built-in endpoint data, by region or globally, without any network
 * access. Product and region are lower-cased before the lookup, since the lookups compare exactly.
 */
#include "sdk/endpoints/endpoint_data.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/utils/utils.hpp"

namespace kelp::sdk::endpoints {

ResolveResult LocalRegionalResolver::TryResolve(const ResolveParam& param) const {
  const auto& data = getEndpointConfigData();
  auto lists = QueryRegionalEndpoints(data, utils::ToLower(param.Product));
  if (!lists) {
    return {"", false, lists.error()};
  }
  if (lists->empty()) {
    return {};
  }
  auto hosts = QueryRegionEndpoint(*lists, utils::ToLower(param.RegionId));
  if (!hosts) {
    return {"", false, hosts.error()};
  }
  if (!hosts->empty() && !hosts->front().empty()) {
    return {hosts->front(), true, std::nullopt};
  }
  // An unknown region or an empty host is no error: the empty result lets the chain go on to the
  // global host.
  return {};
}

ResolveResult LocalGlobalResolver::TryResolve(const ResolveParam& param) const {
  const auto& data = getEndpointConfigData();
  auto hosts = QueryGlobalEndpoint(data, utils::ToLower(param.Product));
  if (hosts && !hosts->empty() && !hosts->front().empty()) {
    return {hosts->front(), true, std::nullopt};
  }
  if (!hosts) {
    return {"", false, hosts.error()};
  }
  return {};
}

}  // namespace kelp::sdk::endpoints
