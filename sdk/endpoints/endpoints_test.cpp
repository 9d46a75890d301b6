/*
 * Checks how a host is chosen, from the naming rules through the order of sources to the resolver
 * chain and the data lookups. FakeLocation replaces the network and counts its calls, so the tests
 * can tell a cached answer from a fetched one. Environment variables and the clock are overridden
 * by scoped objects that must stay alive while the code under test runs. The caches and the
 * mapping table are shared by the whole process, so tests that reach them use product names of
 * their own.
 */
#include "sdk/endpoints/cache.hpp"
#include "sdk/endpoints/endpoint_data.hpp"
#include "sdk/endpoints/endpoint_rules.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/requests/common_request.hpp"
#include "sdk/utils/clock.hpp"
#include "sdk/utils/environment.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::endpoints {
namespace {

// The third case shows that the product is lower-cased while the region keeps its letters, and the
// last that an endpoint type other than "regional" works without a region.
TEST(EndpointRulesTest, HostsByRule) {
  struct Case {
    const char* name;
    std::string endpointType;
    std::string network;
    std::string region;
    std::string product;
    std::string want;
  };
  const Case cases[] = {
      {"regional vpc", "regional", "vpc", "r1", "tarn", "tarn-vpc.r1.example.test"},
      {"regional public", "regional", "public", "r1", "tarn", "tarn.r1.example.test"},
      {"regional empty network", "regional", "", "R1", "Tarn", "tarn.R1.example.test"},
      {"central", "central", "", "r1", "tarn", "tarn.example.test"},
      {"central vpc", "global", "vpc", "", "tarn", "tarn-vpc.example.test"},
  };
  // Replaces the built-in domain, so the expected hosts don't depend on how the program was built.
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointSettings settings;
    settings.EndpointType = c.endpointType;
    settings.Network = c.network;
    auto host = GetEndpointRules(settings, c.region, c.product);
    ASSERT_TRUE(host) << host.error().Message();
    EXPECT_EQ(*host, c.want);
  }
}

TEST(EndpointRulesTest, EmptyRegionAndBadDomainOverrides) {
  EndpointSettings settings;
  settings.EndpointType = "regional";
  {
    // Without an override the built-in domain is used. It is valid, so the first call gets past it
    // and fails on the empty region.
    utils::ScopedEnvironment env({});
    auto host = GetEndpointRules(settings, "", "tarn");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().Message(), "RegionId is empty, please set a valid RegionId.");
    EXPECT_EQ(GetEndpointRules(settings, "r1", "tarn").value(), "tarn.r1.corvidcloud.com");
  }
  {
    // An override may carry a port, which stays at the end of the finished host.
    utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "localhost:8443"}});
    EXPECT_EQ(GetEndpointRules(settings, "r1", "tarn").value(), "tarn.r1.localhost:8443");
  }
  // Each value breaks a different part of the host check: a slash, an at sign, a port that isn't
  // digits, a port of six digits where five are allowed, and an empty host before the colon.
  for (const char* bad : {"evil.example/x?", "user@host", "host:port", "host:123456", ":1"}) {
    SCOPED_TRACE(bad);
    utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", bad}});
    auto host = GetEndpointRules(settings, "r1", "tarn");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().Message(),
              "KELPCTL_SERVICE_DOMAIN must be a host name, optionally with \":port\"");
  }
}

// A stand-in for the client's ProcessCommonRequest that answers location
// requests and counts them.
struct FakeLocation {
  int calls = 0;
  int status = 200;
  std::string endpoint = "tarn.located.example";
  std::shared_ptr<requests::CommonRequest> last;

