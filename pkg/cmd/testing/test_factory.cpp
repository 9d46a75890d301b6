#include "pkg/cmd/testing/test_factory.hpp"

#include "sdk/client.hpp"

namespace kelp::cmd::testing {

genericclioptions::Builder TestFactory::NewBuilder() {
  return genericclioptions::Builder([this] { return ToKelpClient(); });
}

// As the program's own factory makes it, with the context's key and region,
// on the "vpc" network, but over the fake transport.
Expected<std::unique_ptr<sdk::Client>> TestFactory::ToKelpClient() {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, ToKelpContext());
  auto client = std::make_unique<sdk::Client>();
  KELP_TRY(client->InitWithAccessKey(context.RegionId, context.AccessKeyId, context.AccessKeySecret));
  client->SetTransport(Transport);
  client->Network = "vpc";
  return client;
}

Expected<genericclioptions::Context> TestFactory::ToKelpContext() {
  ++ContextReads;
  if (ContextError) return std::unexpected(*ContextError);
  return Context;
}

}  // namespace kelp::cmd::testing
