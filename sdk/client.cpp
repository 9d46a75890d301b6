#include "sdk/client.hpp"

#include "sdk/api_timeout.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/requests/typed_params.hpp"
#include "sdk/transport/curl_transport.hpp"
#include "sdk/transport/proxy.hpp"
#include "sdk/utils/debug.hpp"
#include "sdk/utils/environment.hpp"
#include "sdk/utils/form.hpp"
#include "sdk/utils/json_text.hpp"
#include "sdk/utils/url.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace kelp::sdk {

namespace {

constexpr std::string_view kProtocol = "HTTP/1.1";

#if defined(__linux__)
constexpr std::string_view kOsName = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOsName = "darwin";
#else
constexpr std::string_view kOsName = "unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view kArchName = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArchName = "arm64";
#else
constexpr std::string_view kArchName = "unknown";
#endif

bool IsNameLike(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; }) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

std::string HostName() {
  char buffer[256] = {0};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
    return {};
  }
  return buffer;
}

// The error of the last of `attempts` failed attempts, when every attempt
// allowed has been used.
Error RetriesExhausted(std::int64_t attempts, const Error& failure) {
  const auto* transportError = failure.As<transport::TransportError>();
  const bool readTimeout =
      transportError != nullptr && transportError->Kind == transport::FailureKind::DeadlineExceeded;
  std::string message = fmt::format(
      "The request timed out {} times({} for retry), perhaps we should have the threshold raised a little?",
      attempts, attempts);
  message += readTimeout ? " Read timeout. Please set a valid ReadTimeout."
                         : " Connect timeout. Please set a valid ConnectTimeout.";
  return errors::NewClientError(errors::kTimeoutErrorCode, message, failure);
}

}  // namespace

const std::string& DefaultUserAgent() {
  static const std::string agent =
      fmt::format("CorvidCloud ({}; {}) {}/{}.{}.{} Core/{}", kOsName, kArchName, requests::kRuntimeName,
                  __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, kCoreVersion);
  return agent;
}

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

Client::Client() = default;

Client::~Client() { Shutdown(); }

Status Client::InitWithAccessKey(const std::string& regionId, const std::string& accessKeyId,
                                 const std::string& accessKeySecret) {
  return InitWithOptions(regionId, InitClientConfig(),
                         std::make_shared<const auth::AccessKeyCredential>(accessKeyId, accessKeySecret));
}

std::shared_ptr<Config> Client::InitClientConfig() const { return m_config ? m_config : NewConfig(); }

Status Client::Init() { return MakeError("not support yet"); }

Status Client::InitWithOptions(const std::string& regionId, std::shared_ptr<Config> config,
                               std::shared_ptr<const auth::Credential> credential) {
  if (!regionId.empty() && !IsNameLike(regionId)) {
    return MakeError("regionId contains invalid characters");
  }
  m_regionId = regionId;
  m_config = config ? std::move(config) : NewConfig();
  m_httpClient = std::make_unique<HttpClient>();
  if (m_config->Transport) {
    m_httpClient->transport = m_config->Transport;
  } else if (m_config->HttpTransport) {
    m_httpClient->transport = m_config->HttpTransport;
    m_httpClient->standard = true;
  }
  if (m_config->Timeout.count() > 0) {
    m_httpClient->timeout = m_config->Timeout;
  }
  if (m_config->EnableAsync) {
    EnableAsync(m_config->TaskPoolSize, m_config->MaxTaskQueueSize);
  }
  auth::RefreshCallback refresh = [this](const std::shared_ptr<requests::CommonRequest>& request,
                                         const std::shared_ptr<auth::Signer>& signer) {
    return ProcessCommonRequestWithSigner(*request, signer);
  };
  auto signer = auth::NewSignerWithCredential(credential, std::move(refresh));
  if (!signer) {
    m_signer.reset();
    return std::unexpected(signer.error());
  }
  m_signer = std::move(*signer);
  return {};
}

