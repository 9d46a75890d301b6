#pragma once

#include "sdk/transport/http_transport.hpp"

#include <cstddef>

namespace kelp::sdk::transport {

// The standard connection layer: one libcurl easy handle per exchange.
// libcurl is not linked: libcurl.so.4 is opened on the first Send (programs
// that make no call never load it), and a missing library is an error of
// that Send. Only the request's proxy is used (curl's own environment rules
// are switched off); certificates are verified unless Insecure is set.
class CurlTransport : public HttpTransport {
 public:
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

  explicit CurlTransport(std::size_t maxBodyBytes = kDefaultMaxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

  Expected<HttpResponse> Send(const HttpRequest& request) override;

 private:
  std::size_t m_maxBodyBytes;
};

}  // namespace kelp::sdk::transport
