#include "sdk/transport/curl_transport.hpp"

#include "base/huge_pages.hpp"
#include "base/quote.hpp"
#include "base/system.hpp"
#include "sdk/utils/dynamic_library.hpp"
#include "sdk/utils/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kelp::sdk::transport {

namespace {

// The few libcurl functions used, resolved once from libcurl.so.4, which
// then stays loaded (its TLS backend registers code to run at exit).
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string loadError;
};

const CurlApi& Curl() {
  static std::once_flag once;
  static CurlApi api;
  std::call_once(once, [] {
    const Expected<void*> opened = utils::OpenLibrary("libcurl.so.4", "libcurl.so.4 not found");
    if (!opened) {
      api.loadError = opened.error().Message();
      return;
    }
    void* library = *opened;
    if (!utils::ResolveAll(library, {{"curl_global_init", api.global_init},
                                     {"curl_easy_init", api.easy_init},
                                     {"curl_easy_setopt", api.easy_setopt},
                                     {"curl_easy_perform", api.easy_perform},
                                     {"curl_easy_getinfo", api.easy_getinfo},
                                     {"curl_easy_cleanup", api.easy_cleanup},
                                     {"curl_easy_strerror", api.easy_strerror},
                                     {"curl_slist_append", api.slist_append},
                                     {"curl_slist_free_all", api.slist_free_all}})) {
      api = CurlApi{};
      api.loadError = "libcurl.so.4 lacks a needed function";
      return;
    }
    // libcurl would write the TLS session secrets to the file this names,
    // readable by all, and with them anyone who captured the traffic could
    // read the keys and kubeconfigs it carries. It reads the name when it is
    // initialised.
    UnsetProcessEnv("SSLKEYLOGFILE");
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      api = CurlApi{};
      api.loadError = "libcurl could not be initialised";
    }
  });
  return api;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { Curl().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// "content-type" -> "Content-Type", the form headers are reported in.
std::string CanonicalName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return text;
}

struct Exchange {
  HttpResponse response;
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
  BodySink* sink = nullptr;
  std::size_t streamed = 0;  // bytes handed to the sink
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the answer afresh.
    exchange->response.Headers.clear();
    std::string_view rest = Trim(line);
    auto space = rest.find(' ');
    exchange->response.Protocol = std::string(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    auto codeEnd = rest.find(' ');
    exchange->response.StatusCode = std::atoi(std::string(rest.substr(0, codeEnd)).c_str());
    exchange->response.Reason =
        codeEnd == std::string_view::npos ? std::string() : std::string(Trim(rest.substr(codeEnd + 1)));
    return length;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!exchange->response.Headers.empty()) {
      auto& value = exchange->response.Headers.back().second;
      value += " ";
      value += Trim(line);
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange->response.Headers.emplace_back(CanonicalName(Trim(line.substr(0, colon))),
                                            std::string(Trim(line.substr(colon + 1))));
  }
  return length;
}

// libcurl builds the request line and headers in one buffer of at most
// 1 MiB and reports "out of memory" for anything larger.
constexpr std::size_t kMaxRequestHead = 1024 * 1024;
// Bodies below this size go out in the head's buffer.
constexpr std::size_t kSmallBody = 64 * 1024;

// A request head that does not go out in one write is finished from
// libcurl's upload buffer; one smaller than the head stalls the request
// after the first 128 KiB until the time-out. Heads above this size get
// the largest upload buffer libcurl allows, which holds any head it sends.
constexpr std::size_t kLargeRequestHead = 32 * 1024;
constexpr long kMaxUploadBuffer = 2L * 1024 * 1024;

// Prepares a large buffer that is about to be filled: backed by huge pages
// where the kernel allows and mapped in one go. Filled page by page, a large
// answer would otherwise cost a fault for every 4 KiB.
void PrepareLargeBuffer(std::string& buffer) {
  if (buffer.capacity() >= 2 * kHugePageSize) {
    AdviseHugePages(buffer.data(), buffer.capacity(), true);
  }
}

