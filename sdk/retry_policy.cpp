/*
 * Decides what follows one attempt at sending a request, keeping no state between calls.
 * AttemptOutcome::Of boils the exchange down to a status code or a kind of failure, and
 * DecideRetry weighs that against the attempt number and the configuration. When it answers
 * FailTimedOut, RetriesExhausted builds the error that ends the call.
 */
#include "sdk/retry_policy.hpp"

#include "sdk/errors/client_error.hpp"

#include <fmt/format.h>

namespace kelp::sdk {

AttemptOutcome AttemptOutcome::Of(const Expected<transport::HttpResponse>& sent) {
  if (sent) {
    return {sent->StatusCode};
  }
  // An error of another type has no kind and counts as Other, which is tried again like most
  // failures.
  const auto* transportError = sent.error().As<transport::TransportError>();
  return {std::nullopt, transportError != nullptr ? transportError->Kind : transport::FailureKind::Other};
}

RetryDecision DecideRetry(std::int64_t attempt, const AttemptOutcome& outcome, const Config& config) {
  // Attempts count from 0: with MaxRetryTime 3, attempt 3 is the fourth and last; with 0, the
  // first is already the last.
  const bool last = attempt >= config.MaxRetryTime;
  if (outcome.StatusCode) {
    return config.AutoRetry && *outcome.StatusCode >= 500 && !last ? RetryDecision::TryAgain
                                                                   : RetryDecision::ReadAnswer;
  }
  if (!config.AutoRetry) {
    return RetryDecision::Fail;
  }
  // Running out of attempts is checked first: a certificate refused on the
  // last attempt ends the call as a time-out like any other failure.
  if (last) {
    return RetryDecision::FailTimedOut;
  }
  return outcome.Failure == transport::FailureKind::UntrustedCertificate ? RetryDecision::Fail
                                                                         : RetryDecision::TryAgain;
}

Error RetriesExhausted(std::int64_t attempts, const Error& failure) {
  const auto* transportError = failure.As<transport::TransportError>();
  // Errors that are no TransportError get the connect wording too.
  const bool readTimeout =
      transportError != nullptr && transportError->Kind == transport::FailureKind::DeadlineExceeded;
  std::string message = fmt::format(
      "The request timed out {} times({} for retry), perhaps we should have the threshold raised a little?",
      attempts, attempts);
  message += readTimeout ? " Read timeout. Please set a valid ReadTimeout."
                         : " Connect timeout. Please set a valid ConnectTimeout.";
  return errors::NewClientError(errors::kTimeoutErrorCode, message, failure);
}

}  // namespace kelp::sdk
