#include "sdk/client.hpp"

#include "base/system.hpp"
#include "sdk/api_timeout.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/requests/typed_params.hpp"
#include "sdk/retry_policy.hpp"
#include "sdk/transport/curl_transport.hpp"
#include "sdk/transport/proxy.hpp"
#include "sdk/utils/debug.hpp"
#include "sdk/utils/environment.hpp"
#include "sdk/utils/url.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

namespace kelp::sdk {

namespace {

#if defined(__x86_64__)
constexpr std::string_view kArchName = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArchName = "arm64";
#else
constexpr std::string_view kArchName = "unknown";
#endif

// Empty text passes, so callers test for that first. isalnum follows the C locale and might accept
// bytes from 0x80 up; the second pass keeps the set to ASCII.
bool IsNameLike(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; }) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// A service error as the caller sees it: the signature-mismatch advice
// added, and every text taken from the answer masked where it echoes a
// secret of the request (one of `echoes`).
Error MaskedServerError(const errors::ServerError& serverError, const utils::HeaderMap& headers,
                        const std::string& stringToSign, const utils::SensitiveParams& sensitive,
                        const std::vector<std::string>& echoes) {
  auto wrapped = std::make_shared<errors::ServerError>(serverError);
  errors::WrapServerError(*wrapped, headers, stringToSign, sensitive);
  // Every text of the error that comes from the answer may echo a secret of
  // the request: its code and ids, the message, the recommendation and the
  // header values.
  const auto mask = [&](const std::string& text) { return utils::MaskAnswerText(text, sensitive, echoes); };
  wrapped->SetErrorCode(mask(wrapped->ErrorCode()));
  wrapped->SetRequestId(mask(wrapped->RequestId()));
  wrapped->SetHostId(mask(wrapped->HostId()));
  wrapped->SetMessage(mask(wrapped->Message()));
  wrapped->SetRecommend(mask(wrapped->Recommend()));
  if (auto respHeaders = wrapped->RespHeaders()) {
    for (auto& [name, values] : *respHeaders) {
      for (std::string& value : values) value = mask(value);
    }
    wrapped->SetRespHeaders(std::move(*respHeaders));
  }
  return Error(std::shared_ptr<const ErrorDetail>(std::move(wrapped)));
}

}  // namespace

const std::string& DefaultUserAgent() {
  static const std::string agent =
      fmt::format("CorvidCloud ({}; {}) {}/{}.{}.{} Core/{}", OperatingSystemName(), kArchName, requests::kRuntimeName,
                  __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, kCoreVersion);
  return agent;
}

// Each piece starts with a space, so the result can be appended straight to DefaultUserAgent. A
// request item hides the client item of the same key: client a=1, b=2 with request b=3 and "x"
// configured gives " a/1 b/3 Extra/x".
std::string getSendUserAgent(const std::string& configUserAgent,
                             const std::optional<requests::StringMap>& clientItems,
                             const std::optional<requests::StringMap>& requestItems) {
  std::string out;
  if (clientItems) {
    for (const auto& [key, value] : *clientItems) {
      if (!requestItems || !requestItems->contains(key)) {
        out += fmt::format(" {}/{}", key, value);
      }
    }
  }
  if (requestItems) {
    for (const auto& [key, value] : *requestItems) {
      out += fmt::format(" {}/{}", key, value);
    }
  }
  if (!configUserAgent.empty()) {
    out += " Extra/" + configUserAgent;
  }
  return out;
}

Client::Client() : m_httpClient(NewHttpClient(nullptr)) {}

// Closes the task queue while the other members still exist, before their own destruction starts.
Client::~Client() { Shutdown(); }

Status Client::InitWithAccessKey(const std::string& regionId, const std::string& accessKeyId,
                                 const std::string& accessKeySecret) {
  return InitWithOptions(regionId, InitClientConfig(),
                         std::make_shared<const auth::AccessKeyCredential>(accessKeyId, accessKeySecret));
}

// Before a configuration is set, each call returns a new default object that isn't stored, so
// changes made to it don't reach the client.
std::shared_ptr<Config> Client::InitClientConfig() const { return m_config ? m_config : NewConfig(); }