  // The returned function captures this object by pointer, so the FakeLocation must outlive it.
  // Status and endpoint are read at call time, which lets a test change the answer between two
  // calls.
  CommonApiFunc Api() {
    return
        [this](
            const std::shared_ptr<requests::CommonRequest>& request) -> Expected<responses::CommonResponse> {
          ++calls;
          last = request;
          auto answer = std::make_shared<transport::HttpResponse>();
          answer->StatusCode = status;
          // The keys are deliberately in unusual letter case, so a host is found only if the
          // decoder ignores case.
          answer->Body = R"({"requestid":"x","SUCCESS":true,"endpoints":{"endpoint":[{"ENDPOINT":")" +
                         endpoint + R"("}]}})";
          responses::CommonResponse response;
          EXPECT_TRUE(response.parseFromHttpResponse(answer));
          return response;
        };
  }
};

// The first rows fill in all sources, and each following row removes or disables the one that won
// before. The call count proves that the location service is asked only when the earlier sources
// give nothing.
TEST(SelectEndpointTest, SourcesInOrder) {
  struct Case {
    const char* name;
    std::string requestDomain;
    std::string clientDomain;
    bool mapped;
    std::optional<std::map<std::string, std::string>> endpointMap;
    std::string endpointType;
    std::string network;
    std::string product;
    std::string serviceCode;
    bool withQuery;
    std::string want;
    int wantLocationCalls;
  };
  const std::map<std::string, std::string> regionMap = {{"r1", "mapped-by-region.example"}};
  // The two rows that expect a location call use different products, "Sts" and "sel3". Their cache
  // keys differ, so neither can be answered from the host stored by the other.
  const Case cases[] = {
      {"request domain", "req.example", "client.example", true, regionMap, "regional", "", "sel1", "s", false,
       "req.example", 0},
      {"client domain", "", "client.example", true, regionMap, "regional", "", "sel1", "s", false,
       "client.example", 0},
      {"mapping table", "", "", true, regionMap, "regional", "", "sel1", "s", false, "table.example", 0},
      {"endpoint map, no network", "", "", false, regionMap, "regional", "", "sel2", "s", false,
       "mapped-by-region.example", 0},
      {"endpoint map, public", "", "", false, regionMap, "regional", "public", "sel2", "s", false,
       "mapped-by-region.example", 0},
      {"endpoint map ignored for vpc", "", "", false, regionMap, "regional", "vpc", "sel2", "s", false,
       "sel2-vpc.r1.example.test", 0},
      {"public without map", "", "", false, std::nullopt, "regional", "public", "sel2", "s", false,
       "sel2.r1.example.test", 0},
      {"Sts with a query skips rules", "", "", false, std::nullopt, "regional", "", "Sts", "sts", true,
       "tarn.located.example", 1},
      {"Sts without a query uses rules", "", "", false, std::nullopt, "regional", "", "Sts", "sts", false,
       "sts.r1.example.test", 0},
      {"no endpoint type: location", "", "", false, std::nullopt, "", "", "sel3", "sel3svc", false,
       "tarn.located.example", 1},
      {"no endpoint type, no code: built-in data", "", "", false, std::nullopt, "", "", "Tarn", "", false,
       "tarn.nw-east-1.corvidcloud.com", 0},
  };
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  // The entry stays in the process-wide table for every row. Upper case is used here and lower
  // case in the requests, which shows that the table ignores case.
  AddEndpointMapping("R1", "SEL1", "table.example");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointSettings settings;
    settings.Domain = c.clientDomain;
    settings.SetEndpointRules(c.endpointMap, c.endpointType, c.network);
    auto request = requests::NewCommonRequest();
    // Mapped rows must use "sel1", the product entered in the table above; the other rows use
    // names the table doesn't hold and so get past it.
    request->Product = c.mapped ? "sel1" : c.product;
    request->ServiceCode = c.serviceCode;
    request->SetDomain(c.requestDomain);
    if (c.withQuery) request->addQueryParam("Q", "1");
    request->TransToCvdRequest();
    FakeLocation location;
    // The built-in data knows this region; the region-less cases use the client's.
    const std::string clientRegion = c.want.find("nw-east-1") != std::string::npos ? "nw-east-1" : "r1";
    // The requests set no region of their own, so the client's region decides.
    auto status = SelectEndpoint(settings, clientRegion, *request, location.Api());
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(request->GetDomain(), c.want);
    EXPECT_EQ(location.calls, c.wantLocationCalls);
  }
}