// Sizes the body buffer once from Content-Length, so a large answer is not
// copied again and again while it grows. The extra bytes let a JSON parser
// that needs padding read the body in place.
void ReserveForBody(Exchange& exchange) {
  for (const auto& [name, value] : exchange.response.Headers) {
    if (name != "Content-Length") continue;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size() && length <= exchange.maxBody) {
      exchange.response.Body.reserve(length + kTextPadding);
      PrepareLargeBuffer(exchange.response.Body);
    }
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  const int status = exchange->response.StatusCode;
  const bool toSink = exchange->sink != nullptr && status >= 200 && status <= 299;
  const std::size_t received = toSink ? exchange->streamed : exchange->response.Body.size();
  if (received + length > exchange->maxBody) {
    exchange->bodyTooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  if (toSink) {
    exchange->streamed += length;
    exchange->response.BodyStreamed = true;
    exchange->sink->Write(std::string_view(data, length));
    return length;
  }
  if (exchange->response.Body.empty()) {
    ReserveForBody(*exchange);
  }
  exchange->response.Body.append(data, length);
  return length;
}

bool HasHeader(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.Headers.begin(), request.Headers.end(), [&](const auto& header) {
    return header.first.size() == name.size() &&
           std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  });
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n", 0) != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

// Whether a certificate was refused only because no trusted authority
// vouches for it: self-signed, or issued by an authority the client lacks.
bool SignedByUnknownAuthority(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

// What went wrong, in words, and of which kind.
struct Failure {
  FailureKind Kind;
  std::string What;
};

long Millis(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

// The header lines as curl takes them. Headers go exactly as stored. Empty
// "Name:" lines remove what curl would add by itself (an Accept header,
// "Expect: 100-continue", a form content type); an empty stored value is
// sent with curl's "Name;" form.
std::expected<SlistHandle, std::string> HeaderList(const CurlApi& api, const HttpRequest& request) {
  SlistHandle headers;
  auto append = [&](const std::string& line) -> bool {
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
      return false;
    }
    headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.Headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
      return std::unexpected("invalid header " + Quote(name));
    }
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected("out of memory");
    }
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, name) && !append(std::string(name) + ":")) {
      return std::unexpected("out of memory");
    }
  }
  return headers;
}

// An upper bound of the request head: the URL stands for the request line,
// and each header line adds its name, value, ": " and CRLF. libcurl puts a
// body under 64 KiB into the same buffer, so such a body counts too; a
// larger one is sent on its own.
std::size_t RequestHeadSize(const HttpRequest& request) {
  std::size_t size = request.Method.size() + request.Url.size() + 256;
  for (const auto& [name, value] : request.Headers) size += name.size() + value.size() + 4;
  if (request.Body && request.Body->size() < kSmallBody) size += request.Body->size();
  return size;
}

// Sets every option of one exchange; returns the first option libcurl
// refused. libcurl refuses texts longer than it accepts and, out of memory,
// any text; the request must then not go out half set up. Options that only
// tune or narrow the transfer may be missing from the libcurl at hand (an
// older release, another TLS library): without them the call still goes out
// as it should.
CURLcode SetOptions(const CurlApi& api, CURL* h, const HttpRequest& request, std::size_t headSize,
                    curl_slist* headers, Exchange& exchange, char* errorBuffer, std::size_t maxBodyBytes) {
  CURLcode setupError = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    const CURLcode result = api.easy_setopt(h, option, value);
    if (result != CURLE_OK && setupError == CURLE_OK) setupError = result;
  };
  auto setIfKnown = [&](CURLoption option, auto value) {
    const CURLcode result = api.easy_setopt(h, option, value);
    if (result != CURLE_OK && result != CURLE_UNKNOWN_OPTION && result != CURLE_NOT_BUILT_IN &&
        setupError == CURLE_OK) {
      setupError = result;
    }
  };
  set(CURLOPT_URL, request.Url.c_str());
  if (headSize > kLargeRequestHead) setIfKnown(CURLOPT_UPLOAD_BUFFERSIZE, kMaxUploadBuffer);
  // Larger reads than the default 16 KiB: fewer calls into OnBody and fewer
  // system calls for a large answer.
  setIfKnown(CURLOPT_BUFFERSIZE, 512L * 1024);
  // Redirects are never followed, so the URL's own scheme is the only one
  // used; this only keeps it so.
  setIfKnown(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &exchange);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
  setIfKnown(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.Method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.Body &&
             (!request.Body->empty() || (request.Method != "GET" && request.Method != "DELETE"))) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
    set(CURLOPT_POSTFIELDS, request.Body->data());
  }
  if (request.Timeout.count() > 0) {
    set(CURLOPT_TIMEOUT_MS, Millis(request.Timeout));
  }
  if (request.ConnectTimeout.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, Millis(request.ConnectTimeout));
  }
  if (request.Proxy) {
    // The client has already matched the no-proxy list; an empty list keeps
    // curl from going direct by its own rules (trimmed entries, any case,
    // no_proxy read first).
    set(CURLOPT_PROXY, request.Proxy->Url.c_str());
    set(CURLOPT_NOPROXY, "");
    if (!request.Proxy->UserName.empty() || !request.Proxy->Password.empty()) {
      set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
      set(CURLOPT_PROXYUSERNAME, request.Proxy->UserName.c_str());
      set(CURLOPT_PROXYPASSWORD, request.Proxy->Password.c_str());
    }
  } else {
    // No proxy chosen: keep curl from applying its own environment rules.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_SSL_VERIFYPEER, request.Insecure ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, request.Insecure ? 0L : 2L);
  if (!request.CaFile.empty()) {
    set(CURLOPT_CAINFO, request.CaFile.c_str());
  }
  if (!request.CaPath.empty()) {
    // A TLS library without directory support verifies against its own
    // trust store instead, which fails rather than trusts too much.
    setIfKnown(CURLOPT_CAPATH, request.CaPath.c_str());
  }
  return setupError;
}

