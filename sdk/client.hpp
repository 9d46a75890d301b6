#pragma once

#include "base/error.hpp"
#include "sdk/access_logger.hpp"
#include "sdk/auth/credentials.hpp"
#include "sdk/auth/signer.hpp"
#include "sdk/config.hpp"
#include "sdk/endpoints/endpoint_rules.hpp"
#include "sdk/requests/common_request.hpp"
#include "sdk/responses/response.hpp"
#include "sdk/task_pool.hpp"
#include "sdk/transport/http_transport.hpp"
#include "sdk/transport/proxy.hpp"
#include "sdk/utils/mask.hpp"

#include <chrono>
#include <vector>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kelp::sdk {

inline constexpr std::string_view kCoreVersion = "0.0.1";
inline constexpr std::chrono::seconds kDefaultConnectTimeout{5};
inline constexpr std::chrono::seconds kDefaultReadTimeout{10};

// "CorvidCloud (linux; amd64) cpp/<compiler version> Core/0.0.1"
const std::string& DefaultUserAgent();

// The user agent sent with a call: the default one, then " key/value" for
// each client item whose key the request does not have, each request item,
// and " Extra/<text>" for a configured extra text.
std::string getSendUserAgent(const std::string& configUserAgent,
                             const std::optional<requests::StringMap>& clientItems,
                             const std::optional<requests::StringMap>& requestItems);

// The client through which every cloud API call is made. It holds the
// region, the signer, the connection settings and the endpoint settings
// (Domain, EndpointMap, EndpointType, Network, inherited). A client is meant
// for one call at a time, and it must stay where it was made (it is neither
// copied nor moved): hold it in a std::unique_ptr when it must be passed on.
//
//   kelp::sdk::Client client;
//   KELP_TRY(client.InitWithAccessKey(region, keyId, keySecret));
//   client.Network = network;          // "" or "public", or e.g. "vpc"
//   client.EndpointType = "regional";
//   KELP_TRY_ASSIGN(auto response, client.ProcessCommonRequest(*request));
//   response.GetHttpContentString();
//
// Failed calls give a kelp::Error whose Message() is the text to show; its
// details are an errors::ClientError or errors::ServerError (or a plain
// text for a few checks, or a transport::TransportError from the HTTP layer).
class Client : public endpoints::EndpointSettings {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Forwarded to the service with every call when SecureTransport is
  // exactly "true" or "false" and SourceIp is set.
  std::string SourceIp;
  std::string SecureTransport;

  // Initialisation. The region id may hold only ASCII letters, digits, "_"
  // and "-" ("regionId contains invalid characters").
  Status InitWithAccessKey(const std::string& regionId, const std::string& accessKeyId,
                           const std::string& accessKeySecret);
  Status InitWithOptions(const std::string& regionId, std::shared_ptr<Config> config,
                         std::shared_ptr<const auth::Credential> credential);
  // The client's configuration, or a new default one (not stored).
  std::shared_ptr<Config> InitClientConfig() const;
  // Fails: a client needs credentials.
  Status Init();

  // Calls. ProcessCommonRequest converts the generic request, sends it and
  // returns the answer; any failure (transport, time-out, a status outside
  // 200..299) is the error.
  Expected<responses::CommonResponse> ProcessCommonRequest(requests::CommonRequest& request);
  Expected<responses::CommonResponse> ProcessCommonRequestWithSigner(requests::CommonRequest& request,
                                                                     std::shared_ptr<auth::Signer> signer);
  Status DoAction(requests::CvdRequest& request, responses::CvdResponse& response);
  // The pipeline; a null signer means the client's own.
  Status DoActionWithSigner(requests::CvdRequest& request, responses::CvdResponse& response,
                            std::shared_ptr<auth::Signer> signer);
  // Runs only the building step (host, parameters, signature, HTTP request).
  Status BuildRequestWithSigner(requests::CvdRequest& request, std::shared_ptr<auth::Signer> signer);

  // Settings.
  void SetHTTPSInsecure(bool insecure) { m_isInsecure = insecure; }
  bool GetHTTPSInsecure() const { return m_isInsecure; }
  void SetHttpProxy(std::string proxy) { m_proxy.HttpProxy = std::move(proxy); }
  std::string GetHttpProxy() const { return m_proxy.HttpProxy; }
  void SetHttpsProxy(std::string proxy) { m_proxy.HttpsProxy = std::move(proxy); }
  std::string GetHttpsProxy() const { return m_proxy.HttpsProxy; }
  void SetNoProxy(std::string noProxy) { m_proxy.NoProxy = std::move(noProxy); }
  std::string GetNoProxy() const { return m_proxy.NoProxy; }
  void SetReadTimeout(std::chrono::nanoseconds timeout) { m_readTimeout = timeout; }
  std::chrono::nanoseconds GetReadTimeout() const { return m_readTimeout; }
  void SetConnectTimeout(std::chrono::nanoseconds timeout) { m_connectTimeout = timeout; }
  std::chrono::nanoseconds GetConnectTimeout() const { return m_connectTimeout; }
  // Uses a custom exchanger as it is (no proxy, certificate or connect
  // settings applied to it).
  void SetTransport(std::shared_ptr<transport::HttpTransport> transport);
  std::shared_ptr<Config> GetConfig() const { return m_config; }
  std::shared_ptr<auth::Signer> GetSigner() const { return m_signer; }
  void SetSigner(std::shared_ptr<auth::Signer> signer) { m_signer = std::move(signer); }
  // Same rule as on a request: "core" and "cpp" are refused.
  void AppendUserAgent(const std::string& key, const std::string& value);
  Expected<std::string> GetEndpointRules(const std::string& regionId, const std::string& product) const;