Status Client::Init() { return MakeError("not support yet"); }

Status Client::InitWithOptions(const std::string& regionId, std::shared_ptr<Config> config,
                               std::shared_ptr<const auth::Credential> credential) {
  if (!regionId.empty() && !IsNameLike(regionId)) {
    return MakeError("regionId contains invalid characters");
  }
  m_regionId = regionId;
  m_config = config ? std::move(config) : NewConfig();
  m_httpClient = NewHttpClient(m_config.get());
  if (m_config->EnableAsync) {
    EnableAsync(m_config->TaskPoolSize, m_config->MaxTaskQueueSize);
  }
  auto signer = auth::NewSignerWithCredential(credential);
  if (!signer) {
    m_signer.reset();
    return std::unexpected(signer.error());
  }
  m_signer = std::move(*signer);
  return {};
}

Client::HttpClient Client::NewHttpClient(const Config* config) {
  HttpClient client;
  if (config != nullptr && config->Transport) {
    client.transport = config->Transport;
  } else if (config != nullptr && config->HttpTransport) {
    client.transport = config->HttpTransport;
    client.standard = true;
  } else {
    // The standard connection layer; it loads libcurl on its first call.
    client.transport = std::make_shared<transport::CurlTransport>();
    client.standard = true;
  }
  if (config != nullptr && config->Timeout.count() > 0) {
    client.timeout = config->Timeout;
  }
  return client;
}

void Client::SetTransport(std::shared_ptr<transport::HttpTransport> transport) {
  m_httpClient.transport = std::move(transport);
  m_httpClient.standard = false;
}

void Client::AppendUserAgent(const std::string& key, const std::string& value) {
  requests::AppendUserAgentItem(m_userAgent, key, value);
}

Expected<std::string> Client::GetEndpointRules(const std::string& regionId,
                                               const std::string& product) const {
  return endpoints::GetEndpointRules(*this, regionId, product);
}

Expected<responses::CommonResponse> Client::ProcessCommonRequest(requests::CommonRequest& request) {
  request.TransToCvdRequest();
  responses::CommonResponse response = responses::NewCommonResponse();
  KELP_TRY(DoAction(request, response));
  return response;
}

// Goes past DoAction, so SourceIp and SecureTransport aren't added to these requests.
Expected<responses::CommonResponse> Client::ProcessCommonRequestWithSigner(
    requests::CommonRequest& request, std::shared_ptr<auth::Signer> signer) {
  request.TransToCvdRequest();
  responses::CommonResponse response = responses::NewCommonResponse();
  KELP_TRY(DoActionWithSigner(request, response, std::move(signer)));
  return response;
}

Status Client::DoAction(requests::CvdRequest& request, responses::CvdResponse& response) {
  // Both values are needed, and SecureTransport must be exactly "true" or "false"; otherwise the
  // request is left alone.
  if ((SecureTransport == "true" || SecureTransport == "false") && !SourceIp.empty()) {
    auto* common = dynamic_cast<requests::CommonRequest*>(&request);
    // A CommonRequest isn't a RoaRequest by type, so its non-empty PathPattern tells that it will
    // be sent as one.
    bool roa = dynamic_cast<requests::RoaRequest*>(&request) != nullptr ||
               (common != nullptr && !common->PathPattern.empty());
    if (roa) {
      // Added before signing, so the signature covers them: ROA signs headers that start with
      // "x-cvd-", and RPC signs its query.
      request.addHeaderParam("x-cvd-proxy-source-ip", SourceIp);
      request.addHeaderParam("x-cvd-proxy-secure-transport", SecureTransport);
    } else {
      request.addQueryParam("SourceIp", SourceIp);
      request.addQueryParam("SecureTransport", SecureTransport);
    }
  }
  return DoActionWithSigner(request, response, nullptr);
}

// The built HttpRequest is dropped; what remains is the completed and signed request object.
Status Client::BuildRequestWithSigner(requests::CvdRequest& request, std::shared_ptr<auth::Signer> signer) {
  KELP_TRY(BuildRequest(request, signer));
  return {};
}

