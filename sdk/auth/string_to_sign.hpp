#pragma once

#include "sdk/requests/request.hpp"

#include <string>

namespace kelp::sdk::auth {

// The RPC string-to-sign: query and form parameters merged (the form wins),
// form-encoded, "+" "*" "%7E" turned into "%20" "%2A" "~", encoded once
// more, behind "<method>&%2F&".
std::string buildRpcStringToSign(const std::string& method, const requests::StringMap& queryParams,
                                 const requests::StringMap& formParams);

// The ROA string-to-sign: the method; the values of "Accept",
// "Content-MD5", "Content-Type" and "Date" when non-empty; the sorted
// "x-cvd-" headers as "name:value"; each on its own line; then the path and
// raw query (RoaRequest::BuildQueries).
std::string buildRoaStringToSign(const std::string& method, const requests::StringMap& headers,
                                 const std::string& queries);

}  // namespace kelp::sdk::auth
