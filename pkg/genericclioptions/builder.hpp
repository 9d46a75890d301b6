#pragma once

#include "base/error.hpp"
#include "pkg/api/taint.hpp"
#include "sdk/client.hpp"
#include "sdk/requests/common_request.hpp"
#include "sdk/responses/response.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelp::genericclioptions {

// The outcome of one cloud API call: an error or the service's answer.
class Result {
 public:
  explicit Result(Error err) : m_err(std::move(err)) {}
  explicit Result(sdk::responses::CommonResponse response) : m_response(std::move(response)) {}

  const std::optional<Error>& Err() const { return m_err; }
  const std::optional<sdk::responses::CommonResponse>& Response() const { return m_response; }

 private:
  std::optional<Error> m_err;
  std::optional<sdk::responses::CommonResponse> m_response;
};

using ClientFunc = std::function<Expected<std::unique_ptr<sdk::Client>>()>;

// Puts one virtual-node call together: the command fills named fields, Do
// turns every non-empty one into a query parameter and either prints the call
// (dry run) or sends it with a client made from the current context.
class Builder {
 public:
  explicit Builder(ClientFunc clientFunc);

  Builder& WithRequestMethod(const std::string& method);
  Builder& WithRequestScheme(const std::string& scheme);
  // Product "tarn", endpoint type "regional" and the region of the call.
  Builder& WithRequestCommon(const std::string& region);
  Builder& WithRequestVersion(const std::string& version);
  Builder& WithRequestAPIName(const std::string& apiName);
  Builder& WithName(const std::string& value);
  Builder& WithVirtualNodeId(const std::string& value);
  Builder& WithVirtualNodeIds(const std::string& value);
  Builder& WithStatus(const std::string& value);
  Builder& WithVswitchId(const std::string& value);
  Builder& WithSecurityGroupId(const std::string& value);
  Builder& WithClusterDomain(const std::string& value);
  Builder& WithClusterDNS(const std::string& value);
  Builder& WithCustomResources(const std::string& value);
  Builder& WithResourceGroupId(const std::string& value);
  Builder& WithKubeConfig(const std::string& value);
  Builder& WithTlsBootstrapEnabled(const std::string& value);
  Builder& WithTaints(std::vector<api::Taint> taints);
  Builder& WithTags(std::vector<api::Tag> tags);
  Builder& WithDry(bool dry);

  // Adds the parameters, then prints the call to standard output and returns
  // nothing (dry run), or sends it with the context's network type.
  std::optional<Result> Do(const std::string& network);

  // The dry-run description: action, domain, version and the parameters.
  // Values of sensitive parameters (the kubeconfig) are masked.
  std::string String() const;

  sdk::requests::CommonRequest& Request() { return *m_request; }

 private:
  void AddParams();

  ClientFunc m_clientFunc;
  std::shared_ptr<sdk::requests::CommonRequest> m_request;
  std::string m_virtualNodeId;
  std::string m_virtualNodeIds;
  std::string m_name;
  std::string m_status;
  std::string m_vSwitchId;
  std::string m_securityGroupId;
  std::string m_resourceGroupId;
  std::string m_clusterDomain;
  std::string m_clusterDNS;
  std::string m_customResources;
  std::string m_kubeConfig;
  std::vector<api::Taint> m_taints;
  std::vector<api::Tag> m_tags;
  std::string m_tlsBootstrapEnabled;
  bool m_dry = false;
};

}  // namespace kelp::genericclioptions