// A region on the request beats the client's, and an error from the rules ends the selection
// instead of falling through to the resolvers.
TEST(SelectEndpointTest, RequestRegionWinsAndRulesErrorsStop) {
  EndpointSettings settings;
  settings.EndpointType = "regional";
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  auto request = requests::NewCommonRequest();
  request->Product = "tarn";
  request->Base().RegionId = "r2";
  request->TransToCvdRequest();
  // No location function is needed, because the rules give a host before the resolver chain is
  // reached.
  ASSERT_TRUE(SelectEndpoint(settings, "r1", *request, nullptr));
  EXPECT_EQ(request->GetDomain(), "tarn.r2.example.test");

  auto noRegion = requests::NewCommonRequest();
  noRegion->Product = "tarn";
  noRegion->TransToCvdRequest();
  auto status = SelectEndpoint(settings, "", *noRegion, nullptr);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "RegionId is empty, please set a valid RegionId.");
  // A failed selection leaves the request's domain untouched.
  EXPECT_EQ(noRegion->GetDomain(), "");
}

ResolveParam Param(const std::string& product, const std::string& region, const std::string& code,
                   CommonApiFunc api) {
  ResolveParam param;
  param.Product = product;
  param.RegionId = region;
  param.LocationProduct = code;
  param.CommonApi = std::move(api);
  return param;
}

// Follows one cache entry through its life: fetched, served from the cache up to the limit, then
// fetched again and replaced.
TEST(ResolverTest, LocationServiceRequestAndHourLongCache) {
  utils::ScopedEnvironment env({{"KELPCTL_LOCATION_HOST", "location.localhost:1234"}});
  std::int64_t now = 1'700'000'000;
  // The clock reads now by reference, so adding to the variable moves time forward for the code
  // under test.
  utils::ScopedClock clock([&now] { return utils::TimePoint(std::chrono::seconds(now)); });
  FakeLocation location;
  auto param = Param("CacheProduct", "Zone-1", "cachesvc", location.Api());

  auto host = Resolve(param);
  ASSERT_TRUE(host) << host.error().Message();
  EXPECT_EQ(*host, "tarn.located.example");
  ASSERT_EQ(location.calls, 1);
  const auto& asked = *location.last;
  // The override of the location host reaches the request together with its port.
  EXPECT_EQ(asked.GetDomain(), "location.localhost:1234");
  EXPECT_EQ(asked.GetMethod(), "GET");
  EXPECT_EQ(asked.GetScheme(), "HTTPS");
  EXPECT_EQ(asked.GetProduct(), "Location");
  EXPECT_EQ(asked.GetVersion(), "2015-06-12");
  EXPECT_EQ(asked.GetActionName(), "DescribeEndpoints");
  // Type falls back to "openAPI" because Param leaves LocationEndpointType empty.
  EXPECT_EQ(asked.Base().QueryParams,
            (requests::StringMap{{"Id", "Zone-1"}, {"ServiceCode", "cachesvc"}, {"Type", "openAPI"}}));

  // At an age of exactly 3600 seconds the entry is still fresh, since only a greater age counts as
  // expired. One second more forces the second call.
  now += 3600;
  EXPECT_EQ(Resolve(param).value(), "tarn.located.example");
  EXPECT_EQ(location.calls, 1) << "fresh for 3600 seconds";
  now += 1;
  location.endpoint = "tarn.relocated.example";
  EXPECT_EQ(Resolve(param).value(), "tarn.relocated.example");
  EXPECT_EQ(location.calls, 2);
  // The cache key keeps the product's letter case.
  EXPECT_TRUE(EndpointCache().Get("CacheProduct#Zone-1").has_value());
  // The second fetch stored a new time, so the entry's age is zero again.
  EXPECT_FALSE(CheckCacheIsExpire("CacheProduct#Zone-1"));
  // A key without a stored time counts as expired.
  EXPECT_TRUE(CheckCacheIsExpire("Nothing#Here"));
}