Expected<transport::HttpRequest> Client::BuildRequest(requests::CvdRequest& request,
                                                      const std::shared_ptr<auth::Signer>& signer) {
  request.addHeaderParam("x-sdk-core-version", std::string(kCoreVersion));
  const std::string region = request.GetRegionId().empty() ? m_regionId : request.GetRegionId();
  endpoints::CommonApiFunc commonApi = [this](const std::shared_ptr<requests::CommonRequest>& inner) {
    return ProcessCommonRequest(*inner);
  };
  KELP_TRY(endpoints::SelectEndpoint(*this, m_regionId, request, commonApi));
  if (request.GetScheme().empty()) {
    request.SetScheme(InitClientConfig()->Scheme);
  }
  KELP_TRY(requests::InitParams(request));
  std::shared_ptr<auth::Signer> useSigner = signer ? signer : m_signer;
  if (!useSigner) {
    return MakeError("the client has no credentials: initialise it with InitWithAccessKey first");
  }
  KELP_TRY(auth::Sign(request, *useSigner, region));
  if (request.GetStyle() == "ROA") {
    utils::Debug("stringToSign: {}", utils::MaskSensitive(request.GetStringToSign(), m_sensitive));
  }

  transport::HttpRequest httpRequest;
  httpRequest.Method = request.GetMethod();
  httpRequest.Url = request.BuildUrl();
  httpRequest.Body = request.GetBodyReader();
  KELP_TRY(utils::CheckUrl(httpRequest.Method, httpRequest.Url));
  // The User-Agent header is set, not added: a value of the same name in
  // the request's headers gives way to it.
  for (const auto& [name, value] : request.GetHeaders()) {
    if (utils::ToLower(name) != "user-agent") httpRequest.Headers.emplace_back(name, value);
  }
  httpRequest.Headers.emplace_back(
      "User-Agent", DefaultUserAgent() +
                        getSendUserAgent(InitClientConfig()->UserAgent, m_userAgent, request.GetUserAgent()));
  return httpRequest;
}

void Client::ApplyTimeouts(requests::CvdRequest& request, transport::HttpRequest& httpRequest) {
  std::chrono::nanoseconds readTimeout = request.GetReadTimeout();
  if (readTimeout.count() == 0) readTimeout = m_readTimeout;
  if (readTimeout.count() == 0) readTimeout = m_httpClient.timeout;
  if (readTimeout.count() == 0) {
    if (auto perAction =
            LookupApiReadTimeout(utils::ToLower(request.GetProduct()), request.GetActionName())) {
      readTimeout = *perAction;
    }
  }
  if (readTimeout.count() == 0) readTimeout = kDefaultReadTimeout;

  std::chrono::nanoseconds connectTimeout = request.GetConnectTimeout();
  if (connectTimeout.count() == 0) connectTimeout = m_connectTimeout;
  if (connectTimeout.count() == 0) connectTimeout = kDefaultConnectTimeout;

  m_httpClient.timeout = readTimeout;
  if (m_httpClient.standard) {
    m_httpClient.connectTimeout = connectTimeout;
  }
  httpRequest.Timeout = m_httpClient.timeout;
  httpRequest.ConnectTimeout =
      m_httpClient.standard ? m_httpClient.connectTimeout : std::chrono::nanoseconds(0);
}

// Lets OpenLogger and the template methods work before SetLogger has been called.
void Client::EnsureLogger() {
  if (!m_logger) {
    SetLogger("", "", &std::cout, "");
  }
}

// The new logger replaces the old one along with its template and last message. An empty channel
// leaves the current one in place.
void Client::SetLogger(const std::string& level, const std::string& channel, std::ostream* out,
                       const std::string& formatTemplate) {
  if (!channel.empty()) {
    SetLoggerChannel(channel);
  }
  m_logger = std::make_unique<Logger>(level, out, formatTemplate);
}

void Client::OpenLogger() {
  EnsureLogger();
  m_logger->isOpen = true;
}