void Client::SetTransport(std::shared_ptr<transport::HttpTransport> transport) {
  if (!m_httpClient) {
    m_httpClient = std::make_unique<HttpClient>();
  }
  m_httpClient->transport = std::move(transport);
  m_httpClient->standard = false;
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

Expected<responses::CommonResponse> Client::ProcessCommonRequestWithSigner(
    requests::CommonRequest& request, std::shared_ptr<auth::Signer> signer) {
  request.TransToCvdRequest();
  responses::CommonResponse response = responses::NewCommonResponse();
  KELP_TRY(DoActionWithSigner(request, response, std::move(signer)));
  return response;
}

Status Client::DoAction(requests::CvdRequest& request, responses::CvdResponse& response) {
  if ((SecureTransport == "true" || SecureTransport == "false") && !SourceIp.empty()) {
    auto* common = dynamic_cast<requests::CommonRequest*>(&request);
    bool roa = dynamic_cast<requests::RoaRequest*>(&request) != nullptr ||
               (common != nullptr && !common->PathPattern.empty());
    if (roa) {
      request.addHeaderParam("x-cvd-proxy-source-ip", SourceIp);
      request.addHeaderParam("x-cvd-proxy-secure-transport", SecureTransport);
    } else {
      request.addQueryParam("SourceIp", SourceIp);
      request.addQueryParam("SecureTransport", SecureTransport);
    }
  }
  return DoActionWithSigner(request, response, nullptr);
}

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
  if (!m_httpClient) {
    m_httpClient = std::make_unique<HttpClient>();
  }
  std::chrono::nanoseconds readTimeout = request.GetReadTimeout();
  if (readTimeout.count() == 0) readTimeout = m_readTimeout;
  if (readTimeout.count() == 0) readTimeout = m_httpClient->timeout;
  if (readTimeout.count() == 0) {
    if (auto perAction = LookupApiReadTimeout(utils::ToLower(request.GetProduct()), request.GetActionName())) {
      readTimeout = *perAction;
    }
  }
  if (readTimeout.count() == 0) readTimeout = kDefaultReadTimeout;

  std::chrono::nanoseconds connectTimeout = request.GetConnectTimeout();
  if (connectTimeout.count() == 0) connectTimeout = m_connectTimeout;
  if (connectTimeout.count() == 0) connectTimeout = kDefaultConnectTimeout;

  m_httpClient->timeout = readTimeout;
  if (!m_httpClient->transport) {
    // A fresh connection layer with nothing but the connect time-out.
    m_httpClient->transport = std::make_shared<transport::CurlTransport>();
    m_httpClient->standard = true;
    m_httpClient->insecure = false;
    m_httpClient->proxy.reset();
  }
  if (m_httpClient->standard) {
    m_httpClient->connectTimeout = connectTimeout;
  }
  httpRequest.Timeout = m_httpClient->timeout;
  httpRequest.ConnectTimeout =
      m_httpClient->standard ? m_httpClient->connectTimeout : std::chrono::nanoseconds(0);
}

void Client::EnsureLogger() {
  if (!m_logger) {
    SetLogger("", "", &std::cout, "");
  }
}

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

void Client::CloseLogger() {
  if (m_logger) {
    m_logger->isOpen = false;
  }
}

void Client::SetTemplate(const std::string& formatTemplate) {
  EnsureLogger();
  m_logger->formatTemplate = formatTemplate;
}

std::string Client::GetTemplate() {
  EnsureLogger();
  return m_logger->formatTemplate;
}

std::string Client::GetLoggerMsg() {
  EnsureLogger();
  return m_logger->lastLogMsg;
}

void Client::printLog(FieldMap& fields, const std::optional<Error>& error) {
  if (error) {
    fields["{error}"] = utils::MaskSensitive(error->Message(), m_sensitive);
  }
  fields["{time}"] = utils::FormatLocalTime(utils::Now());
  fields["{ts}"] = utils::GetTimeInFormatISO8601();
  fields["{channel}"] = LoggerChannel();
  if (!m_logger) {
    return;
  }
  m_logger->lastLogMsg = RenderLogTemplate(m_logger->formatTemplate, fields);
  if (m_logger->isOpen) {
    m_logger->Print(m_logger->lastLogMsg);
  }
}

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

void Client::Shutdown() {
  if (m_asyncTaskQueue) {
    m_asyncTaskQueue->Close();
  }
  m_isOpenAsync = false;
}

