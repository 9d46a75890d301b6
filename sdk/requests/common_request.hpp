#pragma once

#include "sdk/requests/request.hpp"

#include <memory>
#include <string>

namespace kelp::sdk::requests {

// The generic request: the caller names product, version and action and
// fills the parameter maps; TransToCvdRequest turns it into an RpcRequest
// (no path pattern) or a RoaRequest (path pattern set) over the same fields.
//
// Typical use (all fields of baseRequest are reached through Base()):
//   auto request = NewCommonRequest();
//   request->Base().Method = "POST";
//   request->Base().Scheme = "https";
//   request->Base().RegionId = "r1";
//   request->Product = "tarn";
//   request->EndpointType = "regional";
//   request->Version = "2018-08-08";
//   request->ApiName = "DescribeVirtualNodes";
//   request->GetQueryParams()["Status"] = "Running";
class CommonRequest : public CvdRequest {
 public:
  CommonRequest();

  std::string Version;
  std::string ApiName;
  std::string Product;
  std::string ServiceCode;
  std::string EndpointType;
  std::string PathPattern;

  // ROA path parameters; shared with the RoaRequest made from this request.
  StringMap& PathParams() { return *m_pathParams; }
  // The request made by the last TransToCvdRequest, or nullptr before.
  const std::shared_ptr<CvdRequest>& Ontology() const { return m_ontology; }

  // Builds the RPC or ROA form afresh (see the class comment) and keeps it
  // as the Ontology; the method is left as the caller set it.
  void TransToCvdRequest();

  // A readable dump: request line, "Host:", the sorted headers, an empty
  // line, then the content or the sorted form parameters.
  std::string String();

  // The style-dependent operations answer through the Ontology (made first
  // when there is none yet).
  std::string BuildQueries() override;
  std::string BuildUrl() override;
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() override;
  Status addPathParam(const std::string& name, const std::string& value) override;
  baseRequest& Base() override { return *m_base; }
  const baseRequest& Base() const override { return *m_base; }

 private:
  CvdRequest& EnsureOntology();

  std::shared_ptr<baseRequest> m_base;
  std::shared_ptr<StringMap> m_pathParams;
  std::shared_ptr<CvdRequest> m_ontology;
};

// A new generic request: the defaults of baseRequest with
// "x-sdk-invoke-type" set to "common"; the method stays "GET".
std::shared_ptr<CommonRequest> NewCommonRequest();

}  // namespace kelp::sdk::requests
