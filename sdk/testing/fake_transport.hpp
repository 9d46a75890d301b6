#pragma once

#include "sdk/transport/http_transport.hpp"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelp::sdk::testing {

// Stands in for the network: records every request and replays queued
// answers or failures (a 200 with "{}" when nothing is queued), or asks a
// handler when one is set.
class FakeTransport : public transport::HttpTransport {
 public:
  Expected<transport::HttpResponse> Send(const transport::HttpRequest& request) override;

  static Expected<transport::HttpResponse> Answer(
      int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
  static Expected<transport::HttpResponse> Failure(transport::FailureKind kind, std::string text);

  std::vector<transport::HttpRequest> Requests;
  std::deque<Expected<transport::HttpResponse>> Replies;
  std::function<Expected<transport::HttpResponse>(const transport::HttpRequest&)> Handler;
};

// The decoded query parameters of a URL.
std::vector<std::pair<std::string, std::string>> QueryOf(const std::string& url);
std::string QueryValue(const std::string& url, const std::string& name);
// The value of a header of a recorded request ("" when missing).
std::string HeaderValue(const transport::HttpRequest& request, const std::string& name);

}  // namespace kelp::sdk::testing
