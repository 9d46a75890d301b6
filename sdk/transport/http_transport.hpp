#pragma once

#include "base/error.hpp"
#include "base/padded_text.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::sdk::transport {

// A forward proxy for one exchange. The user name and password are sent to
// the proxy only (basic scheme), never to the API host.
struct ProxySettings {
  std::string Url;  // scheme://host:port, without credentials
  std::string UserName;
  std::string Password;
};

// Takes the body of a successful answer piece by piece while it arrives,
// instead of the transport keeping it whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void Write(std::string_view piece) = 0;
};

// One HTTP exchange to make.
struct HttpRequest {
  std::string Method;
  std::string Url;
  // Sent exactly as stored: names not case-folded, in this order.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::optional<std::string> Body;  // nullopt: no body at all
  // Bounds the whole exchange, connecting to reading the last body byte; 0: none.
  std::chrono::nanoseconds Timeout{0};
  // Bounds opening the connection; 0: the transport's default.
  std::chrono::nanoseconds ConnectTimeout{0};
  std::optional<ProxySettings> Proxy;  // nullopt: connect directly
  bool Insecure = false;               // skip verification of the server's certificate
  // Trusted authorities besides (or instead of) the system's: a file of
  // certificates and a directory of hashed certificates (SSL_CERT_FILE,
  // SSL_CERT_DIR).
  std::string CaFile;
  std::string CaPath;
  // When set, the body of an answer with a status of 200 to 299 may go to
  // the sink as it arrives (HttpResponse::BodyStreamed); the body of any
  // other answer stays in HttpResponse::Body. The sink must outlive Send.
  BodySink* Sink = nullptr;
};

// The answer of one exchange.
struct HttpResponse {
  std::string Protocol;  // "HTTP/1.1"
  int StatusCode = 0;
  std::string Reason;  // "Not Found"
  // Canonical names ("Content-Type") with their values, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;
  // With kTextPadding zeroed bytes of room behind it (PadText), so that
  // JSON readers take it where it is (PaddedText).
  std::string Body;
  // The body went to the request's sink and Body is empty.
  bool BodyStreamed = false;

  // "404 Not Found"
  std::string Status() const {
    return Reason.empty() ? std::to_string(StatusCode) : std::to_string(StatusCode) + " " + Reason;
  }
};

// How an exchange failed, as far as the caller must tell failures apart.
enum class FailureKind {
  Other,                 // connection refused, reset, bad answer, ...
  DeadlineExceeded,      // the overall time-out expired
  UntrustedCertificate,  // the server's certificate is from an authority the client does not trust
  Unavailable,           // the HTTP library could not be loaded
};

// The error detail of a failed exchange.
class TransportError : public ErrorDetail {
 public:
  TransportError(FailureKind kind, std::string text) : Kind(kind), Message(std::move(text)) {}
  std::string Text() const override { return Message; }

  FailureKind Kind;
  std::string Message;
};

// Makes one HTTP exchange. Failures are TransportError values whose text
// names the method and the scheme and host of the URL, never its query.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Expected<HttpResponse> Send(const HttpRequest& request) = 0;
};

}  // namespace kelp::sdk::transport