void Client::RecordAttempt(FieldMap& fields, const transport::HttpRequest& httpRequest,
                           std::int64_t retry) const {
  const std::string uri = utils::MaskSensitive(utils::UrlRequestUri(httpRequest.Url), m_sensitive);
  fields["{host}"] = utils::UrlHost(httpRequest.Url);
  fields["{method}"] = httpRequest.Method;
  fields["{uri}"] = uri;
  fields["{pid}"] = std::to_string(getpid());
  fields["{version}"] = std::string(kProtocol.substr(kProtocol.find('/') + 1));
  fields["{hostname}"] = HostName();
  std::map<std::string, std::vector<std::string>> shownHeaders;
  for (const auto& [name, value] : httpRequest.Headers) {
    shownHeaders[name].push_back(m_sensitive.contains(name) ? std::string(utils::kMaskedValue)
                                                            : utils::MaskSensitive(value, m_sensitive));
  }
  fields["{req_headers}"] = utils::JsonObject(shownHeaders);
  fields["{target}"] = utils::MaskSensitive(utils::UrlTarget(httpRequest.Url), m_sensitive);

  if (utils::DebugEnabled()) {
    utils::Debug("> {} {} {}", httpRequest.Method, uri, kProtocol);
    utils::Debug("> Host: {}", utils::UrlHost(httpRequest.Url));
    for (const auto& [name, values] : shownHeaders) {
      std::string joined;
      for (const auto& value : values) joined += value;
      utils::Debug("> {}: {}", name, joined);
    }
    utils::Debug(">");
    utils::Debug(" Retry Times: {}.", retry);
  }
}

std::string Client::MaskAnswerText(std::string_view text, const std::vector<std::string>& echoes) const {
  return utils::MaskEchoes(utils::MaskSensitive(text, m_sensitive), echoes);
}

void Client::RecordAnswer(FieldMap& fields, const transport::HttpResponse& answer,
                          const std::vector<std::string>& echoes) const {
  fields["{code}"] = std::to_string(answer.StatusCode);
  std::map<std::string, std::vector<std::string>> responseHeaders;
  for (const auto& [name, value] : answer.Headers) {
    responseHeaders[name].push_back(MaskAnswerText(value, echoes));
  }
  fields["{res_headers}"] = utils::JsonObject(responseHeaders);
  if (utils::DebugEnabled()) {
    utils::Debug("< {} {}", answer.Protocol, answer.Status());
    for (const auto& [name, values] : responseHeaders) {
      std::string joined;
      for (const auto& value : values) joined += value;
      utils::Debug("< {}: {}", name, joined);
    }
  }
}