// Why a performed exchange failed, in the program's words. `detail` is
// curl's own text, with the URL cut down to its origin.
Failure DescribeFailure(const CurlApi& api, CURL* h, CURLcode code, const HttpRequest& request,
                        const Exchange& exchange, const std::string& detail, std::size_t maxBodyBytes) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      // curl reports both time-outs with one code; the overall deadline is
      // the one that expired when the whole time has been used up.
      curl_off_t elapsedMicros = 0;
      api.easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &elapsedMicros);
      auto elapsed = std::chrono::microseconds(elapsedMicros);
      if (request.Timeout.count() > 0 && elapsed + std::chrono::milliseconds(2) >= request.Timeout) {
        return {FailureKind::DeadlineExceeded,
                fmt::format("no complete answer within the time-out of {} ms", Millis(request.Timeout))};
      }
      return {FailureKind::Other,
              fmt::format("could not connect within {} ms", Millis(request.ConnectTimeout))};
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verifyResult = X509_V_OK;
      api.easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
      if (!SignedByUnknownAuthority(verifyResult)) {
        // Expired, not yet valid, made out for another host, ...: a fault of
        // the certificate itself, which no trusted authority would cure.
        return {FailureKind::Other,
                fmt::format("the server's certificate could not be verified ({})", detail)};
      }
      return {FailureKind::UntrustedCertificate,
              fmt::format("the server's certificate could not be verified ({}); to trust a private "
                          "certificate authority, set SSL_CERT_FILE to a file holding its certificate",
                          detail)};
    }
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      api.easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
      std::string reason = osErrno != 0 ? LowercaseFirstLetter(std::strerror(static_cast<int>(osErrno)))
                                        : "could not connect: " + detail;
      // Through a proxy, the only connection curl opens is the one to the
      // proxy (the API host's refusal comes back as a tunnel status), so
      // name the proxy rather than let the API host look unreachable.
      if (request.Proxy) {
        reason = fmt::format("could not connect to the proxy {}: {}", request.Proxy->Url, reason);
      }
      return {FailureKind::Other, reason};
    }
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      if (exchange.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return {FailureKind::Other, fmt::format("the answer's body is larger than {} bytes", maxBodyBytes)};
      }
      return {FailureKind::Other, detail};
    case CURLE_GOT_NOTHING:
      return {FailureKind::Other, "the server closed the connection without answering"};
    case CURLE_PARTIAL_FILE:
      return {FailureKind::Other, "the answer's body ended early: " + detail};
    default:
      break;
  }
  long connectCode = 0;
  api.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (request.Proxy && connectCode >= 300) {
    return {FailureKind::Other,
            fmt::format("the proxy refused the tunnel with status {}{}", connectCode,
                        connectCode == 407 || connectCode == 401
                            ? " (proxy authentication failed: check the proxy's user name and password)"
                            : "")};
  }
  return {FailureKind::Other, detail};
}

}  // namespace

Expected<HttpResponse> CurlTransport::Send(const HttpRequest& request) {
  const std::string origin = utils::UrlOrigin(request.Url);
  auto fail = [&](FailureKind kind, const std::string& what) {
    return std::unexpected(Error(std::make_shared<const TransportError>(
        kind, fmt::format("{} {}: {}", request.Method, origin, what))));
  };

  const CurlApi& api = Curl();
  if (api.easy_init == nullptr) {
    return fail(FailureKind::Unavailable, "the HTTP library could not be loaded: " + api.loadError);
  }
  EasyHandle easy(api.easy_init());
  if (!easy) {
    return fail(FailureKind::Other, "could not create an HTTP handle");
  }
  CURL* h = easy.get();
  auto headers = HeaderList(api, request);
  if (!headers) return fail(FailureKind::Other, headers.error());
  const std::size_t headSize = RequestHeadSize(request);
  if (headSize >= kMaxRequestHead) {
    return fail(FailureKind::Other,
                fmt::format("the request URL of {} bytes is longer than the HTTP library accepts",
                            request.Url.size()));
  }

  Exchange exchange;
  exchange.maxBody = m_maxBodyBytes;
  exchange.sink = request.Sink;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  if (const CURLcode setupError =
          SetOptions(api, h, request, headSize, headers->get(), exchange, errorBuffer, m_maxBodyBytes);
      setupError != CURLE_OK) {
    return fail(FailureKind::Other,
                fmt::format("could not set up the request: {}", api.easy_strerror(setupError)));
  }

  const CURLcode code = api.easy_perform(h);
  if (code == CURLE_OK) {
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.StatusCode = static_cast<int>(status);
    if (exchange.response.Protocol.empty()) {
      exchange.response.Protocol = "HTTP/1.1";
    }
    // Keep zeroed room behind the body (an answer without Content-Length
    // has none reserved), so that a reader looking past the end reads
    // defined bytes of the body's own buffer.
    PadText(exchange.response.Body);
    return std::move(exchange.response);
  }

  std::string detail =
      errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(api.easy_strerror(code));
  // Make sure nothing past the host of the URL gets into the text.
  if (auto at = detail.find(request.Url); at != std::string::npos) {
    detail.replace(at, request.Url.size(), origin);
  }
  const Failure failure = DescribeFailure(api, h, code, request, exchange, detail, m_maxBodyBytes);
  return fail(failure.Kind, failure.What);
}

}  // namespace kelp::sdk::transport
