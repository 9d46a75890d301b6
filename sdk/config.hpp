#pragma once

#include "sdk/transport/http_transport.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kelp::sdk {

// The client's configuration. A plain Config{} holds zero values; NewConfig()
// gives one with the defaults: MaxRetryTime 3, MaxTaskQueueSize 1000,
// TaskPoolSize 5, Scheme "HTTP", everything else off or empty.
struct Config {
  bool AutoRetry = false;
  std::int64_t MaxRetryTime = 0;  // at most MaxRetryTime + 1 attempts
  std::string UserAgent;          // sent as an " Extra/<text>" item
  bool Debug = false;             // kept; the pipeline does not read it
  // A connection layer that takes the per-call settings (proxy, time-outs,
  // certificate checking) like the client's own.
  std::shared_ptr<transport::HttpTransport> HttpTransport;
  // Any other exchanger, used as it is; wins over HttpTransport.
  std::shared_ptr<transport::HttpTransport> Transport;
  bool EnableAsync = false;
  std::int64_t MaxTaskQueueSize = 0;
  std::int64_t TaskPoolSize = 0;
  std::string Scheme;                   // for requests that name none
  std::chrono::nanoseconds Timeout{0};  // when positive, the overall deadline

  Config& WithAutoRetry(bool value) {
    AutoRetry = value;
    return *this;
  }
  Config& WithMaxRetryTime(std::int64_t value) {
    MaxRetryTime = value;
    return *this;
  }
  Config& WithUserAgent(std::string value) {
    UserAgent = std::move(value);
    return *this;
  }
  Config& WithDebug(bool value) {
    Debug = value;
    return *this;
  }
  Config& WithTimeout(std::chrono::nanoseconds value) {
    Timeout = value;
    return *this;
  }
  Config& WithHttpTransport(std::shared_ptr<transport::HttpTransport> value) {
    HttpTransport = std::move(value);
    return *this;
  }
  Config& WithTransport(std::shared_ptr<transport::HttpTransport> value) {
    Transport = std::move(value);
    return *this;
  }
  Config& WithEnableAsync(bool value) {
    EnableAsync = value;
    return *this;
  }
  Config& WithMaxTaskQueueSize(std::int64_t value) {
    MaxTaskQueueSize = value;
    return *this;
  }
  Config& WithTaskPoolSize(std::int64_t value) {
    TaskPoolSize = value;
    return *this;
  }
  Config& WithScheme(std::string value) {
    Scheme = std::move(value);
    return *this;
  }
};

// Applies each field's default text: integers and durations parsed in base
// 10, flags true for "1", "t", "T", "TRUE", "true", "True", texts as they are.
void InitStructWithDefaultTag(Config& config);

// A fresh configuration with the defaults applied.
std::shared_ptr<Config> NewConfig();

}  // namespace kelp::sdk