Status Client::DoActionWithSigner(requests::CvdRequest& request, responses::CvdResponse& response,
                                  std::shared_ptr<auth::Signer> signer) {
  if (!Network.empty() && !IsNameLike(Network)) {
    return MakeError("netWork contains invalid characters");
  }
  FieldMap fields;
  auto resetFields = [&fields] {
    for (std::string_view name : kLogVariables) {
      fields[std::string(name)] = "";
    }
  };
  resetFields();
  // Whatever way the call ends, the access log gets its final line.
  auto finish = [&](Status status) -> Status {
    printLog(fields, status ? std::nullopt : std::optional<Error>(status.error()));
    return status;
  };

  auto built = BuildRequest(request, signer);
  if (!built) {
    return finish(std::unexpected(built.error()));
  }
  transport::HttpRequest httpRequest = std::move(*built);
  ApplyTimeouts(request, httpRequest);
  // The secret values this call sends, in every form an answer may echo
  // them; a name may stand in both the query and the form.
  const std::vector<std::string> echoes =
      utils::EchoForms({&request.GetQueryParams(), &request.GetFormParams()}, m_sensitive);

  auto proxy = transport::ChooseProxy(m_proxy, utils::ToLower(request.GetScheme()) == "https", httpRequest.Url);
  if (!proxy) {
    return finish(std::unexpected(proxy.error()));
  }
  if (m_httpClient->standard) {
    m_httpClient->insecure = request.GetHTTPSInsecure().value_or(m_isInsecure);
    // The proxy is chosen afresh for every call: a proxy left over from an
    // earlier call must not carry a call that its no-proxy list exempts.
    m_httpClient->proxy = std::move(*proxy);
  }
  auto applyConnection = [this](transport::HttpRequest& outgoing) {
    if (m_httpClient->standard) {
      outgoing.Insecure = m_httpClient->insecure;
      outgoing.Proxy = m_httpClient->proxy;
      outgoing.CaFile = utils::GetEnv("SSL_CERT_FILE");
      outgoing.CaPath = utils::GetEnv("SSL_CERT_DIR");
    }
  };
  applyConnection(httpRequest);

  const std::shared_ptr<Config> config = InitClientConfig();
  std::shared_ptr<const transport::HttpResponse> answer;
  for (std::int64_t retry = 0; retry <= config->MaxRetryTime; ++retry) {
    if (retry > 0) {
      printLog(fields, std::nullopt);
      resetFields();
    }
    RecordAttempt(fields, httpRequest, retry);
    const auto started = std::chrono::steady_clock::now();
    fields["{start_time}"] = utils::FormatLocalTime(utils::Now());
    auto sent = m_httpClient->transport->Send(httpRequest);
    fields["{cost}"] = FormatCost(std::chrono::steady_clock::now() - started);

    if (sent) {
      answer = std::make_shared<const transport::HttpResponse>(std::move(*sent));
      RecordAnswer(fields, *answer, echoes);
    }
    utils::Debug("<");

    if (!sent) {
      const Error failure = sent.error();
      utils::Debug(" Error: {}.", utils::MaskSensitive(failure.Message(), m_sensitive));
      if (!config->AutoRetry) {
        return finish(std::unexpected(failure));
      }
      if (retry == config->MaxRetryTime) {
        return finish(std::unexpected(RetriesExhausted(retry + 1, failure)));
      }
      const auto* transportError = failure.As<transport::TransportError>();
      if (transportError != nullptr && transportError->Kind == transport::FailureKind::UntrustedCertificate) {
        return finish(std::unexpected(failure));
      }
    }
    if (!config->AutoRetry || (answer && sent && answer->StatusCode < 500) || retry == config->MaxRetryTime) {
      break;
    }
    // Try again with a fresh signature, time stamp and nonce.
    auto rebuilt = BuildRequest(request, signer);
    if (!rebuilt) {
      return finish(std::unexpected(rebuilt.error()));
    }
    httpRequest = std::move(*rebuilt);
    ApplyTimeouts(request, httpRequest);
    applyConnection(httpRequest);
    answer.reset();
  }

  if (!answer) {
    // Only a negative MaxRetryTime gets here: no attempt was allowed.
    return finish(MakeError("no request was sent: MaxRetryTime allows no attempt"));
  }
  Status unmarshalled = responses::Unmarshal(response, answer, request.GetAcceptFormat());
  if (m_logger || utils::DebugEnabled()) {
    // Only a logger or the debug channel reads the body here; it can be
    // large. It is masked like the request lines because a service may echo
    // the request in it (the string to sign of a signature error).
    const std::string body =
        MaskAnswerText(response.GetHttpContentString(), echoes);
    if (m_logger) fields["{res_body}"] = body;
    utils::Debug("{}", body);
  }
  if (!unmarshalled) {
    if (const auto* serverError = unmarshalled.error().As<errors::ServerError>()) {
      auto wrapped = std::make_shared<errors::ServerError>(*serverError);
      errors::WrapServerError(*wrapped, response.GetHttpHeaders(), request.GetStringToSign(), m_sensitive);
      // Every text of the error that comes from the answer may echo a
      // secret of the request: its code and ids, the message, the
      // recommendation and the header values.
      const auto mask = [&](const std::string& text) { return MaskAnswerText(text, echoes); };
      wrapped->SetErrorCode(mask(wrapped->ErrorCode()));
      wrapped->SetRequestId(mask(wrapped->RequestId()));
      wrapped->SetHostId(mask(wrapped->HostId()));
      wrapped->SetMessage(mask(wrapped->Message()));
      wrapped->SetRecommend(mask(wrapped->Recommend()));
      if (auto headers = wrapped->RespHeaders()) {
        for (auto& [name, values] : *headers) {
          for (std::string& value : values) value = mask(value);
        }
        wrapped->SetRespHeaders(std::move(*headers));
      }
      return finish(std::unexpected(Error(std::shared_ptr<const ErrorDetail>(std::move(wrapped)))));
    }
  }
  return finish(unmarshalled);
}

}  // namespace kelp::sdk