// Covers each way on from the location service: an answer without a host, no service code, and an
// error followed by resolvers that find nothing.
TEST(ResolverTest, FallsBackToBuiltInDataAndReportsTheLastError) {
  FakeLocation location;
  location.status = 500;
  // The location service answers 500: not supported, no error; built-in data next.
  EXPECT_EQ(Resolve(Param("tarn", "nw-west-1", "tarn", location.Api())).value(),
            "tarn.nw-west-1.corvidcloud.com");
  // With an empty service code the location step returns before it needs a function, so nullptr is
  // fine here. The region is unknown, which leaves the global host, found under the lower-cased
  // product.
  EXPECT_EQ(Resolve(Param("QUILL", "nowhere-1", "", nullptr)).value(), "quill.corvidcloud.com");

  CommonApiFunc failing =
      [](const std::shared_ptr<requests::CommonRequest>&) -> Expected<responses::CommonResponse> {
    return MakeError("connection refused");
  };
  // The built-in data gives no host for this product and reports no error, so the connection error
  // from the first resolver survives as the cause.
  auto none = Resolve(Param("caw", "nw-east-1", "caw", failing));
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().Message(),
      "[SDK.CanNotResolveEndpoint] Can not resolve endpoint(param = "
      "{\"Domain\":\"\",\"Product\":\"caw\",\"RegionId\":\"nw-east-1\",\"LocationProduct\":\"caw\","
      "\"LocationEndpointType\":\"\"}), please check your accessKey with secret, and read the user guide\n "
      "\ncaused by:\nconnection refused");

  // The location step is skipped, then both local lookups refuse the quote, and the error of the
  // last one becomes the cause.
  auto quoted = Resolve(Param("it's", "r1", "", nullptr));
  ASSERT_FALSE(quoted);
  EXPECT_NE(quoted.error().Message().find("caused by:\nSyntaxError"), std::string::npos)
      << quoted.error().Message();
}

// Product "a" appears twice to show that the lookups collect all matches instead of stopping at
// the first.
TEST(EndpointDataTest, QueriesOverTheData) {
  auto data = ParseEndpointData(R"({"products":[
      {"code":"a","regional_endpoints":[{"region":"x","endpoint":"a.x"},{"region":"x","endpoint":"a.x2"}],"global_endpoint":""},
      {"code":"a","regional_endpoints":null,"global_endpoint":"a.global"},
      {"code":"b","regional_endpoints":[],"global_endpoint":"b.global"}]})");
  ASSERT_TRUE(data) << data.error().Message();
  auto lists = QueryRegionalEndpoints(*data, "a");
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 1u) << "null arrays are left out";
  // Two entries for the same region both come back, in the order of the data.
  EXPECT_EQ(QueryRegionEndpoint(*lists, "x").value(), (std::vector<std::string>{"a.x", "a.x2"}));
  EXPECT_TRUE(QueryRegionEndpoint(*lists, "y").value().empty());
  // The empty host of the first "a" keeps its place in front of the second one's.
  EXPECT_EQ(QueryGlobalEndpoint(*data, "a").value(), (std::vector<std::string>{"", "a.global"}));
  EXPECT_FALSE(QueryGlobalEndpoint(*data, "a'b"));
  // An object in place of the products array is an error, not an empty list.
  EXPECT_FALSE(ParseEndpointData(R"({"products":{}})"));
  EXPECT_FALSE(getEndpointConfigData().empty()) << "the built-in data parses";
}

}  // namespace
}  // namespace kelp::sdk::endpoints
