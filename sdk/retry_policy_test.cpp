/*
 * Checks the retry rules without any network: outcomes and errors are built by hand and passed to
 * the functions under test. One test runs a table of attempts and settings through DecideRetry,
 * one checks how an exchange is reduced to an outcome, and one checks the text and cause of the
 * final time-out error.
 */
#include "sdk/retry_policy.hpp"

#include "sdk/errors/client_error.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk {
namespace {

using transport::FailureKind;

TEST(RetryPolicyTest, DecidesByAttemptOutcomeAndConfiguration) {
  const AttemptOutcome ok{200};
  const AttemptOutcome notFound{404};
  // 499 and 500 sit on either side of the bound from which an answer is tried again.
  const AttemptOutcome lastBelow500{499};
  const AttemptOutcome serverError{500};
  const AttemptOutcome unavailable{503};
  // Outcomes without a status code stand for failed exchanges; only for these does DecideRetry
  // look at the failure kind.
  const AttemptOutcome refused{std::nullopt, FailureKind::Other};
  const AttemptOutcome deadline{std::nullopt, FailureKind::DeadlineExceeded};
  const AttemptOutcome untrusted{std::nullopt, FailureKind::UntrustedCertificate};
  const AttemptOutcome noLibrary{std::nullopt, FailureKind::Unavailable};
  struct Case {
    const char* name;
    std::int64_t attempt;
    AttemptOutcome outcome;
    bool autoRetry;
    std::int64_t maxRetryTime;
    RetryDecision want;
  };
  // With a maximum of 3, attempt 3 is the last one, so rows with attempt 2 still have a retry
  // left. The untrusted certificate appears both on attempt 0 and on attempt 3 to pin the order of
  // the checks: it fails as it is while attempts remain, but ends as a time-out on the last one.
  const Case cases[] = {
      {"off: a success is read", 0, ok, false, 3, RetryDecision::ReadAnswer},
      {"off: a 503 is read", 0, unavailable, false, 3, RetryDecision::ReadAnswer},
      {"off: a failure ends the call as it is", 0, refused, false, 3, RetryDecision::Fail},
      {"off: a deadline too", 0, deadline, false, 3, RetryDecision::Fail},
      {"off: on the last attempt too", 3, refused, false, 3, RetryDecision::Fail},
      {"on: a success is read", 0, ok, true, 3, RetryDecision::ReadAnswer},
      {"on: a 4xx is read", 0, notFound, true, 3, RetryDecision::ReadAnswer},
      {"on: 499 is read", 1, lastBelow500, true, 3, RetryDecision::ReadAnswer},
      {"on: 500 is tried again", 0, serverError, true, 3, RetryDecision::TryAgain},
      {"on: 503 is tried again", 2, unavailable, true, 3, RetryDecision::TryAgain},
      {"on: 503 on the last attempt is read", 3, unavailable, true, 3, RetryDecision::ReadAnswer},
      {"on: a failure is tried again", 0, refused, true, 3, RetryDecision::TryAgain},
      {"on: a deadline is tried again", 2, deadline, true, 3, RetryDecision::TryAgain},
      {"on: a missing library is tried again", 0, noLibrary, true, 3, RetryDecision::TryAgain},
      {"on: a failure on the last attempt times out", 3, refused, true, 3, RetryDecision::FailTimedOut},
      {"on: an untrusted certificate is never tried again", 0, untrusted, true, 3, RetryDecision::Fail},
      {"on: an untrusted certificate on the last attempt times out", 3, untrusted, true, 3,
       RetryDecision::FailTimedOut},
      {"on, no retries allowed: a failure times out at once", 0, refused, true, 0,
       RetryDecision::FailTimedOut},
      {"on, no retries allowed: a 503 is read", 0, unavailable, true, 0, RetryDecision::ReadAnswer},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since every row shares the one expectation below.
    SCOPED_TRACE(c.name);
    Config config;
    config.AutoRetry = c.autoRetry;
    config.MaxRetryTime = c.maxRetryTime;
    EXPECT_EQ(DecideRetry(c.attempt, c.outcome, config), c.want);
  }
}

TEST(RetryPolicyTest, OutcomeOfAnExchange) {
  const AttemptOutcome answered =
      AttemptOutcome::Of(transport::HttpResponse{"HTTP/1.1", 503, "Service Unavailable", {}, ""});
  // Comparing the optional with a number also fails when it is empty, so this covers the presence
  // of the code as well.
  EXPECT_EQ(answered.StatusCode, 503);

  // The kind has to survive the trip through the general Error type, from which Of recovers it by
  // type.
  const AttemptOutcome timedOut = AttemptOutcome::Of(std::unexpected(
      Error(std::make_shared<const transport::TransportError>(FailureKind::DeadlineExceeded, "late"))));
  EXPECT_FALSE(timedOut.StatusCode);
  EXPECT_EQ(timedOut.Failure, FailureKind::DeadlineExceeded);

  // A failure that is no transport error counts as an ordinary one.
  const AttemptOutcome plain = AttemptOutcome::Of(std::unexpected(MakeError("odd")));
  EXPECT_FALSE(plain.StatusCode);
  EXPECT_EQ(plain.Failure, FailureKind::Other);
}

TEST(RetryPolicyTest, RetriesExhaustedNamesTheLastFailure) {
  struct Case {
    FailureKind kind;
    std::string wantEnd;
  };
  // The untrusted certificate is listed because it too can reach this function, on the last
  // attempt, and must then get the connect sentence.
  for (const Case& c :
       {Case{FailureKind::DeadlineExceeded, " Read timeout. Please set a valid ReadTimeout."},
        Case{FailureKind::Other, " Connect timeout. Please set a valid ConnectTimeout."},
        Case{FailureKind::UntrustedCertificate, " Connect timeout. Please set a valid ConnectTimeout."}}) {
    const Error failure(std::make_shared<const transport::TransportError>(c.kind, "POST https://h: failed"));
    const Error exhausted = RetriesExhausted(2, failure);
    const auto* clientError = exhausted.As<errors::ClientError>();
    // Has to be fatal: the lines below dereference the pointer.
    ASSERT_NE(clientError, nullptr);
    EXPECT_EQ(clientError->ErrorCode(), "SDK.TimeoutError");
    // The count 2 passed above appears twice in the text, and only the closing sentence depends on
    // the kind of failure.
    EXPECT_EQ(
        clientError->Message(),
        "The request timed out 2 times(2 for retry), perhaps we should have the threshold raised a little?" +
            c.wantEnd);
    // The full message must end with the original failure, so that the cause is not lost behind
    // the time-out text.
    EXPECT_TRUE(exhausted.Message().ends_with("caused by:\nPOST https://h: failed")) << exhausted.Message();
  }
}

}  // namespace
}  // namespace kelp::sdk
