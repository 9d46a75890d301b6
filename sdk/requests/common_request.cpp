/*
 * Turns a generic request into an RPC or ROA request and answers the style-dependent calls through
 * it. The converted request holds the same base record and path parameter map as this object, so
 * headers and parameters changed later still reach it. Fields such as Product, Version and ApiName
 * are copied during conversion alone, so a later change to them takes effect only after another
 * TransToCvdRequest.
 */
#include "sdk/requests/common_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelp::sdk::requests {

CommonRequest::CommonRequest() : m_base(defaultBaseRequest()), m_pathParams(std::make_shared<StringMap>()) {
  m_base->Headers["x-sdk-invoke-type"] = "common";
}

std::shared_ptr<CommonRequest> NewCommonRequest() { return std::make_shared<CommonRequest>(); }

void CommonRequest::TransToCvdRequest() {
  if (!PathPattern.empty()) {
    auto roa = std::make_shared<RoaRequest>(m_base, m_pathParams);
    m_base->product = Product;
    m_base->Headers["x-cvd-version"] = Version;
    // An unnamed ROA call adds no action header, since the path can identify it; the RPC branch
    // below sets the header even when ApiName is empty.
    if (!ApiName.empty()) {
      m_base->Headers["x-cvd-action"] = ApiName;
    }
    m_base->actionName = ApiName;
    roa->SetPathPattern(PathPattern);
    m_base->locationServiceCode = ServiceCode;
    // The record outlives conversions, so an endpoint type left by an earlier RPC form must be
    // cleared here.
    m_base->locationEndpointType.clear();
    m_ontology = std::move(roa);
    return;
  }
  m_ontology = std::make_shared<RpcRequest>(m_base);
  m_base->product = Product;
  m_base->version = Version;
  m_base->locationServiceCode = ServiceCode;
  m_base->locationEndpointType = EndpointType;
  m_base->actionName = ApiName;
  m_base->Headers["x-cvd-version"] = Version;
  m_base->Headers["x-cvd-action"] = ApiName;
}

CvdRequest& CommonRequest::EnsureOntology() {
  // An existing form is reused even if PathPattern has changed since it was made.
  if (!m_ontology) {
    TransToCvdRequest();
  }
  return *m_ontology;
}

std::string CommonRequest::BuildQueries() { return EnsureOntology().BuildQueries(); }

std::string CommonRequest::BuildUrl() { return EnsureOntology().BuildUrl(); }

std::optional<std::string> CommonRequest::GetBodyReader() { return EnsureOntology().GetBodyReader(); }

std::string CommonRequest::GetStyle() { return EnsureOntology().GetStyle(); }

Status CommonRequest::addPathParam(const std::string& name, const std::string& value) {
  (*m_pathParams)[name] = value;
  return {};
}

std::string CommonRequest::String() {
  // Converts on each call, so the dump shows the current fields; this also replaces the Ontology.
  TransToCvdRequest();
  std::string scheme = m_base->Scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string out = fmt::format("{} {} {}/1.1\n", m_base->Method, BuildQueries(), scheme);
  out += fmt::format("Host: {}\n", m_base->Domain);
  for (const auto& [name, value] : m_base->Headers) {
    out += fmt::format("{}: {}\n", name, value);
  }
  out += "\n";
  if (!m_base->Content.empty()) {
    out += m_base->Content;
    out += "\n";
  } else {
    for (const auto& [name, value] : m_base->FormParams) {
      out += fmt::format("{}: {}\n", name, value);
    }
  }
  return out;
}

}  // namespace kelp::sdk::requests