// Unlike OpenLogger, this creates no logger: without one there is nothing to close.
void Client::CloseLogger() {
  if (m_logger) {
    m_logger->isOpen = false;
  }
}

void Client::SetTemplate(const std::string& formatTemplate) {
  EnsureLogger();
  m_logger->formatTemplate = formatTemplate;
}

// Reading the template or the last message also creates the default logger when there is none.
std::string Client::GetTemplate() {
  EnsureLogger();
  return m_logger->formatTemplate;
}

std::string Client::GetLoggerMsg() {
  EnsureLogger();
  return m_logger->lastLogMsg;
}

// A repeated call prints a warning and keeps the first pool with its sizes.
void Client::EnableAsync(std::int64_t poolSize, std::int64_t queueSize) {
  if (m_isOpenAsync) {
    std::fputs("warning: Please not call EnableAsync repeatedly\n", stdout);
    std::fflush(stdout);
    return;
  }
  m_isOpenAsync = true;
  m_asyncTaskQueue =
      std::make_unique<TaskPool>(static_cast<std::size_t>(std::max<std::int64_t>(poolSize, 1)),
                                 static_cast<std::size_t>(std::max<std::int64_t>(queueSize, 1)));
}

Status Client::AddAsyncTask(TaskPool::Task task) {
  if (!m_asyncTaskQueue) {
    return std::unexpected(errors::NewClientError(errors::kAsyncFunctionNotEnabledCode,
                                                  std::string(errors::kAsyncFunctionNotEnabledMessage)));
  }
  m_asyncTaskQueue->Add(std::move(task));
  return {};
}

// Clearing the flag lets a later EnableAsync build a new pool.
void Client::Shutdown() {
  if (m_asyncTaskQueue) {
    m_asyncTaskQueue->Close();
  }
  m_isOpenAsync = false;
}

Status Client::DoActionWithSigner(requests::CvdRequest& request, responses::CvdResponse& response,
                                  std::shared_ptr<auth::Signer> signer) {
  if (!Network.empty() && !IsNameLike(Network)) {
    return MakeError("netWork contains invalid characters");
  }
  CallLog log(m_sensitive);
  Status status = RunCall(request, response, signer, log);
  // Whatever way the call ends, the access log gets its final line.
  log.printLog(m_logger.get(), status ? std::nullopt : std::optional<Error>(status.error()));
  return status;
}

Status Client::RunCall(requests::CvdRequest& request, responses::CvdResponse& response,
                       const std::shared_ptr<auth::Signer>& signer, CallLog& log) {
  KELP_TRY_ASSIGN(transport::HttpRequest httpRequest, PrepareAttempt(request, signer));
  // The secret values this call sends, in every form an answer may echo
  // them; a name may stand in both the query and the form.
  const std::vector<std::string> echoes =
      utils::EchoForms({&request.GetQueryParams(), &request.GetFormParams()}, m_sensitive);
  KELP_TRY(ChooseConnection(request, httpRequest.Url));

  const std::shared_ptr<Config> config = InitClientConfig();
  // The body of a successful answer goes to the request's sink while it
  // arrives, unless it is wanted whole here too (by the access log or the
  // debug channel, which print it) or an attempt that fails half-way could
  // be tried again; the sink then gets the whole body at the end.
  transport::BodySink* const sink = request.GetBodySink();
  const bool streaming = sink != nullptr && !m_logger && !utils::DebugEnabled() && !config->AutoRetry;
  for (std::int64_t attempt = 0; attempt <= config->MaxRetryTime; ++attempt) {
    if (attempt > 0) {
      // Try again with a fresh signature, time stamp and nonce.
      KELP_TRY_ASSIGN(httpRequest, PrepareAttempt(request, signer));
      log.printLog(m_logger.get(), std::nullopt);
      log.Reset();
    }
    ApplyConnection(httpRequest);
    httpRequest.Sink = streaming ? sink : nullptr;
    auto sent = SendAttempt(httpRequest, attempt, echoes, log);
    switch (DecideRetry(attempt, AttemptOutcome::Of(sent), *config)) {
      case RetryDecision::ReadAnswer:
        return FinishAnswer(request, response,
                            std::make_shared<const transport::HttpResponse>(std::move(*sent)), echoes, log);
      case RetryDecision::Fail:
        return std::unexpected(sent.error());
      case RetryDecision::FailTimedOut:
        return std::unexpected(RetriesExhausted(attempt + 1, sent.error()));
      case RetryDecision::TryAgain:
        break;
    }
  }
  // Only a negative MaxRetryTime gets here: no attempt was allowed.
  return MakeError("no request was sent: MaxRetryTime allows no attempt");
}

