#pragma once

#include "pkg/genericclioptions/factory.hpp"
#include "sdk/testing/fake_transport.hpp"

#include <memory>
#include <optional>

namespace kelp::cmd::testing {

// A Factory for command tests. The merged context is the one the test sets
// (no configuration file is read), and every call goes to a fake transport
// that records the requests and replays the answers the test queues (a 200
// with "{}" when none is queued).
class TestFactory final : public genericclioptions::Factory {
 public:
  genericclioptions::Builder NewBuilder() override;
  Expected<std::unique_ptr<sdk::Client>> ToKelpClient() override;
  Expected<genericclioptions::Context> ToKelpContext() override;

  // What ToKelpContext gives: the error when one is set, else the context.
  genericclioptions::Context Context;
  std::optional<Error> ContextError;
  // How often a command asked for the context.
  int ContextReads = 0;

  std::shared_ptr<sdk::testing::FakeTransport> Transport = std::make_shared<sdk::testing::FakeTransport>();
};

}  // namespace kelp::cmd::testing
