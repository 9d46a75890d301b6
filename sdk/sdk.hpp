#pragma once

// The public surface of the cloud API client library, for callers that make
// calls:
//
//   auto request = kelp::sdk::requests::NewCommonRequest();
//   request->Base().Method = "POST";
//   request->Base().Scheme = "https";
//   request->Base().RegionId = region;
//   request->Product = "tarn";
//   request->EndpointType = "regional";
//   request->Version = "2018-08-08";
//   request->ApiName = "DescribeVirtualNodes";
//   request->GetQueryParams()["Status"] = "Running";
//
//   kelp::sdk::Client client;
//   KELP_TRY(client.InitWithAccessKey(region, accessKeyId, accessKeySecret));
//   client.Network = network;
//   client.EndpointType = request->EndpointType;
//   KELP_TRY_ASSIGN(auto response, client.ProcessCommonRequest(*request));
//   // response.GetHttpStatus(), response.GetHttpContentString(),
//   // response.GetHttpContentBytes()
//
// A failed call's error prints with error.Message(); error.As<
// kelp::sdk::errors::ServerError>() and As<ClientError>() give the details.

#include "sdk/client.hpp"                   // IWYU pragma: export
#include "sdk/errors/client_error.hpp"      // IWYU pragma: export
#include "sdk/errors/server_error.hpp"      // IWYU pragma: export
#include "sdk/requests/common_request.hpp"  // IWYU pragma: export
#include "sdk/responses/response.hpp"       // IWYU pragma: export
