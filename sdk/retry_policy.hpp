#pragma once

#include "base/error.hpp"
#include "sdk/config.hpp"
#include "sdk/transport/http_transport.hpp"

#include <cstdint>
#include <optional>

namespace kelp::sdk {

// What became of one attempt: an answer with its status code, or a failure
// of the exchange.
struct AttemptOutcome {
  std::optional<int> StatusCode;                                   // none: the exchange failed
  transport::FailureKind Failure = transport::FailureKind::Other;  // read only when there is no answer

  static AttemptOutcome Of(const Expected<transport::HttpResponse>& sent);
};

// What the pipeline does after an attempt.
enum class RetryDecision {
  ReadAnswer,    // hand the answer to the response decoding
  TryAgain,      // build the request afresh and send it again
  Fail,          // end the call with the exchange's failure as it is
  FailTimedOut,  // end the call with SDK.TimeoutError (RetriesExhausted)
};

// The decision after attempt number `attempt` (from 0). Without AutoRetry
// every answer is read and every failure ends the call. With it, answers
// with a status of 500 or above and failures are tried again while attempts
// remain (at most MaxRetryTime + 1 in all); on the last attempt an answer is
// read and a failure becomes a time-out. A certificate from an untrusted
// authority is never tried again.
RetryDecision DecideRetry(std::int64_t attempt, const AttemptOutcome& outcome, const Config& config);

// SDK.TimeoutError for the last of `attempts` failed attempts, with the
// failure as its cause; the message ends with the read time-out sentence when
// the overall deadline expired and with the connect one otherwise.
Error RetriesExhausted(std::int64_t attempts, const Error& failure);

}  // namespace kelp::sdk