  // Parameters and headers whose values are masked in debug lines and
  // access-log fields (by default "KubeConfig"). What is sent is unchanged.
  void SetSensitiveParams(utils::SensitiveParams names) { m_sensitive = std::move(names); }
  const utils::SensitiveParams& GetSensitiveParams() const { return m_sensitive; }

  // Access logger.
  void SetLogger(const std::string& level, const std::string& channel, std::ostream* out,
                 const std::string& formatTemplate);
  void OpenLogger();
  void CloseLogger();
  void SetTemplate(const std::string& formatTemplate);
  std::string GetTemplate();
  Logger* GetLogger() { return m_logger.get(); }
  std::string GetLoggerMsg();

  // Task pool.
  void EnableAsync(std::int64_t poolSize, std::int64_t queueSize);
  // Fails with SDK.AsyncFunctionNotEnabled before EnableAsync; after
  // Shutdown the task is dropped without error.
  Status AddAsyncTask(TaskPool::Task task);
  void Shutdown();

 private:
  // The HTTP client: a transport, whether it is a standard connection layer
  // (which takes the settings below), and the overall deadline. All of it
  // stays set from one call to the next.
  struct HttpClient {
    std::shared_ptr<transport::HttpTransport> transport;
    bool standard = false;
    std::chrono::nanoseconds timeout{0};
    std::chrono::nanoseconds connectTimeout{0};
    bool insecure = false;
    std::optional<transport::ProxySettings> proxy;
  };
  // The configuration's transport (a custom one, else a configured standard
  // one), or a new standard connection layer; and its overall deadline.
  static HttpClient NewHttpClient(const Config* config);

  // The steps of a call, in order. RunCall is the pipeline after the
  // network check: prepare an attempt, choose the connection, then send,
  // decide and, for the last answer, finish it.
  Status RunCall(requests::CvdRequest& request, responses::CvdResponse& response,
                 const std::shared_ptr<auth::Signer>& signer, CallLog& log);
  // Builds an attempt's HTTP request and puts the time-outs on it.
  Expected<transport::HttpRequest> PrepareAttempt(requests::CvdRequest& request,
                                                  const std::shared_ptr<auth::Signer>& signer);
  Expected<transport::HttpRequest> BuildRequest(requests::CvdRequest& request,
                                                const std::shared_ptr<auth::Signer>& signer);
  void ApplyTimeouts(requests::CvdRequest& request, transport::HttpRequest& httpRequest);
  // The call's proxy and certificate setting, kept in a standard connection
  // layer for every attempt (and left there for later calls).
  Status ChooseConnection(requests::CvdRequest& request, const std::string& url);
  void ApplyConnection(transport::HttpRequest& httpRequest) const;
  // Sends one attempt, recording it and its answer in the access log and on
  // the debug channel.
  Expected<transport::HttpResponse> SendAttempt(const transport::HttpRequest& httpRequest,
                                                std::int64_t attempt, const std::vector<std::string>& echoes,
                                                CallLog& log);
  // Decodes the last answer into the response; a server error gets the
  // signature-mismatch advice, and every text of it that the answer gave is
  // masked where it echoes a secret of the request (one of `echoes`).
  Status FinishAnswer(requests::CvdRequest& request, responses::CvdResponse& response,
                      std::shared_ptr<const transport::HttpResponse> answer,
                      const std::vector<std::string>& echoes, CallLog& log);
  void EnsureLogger();

  bool m_isInsecure = false;
  std::string m_regionId;
  std::shared_ptr<Config> m_config;
  transport::ProxyConfig m_proxy;
  std::unique_ptr<Logger> m_logger;
  std::optional<requests::StringMap> m_userAgent;
  std::shared_ptr<auth::Signer> m_signer;

  HttpClient m_httpClient;

  std::unique_ptr<TaskPool> m_asyncTaskQueue;
  std::chrono::nanoseconds m_readTimeout{0};
  std::chrono::nanoseconds m_connectTimeout{0};
  bool m_isOpenAsync = false;
  utils::SensitiveParams m_sensitive = utils::DefaultSensitiveParams();
};

}  // namespace kelp::sdk
