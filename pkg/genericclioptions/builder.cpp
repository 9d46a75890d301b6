#include "pkg/genericclioptions/builder.hpp"

#include "base/quote.hpp"
#include "pkg/util/cmd/process_streams.hpp"
#include "sdk/utils/mask.hpp"

#include <fmt/format.h>

#include <ostream>

namespace kelp::genericclioptions {

// The request is held by shared pointer, so a copy of a builder still writes to the same request,
// while the parked fields are separate.
Builder::Builder(ClientFunc clientFunc)
    : m_clientFunc(std::move(clientFunc)), m_request(sdk::requests::NewCommonRequest()) {}

Builder& Builder::WithRequestMethod(const std::string& method) {
  m_request->Base().Method = method;
  return *this;
}
Builder& Builder::WithRequestScheme(const std::string& scheme) {
  m_request->Base().Scheme = scheme;
  return *this;
}
Builder& Builder::WithRequestCommon(const std::string& region) {
  m_request->Product = "tarn";
  m_request->EndpointType = "regional";
  m_request->Base().RegionId = region;
  return *this;
}
Builder& Builder::WithRequestVersion(const std::string& version) {
  m_request->Version = version;
  return *this;
}
Builder& Builder::WithRequestAPIName(const std::string& apiName) {
  m_request->ApiName = apiName;
  return *this;
}
Builder& Builder::WithName(const std::string& value) { m_name = value; return *this; }
Builder& Builder::WithVirtualNodeId(const std::string& value) { m_virtualNodeId = value; return *this; }
Builder& Builder::WithVirtualNodeIds(const std::string& value) { m_virtualNodeIds = value; return *this; }
Builder& Builder::WithStatus(const std::string& value) { m_status = value; return *this; }
Builder& Builder::WithVswitchId(const std::string& value) { m_vSwitchId = value; return *this; }
Builder& Builder::WithSecurityGroupId(const std::string& value) { m_securityGroupId = value; return *this; }
Builder& Builder::WithClusterDomain(const std::string& value) { m_clusterDomain = value; return *this; }
Builder& Builder::WithClusterDNS(const std::string& value) { m_clusterDNS = value; return *this; }
Builder& Builder::WithCustomResources(const std::string& value) { m_customResources = value; return *this; }
Builder& Builder::WithResourceGroupId(const std::string& value) { m_resourceGroupId = value; return *this; }
Builder& Builder::WithKubeConfig(const std::string& value) { m_kubeConfig = value; return *this; }
Builder& Builder::WithTlsBootstrapEnabled(const std::string& value) { m_tlsBootstrapEnabled = value; return *this; }
// Replaces an earlier list instead of adding to it, as does WithTags.
Builder& Builder::WithTaints(std::vector<api::Taint> taints) { m_taints = std::move(taints); return *this; }
Builder& Builder::WithTags(std::vector<api::Tag> tags) { m_tags = std::move(tags); return *this; }
Builder& Builder::WithDry(bool dry) { m_dry = dry; return *this; }

// Until this has run, String shows none of the parked fields. It only adds or overwrites: a
// parameter set by an earlier Do stays in the request even if its field is emptied afterwards.
void Builder::AddParams() {
  auto& query = m_request->GetQueryParams();
  // Text fields in declaration order; the parameter is the field's name with
  // its first letter in upper case.
  const std::pair<const char*, const std::string*> texts[] = {
      {"VirtualNodeId", &m_virtualNodeId},     {"VirtualNodeIds", &m_virtualNodeIds},
      {"Name", &m_name},                       {"Status", &m_status},
      {"VSwitchId", &m_vSwitchId},             {"SecurityGroupId", &m_securityGroupId},
      {"ResourceGroupId", &m_resourceGroupId}, {"ClusterDomain", &m_clusterDomain},
      {"ClusterDNS", &m_clusterDNS},           {"CustomResources", &m_customResources},
      {"KubeConfig", &m_kubeConfig},
  };
  // An empty value means "not given", so a setting cannot be cleared by passing an empty string.
  for (const auto& [name, value] : texts) {
    if (!value->empty()) query[name] = *value;
  }
  // Every taint and tag sends all its parts, empty ones included.
  for (std::size_t i = 0; i < m_taints.size(); ++i) {
    // Numbering starts at 1 while the index starts at 0: the first of two taints becomes
    // Taint.1.Key, Taint.1.Value and Taint.1.Effect, the second Taint.2.Key and so on.
    query[fmt::format("Taint.{}.Key", i + 1)] = m_taints[i].Key;
    query[fmt::format("Taint.{}.Value", i + 1)] = m_taints[i].Value;
    query[fmt::format("Taint.{}.Effect", i + 1)] = m_taints[i].Effect;
  }
  for (std::size_t i = 0; i < m_tags.size(); ++i) {
    query[fmt::format("Tag.{}.Key", i + 1)] = m_tags[i].Key;
    query[fmt::format("Tag.{}.Value", i + 1)] = m_tags[i].Value;
  }
  // Being text rather than a bool, the field can tell "false", which is sent, from not given,
  // which is left out.
  if (!m_tlsBootstrapEnabled.empty()) query["TlsBootstrapEnabled"] = m_tlsBootstrapEnabled;
}

std::string Builder::String() const {
  const auto sensitive = sdk::utils::DefaultSensitiveParams();
  std::string out = fmt::format("api: {}\ndomain: {}\nversion: {}\nparams: \n", m_request->ApiName,
                                m_request->Base().Domain, m_request->Version);
  // Values come from the configuration file and the command line: control
  // characters in them are shown escaped, as `config` shows them, so that
  // they can neither act on the terminal nor break the lines.
  for (const auto& [name, value] : m_request->Base().QueryParams) {
    const bool secret = sensitive.find(name) != sensitive.end();
    out += fmt::format("     [{} : {}]\n", EscapeControls(name),
                       secret ? std::string(sdk::utils::kMaskedValue) : EscapeControls(value));
  }
  return out;
}

std::optional<Result> Builder::Do(const std::string& network) {
  // Comes before the dry-run branch so that the printed call holds the same parameters a real one
  // would send.
  AddParams();
  if (m_dry) {
    *util::cmd::Process().Out << String() << '\n';
    return std::nullopt;
  }
  // The client is made only here, so a dry run never calls the client function and cannot fail on
  // what that needs. The network and endpoint type must be set on the client before the request is
  // processed.
  auto client = m_clientFunc();
  if (!client) return Result(client.error());
  (*client)->Network = network;
  (*client)->EndpointType = m_request->EndpointType;
  auto response = (*client)->ProcessCommonRequest(*m_request);
  if (!response) return Result(response.error());
  return Result(std::move(*response));
}

}  // namespace kelp::genericclioptions
