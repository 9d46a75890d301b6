/*
 * Answers requests from memory and gives tests helpers to inspect what was sent. Send records
 * first and then picks a source for the answer: the handler, the queue of replies, or a default.
 * The lookup helpers work on those recorded requests.
 */
#include "sdk/testing/fake_transport.hpp"

#include "sdk/utils/form.hpp"

#include <memory>

namespace kelp::sdk::testing {

Expected<transport::HttpResponse> FakeTransport::Send(const transport::HttpRequest& request) {
  // Recorded before the handler runs, so a handler can count the current request too.
  Requests.push_back(request);
  if (Handler) {
    return Handler(request);
  }
  if (Replies.empty()) {
    return Answer(200, "{}");
  }
  // Each reply serves one request, in the order queued; a queued failure is returned the same way.
  auto reply = std::move(Replies.front());
  Replies.pop_front();
  return reply;
}

Expected<transport::HttpResponse> FakeTransport::Answer(
    int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  transport::HttpResponse response;
  response.Protocol = "HTTP/1.1";
  response.StatusCode = status;
  response.Reason = status == 200 ? "OK" : "Status";
  response.Headers = std::move(headers);
  response.Body = std::move(body);
  return response;
}

Expected<transport::HttpResponse> FakeTransport::Failure(transport::FailureKind kind, std::string text) {
  return std::unexpected(Error(std::make_shared<const transport::TransportError>(kind, std::move(text))));
}

// Order and repeated names are kept. For ?a=1&b the result is a with 1, then b with an empty
// value.
std::vector<std::pair<std::string, std::string>> QueryOf(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto question = url.find('?');
  if (question == std::string::npos) {
    return out;
  }
  std::string query = url.substr(question + 1);
  std::size_t start = 0;
  while (start < query.size()) {
    auto amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded & or = inside a value does not cut it.
    out.emplace_back(utils::FormDecode(pair.substr(0, eq)),
                     eq == std::string::npos ? std::string() : utils::FormDecode(pair.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Returns the first match; a missing parameter and an empty one both give an empty string.
std::string QueryValue(const std::string& url, const std::string& name) {
  for (const auto& [key, value] : QueryOf(url)) {
    if (key == name) return value;
  }
  return {};
}

std::string HeaderValue(const transport::HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.Headers) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace kelp::sdk::testing
