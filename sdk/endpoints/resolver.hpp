#pragma once

#include "base/error.hpp"
#include "sdk/requests/common_request.hpp"
#include "sdk/responses/response.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelp::sdk::endpoints {

// Runs a generic request through the same client (its ProcessCommonRequest).
using CommonApiFunc =
    std::function<Expected<responses::CommonResponse>(const std::shared_ptr<requests::CommonRequest>&)>;

// The input of the resolver chain.
struct ResolveParam {
  std::string Domain;
  std::string Product;
  std::string RegionId;
  std::string LocationProduct;
  std::string LocationEndpointType;
  CommonApiFunc CommonApi;

  // Compact JSON of the five text members, in this order.
  std::string String() const;
};

// What a resolver answers: a host when Supported, and possibly an error
// (which the chain remembers as the last error).
struct ResolveResult {
  std::string Endpoint;
  bool Supported = false;
  std::optional<Error> Err;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::string GetName() const = 0;
  virtual ResolveResult TryResolve(const ResolveParam& param) const = 0;
};

// Asks the provider's location service (through param.CommonApi), caching
// hosts for an hour under "<product>#<region>".
class LocationResolver : public Resolver {
 public:
  std::string GetName() const override { return "location resolver"; }
  ResolveResult TryResolve(const ResolveParam& param) const override;
};

// Regional hosts of the built-in endpoint data.
class LocalRegionalResolver : public Resolver {
 public:
  std::string GetName() const override { return "local regional resolver"; }
  ResolveResult TryResolve(const ResolveParam& param) const override;
};

// Global hosts of the built-in endpoint data.
class LocalGlobalResolver : public Resolver {
 public:
  std::string GetName() const override { return "local global resolver"; }
  ResolveResult TryResolve(const ResolveParam& param) const override;
};

// Tries the location service, then the built-in regional and global hosts.
// When none yields a host: SDK.CanNotResolveEndpoint with the last
// resolver error as its cause.
Expected<std::string> Resolve(const ResolveParam& param);

// The host of the location service: KELPCTL_LOCATION_HOST when set, else
// the built-in setting; "host" or "host:port".
Expected<std::string> LocationHost();

// The service base domain: KELPCTL_SERVICE_DOMAIN when set, else the
// built-in setting; "domain" or "domain:port".
Expected<std::string> ServiceDomain();

}  // namespace kelp::sdk::endpoints