Expected<transport::HttpRequest> Client::PrepareAttempt(requests::CvdRequest& request,
                                                        const std::shared_ptr<auth::Signer>& signer) {
  KELP_TRY_ASSIGN(transport::HttpRequest httpRequest, BuildRequest(request, signer));
  ApplyTimeouts(request, httpRequest);
  return httpRequest;
}

Status Client::ChooseConnection(requests::CvdRequest& request, const std::string& url) {
  KELP_TRY_ASSIGN(auto proxy,
                  transport::ChooseProxy(m_proxy, utils::ToLower(request.GetScheme()) == "https", url));
  if (m_httpClient.standard) {
    m_httpClient.insecure = request.GetHTTPSInsecure().value_or(m_isInsecure);
    // The proxy is chosen afresh for every call: a proxy left over from an
    // earlier call must not carry a call that its no-proxy list exempts.
    m_httpClient.proxy = std::move(proxy);
  }
  return {};
}

void Client::ApplyConnection(transport::HttpRequest& httpRequest) const {
  if (m_httpClient.standard) {
    httpRequest.Insecure = m_httpClient.insecure;
    httpRequest.Proxy = m_httpClient.proxy;
    httpRequest.CaFile = utils::GetEnv("SSL_CERT_FILE");
    httpRequest.CaPath = utils::GetEnv("SSL_CERT_DIR");
  }
}

Expected<transport::HttpResponse> Client::SendAttempt(const transport::HttpRequest& httpRequest,
                                                      std::int64_t attempt,
                                                      const std::vector<std::string>& echoes, CallLog& log) {
  log.RecordAttempt(httpRequest, attempt);
  const auto started = std::chrono::steady_clock::now();
  log.RecordStart();
  auto sent = m_httpClient.transport->Send(httpRequest);
  log.RecordCost(std::chrono::steady_clock::now() - started);
  if (sent) {
    log.RecordAnswer(*sent, echoes);
  }
  utils::Debug("<");
  if (!sent) {
    utils::Debug(" Error: {}.", utils::MaskSensitive(sent.error().Message(), m_sensitive));
  }
  return sent;
}

Status Client::FinishAnswer(requests::CvdRequest& request, responses::CvdResponse& response,
                            std::shared_ptr<const transport::HttpResponse> answer,
                            const std::vector<std::string>& echoes, CallLog& log) {
  const bool streamed = answer->BodyStreamed;
  Status unmarshalled = responses::Unmarshal(response, std::move(answer), request.GetAcceptFormat());
  if (m_logger || utils::DebugEnabled()) {
    // Only a logger or the debug channel reads the body here; it can be
    // large. It is masked like the request lines because a service may echo
    // the request in it (the string to sign of a signature error).
    std::string body = utils::MaskAnswerText(response.GetHttpContentString(), m_sensitive, echoes);
    utils::Debug("{}", body);
    if (m_logger) log.RecordBody(std::move(body));
  }
  if (transport::BodySink* sink = request.GetBodySink(); sink != nullptr && response.IsSuccess() && !streamed) {
    sink->Write(response.GetHttpContentString());
  }
  if (!unmarshalled) {
    if (const auto* serverError = unmarshalled.error().As<errors::ServerError>()) {
      return std::unexpected(MaskedServerError(*serverError, response.GetHttpHeaders(),
                                               request.GetStringToSign(), m_sensitive, echoes));
    }
  }
  return unmarshalled;
}

}  // namespace kelp::sdk
