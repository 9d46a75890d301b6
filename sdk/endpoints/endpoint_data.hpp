#pragma once

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::sdk::endpoints {

struct RegionEndpoint {
  std::string Region;
  std::string Endpoint;
};

// One product of the built-in endpoint data.
struct ProductEndpoints {
  std::string Code;
  std::optional<std::vector<RegionEndpoint>> RegionalEndpoints;  // nullopt: null in the data
  std::string GlobalEndpoint;
};

// The built-in endpoint data, parsed on first use, once per process. Data
// that does not parse ends the program ("init endpoint config data failed.").
const std::vector<ProductEndpoints>& getEndpointConfigData();

// Reads endpoint data of the built-in layout: {"products": [{"code",
// "regional_endpoints": [{"region", "endpoint"}] or null, "global_endpoint"}]}.
Expected<std::vector<ProductEndpoints>> ParseEndpointData(std::string_view json);

// The three lookups over the data, with the semantics of the expressions
//   products[?code=='<code>'].regional_endpoints
//   [0][?region=='<region>'].endpoint
//   products[?code=='<code>'].global_endpoint
// Values are put into the expression unescaped, so one holding a single
// quote makes it invalid: that is an error.
Expected<std::vector<std::vector<RegionEndpoint>>> QueryRegionalEndpoints(
    const std::vector<ProductEndpoints>& data, const std::string& code);
Expected<std::vector<std::string>> QueryRegionEndpoint(const std::vector<std::vector<RegionEndpoint>>& lists,
                                                       const std::string& region);
Expected<std::vector<std::string>> QueryGlobalEndpoint(const std::vector<ProductEndpoints>& data,
                                                       const std::string& code);

}  // namespace kelp::sdk::endpoints
