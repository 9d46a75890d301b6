/*
 * Builds the URL, the signing path with query, and the body for the two request styles, all from a
 * shared base record. RPC puts its parameters in the query of "/", while ROA fills a path pattern
 * first and appends the query to it. Results are computed from the current fields on each call, so
 * a change to the record shows in the next build.
 */
#include "sdk/requests/request.hpp"

#include "sdk/utils/form.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>

namespace kelp::sdk::requests {

std::shared_ptr<baseRequest> defaultBaseRequest() {
  auto base = std::make_shared<baseRequest>();
  base->Headers = {
      {"x-sdk-client", std::string(kSdkClientHeaderValue)},
      {"x-sdk-invoke-type", "normal"},
      {"Accept-Encoding", "identity"},
  };
  return base;
}

void AppendUserAgentItem(std::optional<StringMap>& items, const std::string& key, const std::string& value) {
  if (!items) {
    items.emplace();
  }
  // The lower-case copy serves only the reserved-key test: "Core" is dropped, but other keys are
  // stored as written, so "Foo" and "foo" make two entries.
  std::string lower = utils::ToLower(key);
  if (lower == "core" || lower == kRuntimeName) {
    return;
  }
  (*items)[key] = value;
}

void CvdRequest::AppendUserAgent(const std::string& key, const std::string& value) {
  AppendUserAgentItem(Base().userAgent, key, value);
}

std::optional<std::string> CvdRequest::GetContentType() const {
  const auto& headers = Base().Headers;
  // The map compares names exactly, so a header stored as "content-type" is not found.
  auto it = headers.find("Content-Type");
  if (it == headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

void RpcRequest::InitWithApiInfo(const std::string& product, const std::string& version,
                                 const std::string& action, const std::string& serviceCode,
                                 const std::string& endpointType) {
  // Installs a new record instead of resetting the old one, so any other request holding the old
  // record keeps its values and no longer shares changes with this one.
  m_base = defaultBaseRequest();
  m_base->Method = "POST";
  m_base->product = product;
  m_base->version = version;
  m_base->actionName = action;
  m_base->locationServiceCode = serviceCode;
  m_base->locationEndpointType = endpointType;
  m_base->Headers["x-cvd-version"] = version;
  m_base->Headers["x-cvd-action"] = action;
}

std::string RpcRequest::BuildQueries() {
  // BuildUrl comes through here too, so either call refreshes the stored queries.
  m_base->queries = "/?" + utils::GetUrlFormedMap(m_base->QueryParams);
  return m_base->queries;
}

std::string RpcRequest::BuildUrl() {
  std::string url = fmt::format("{}://{}", utils::ToLower(m_base->Scheme), m_base->Domain);
  if (!m_base->Port.empty()) {
    url = fmt::format("{}:{}", url, m_base->Port);
  }
  return url + BuildQueries();
}

std::optional<std::string> RpcRequest::GetBodyReader() {
  if (!m_base->FormParams.empty()) {
    return utils::GetUrlFormedMap(m_base->FormParams);
  }
  // An empty string still counts as a body, unlike nullopt; Content is not consulted in this
  // style.
  return std::string();
}

Status RpcRequest::addPathParam(const std::string&, const std::string&) { return MakeError("not support"); }

void RoaRequest::InitWithApiInfo(const std::string& product, const std::string& version,
                                 const std::string& action, const std::string& pathPattern,
                                 const std::string& serviceCode, const std::string& endpointType) {
  m_base = defaultBaseRequest();
  // The path parameter map is replaced along with the record, which ends sharing with a generic
  // request.
  m_pathParams = std::make_shared<StringMap>();
  m_base->Headers["x-cvd-version"] = version;
  m_base->Headers["x-cvd-action"] = action;
  m_pathPattern = pathPattern;
  m_base->locationServiceCode = serviceCode;
  m_base->locationEndpointType = endpointType;
  m_base->product = product;
  m_base->actionName = action;
}

std::string RoaRequest::buildPath() const {
  std::string path = m_pathPattern;
  // With pattern "/a/[id]" and id set to "7" the path becomes "/a/7". A parameter with no
  // placeholder is skipped, and a placeholder with no parameter stays in the path.
  for (const auto& [name, value] : *m_pathParams) {
    std::string placeholder = "[" + name + "]";
    auto pos = path.find(placeholder);
    if (pos != std::string::npos) {
      path.replace(pos, placeholder.size(), value);
    }
  }
  return path;
}

std::string RoaRequest::BuildQueries() {
  std::string out = buildPath();
  if (!m_base->QueryParams.empty()) {
    out.push_back('?');
    bool first = true;
    // Parameters a="1" and b="" give "?a=1&b".
    for (const auto& [key, value] : m_base->QueryParams) {
      if (!first) {
        out.push_back('&');
      }
      first = false;
      out += key;
      if (!value.empty()) {
        out.push_back('=');
        out += value;
      }
    }
  }
  return out;
}

std::string RoaRequest::BuildUrl() {
  std::string url =
      fmt::format("{}://{}:{}{}", utils::ToLower(m_base->Scheme), m_base->Domain, m_base->Port, buildPath());
  // Starts from buildPath rather than BuildQueries because the URL needs the encoded query, not
  // the raw one.
  std::string query = utils::GetUrlFormedMap(m_base->QueryParams);
  if (!query.empty()) {
    url = fmt::format("{}?{}", url, query);
  }
  return url;
}

std::optional<std::string> RoaRequest::GetBodyReader() {
  // Form parameters win over Content when both are set.
  if (!m_base->FormParams.empty()) {
    return utils::GetUrlFormedMap(m_base->FormParams);
  }
  if (!m_base->Content.empty()) {
    return m_base->Content;
  }
  return std::nullopt;
}

// Setting a name again overwrites its value, and a generic request sharing the map sees the
// change.
Status RoaRequest::addPathParam(const std::string& name, const std::string& value) {
  (*m_pathParams)[name] = value;
  return {};
}

}  // namespace kelp::sdk::requests
