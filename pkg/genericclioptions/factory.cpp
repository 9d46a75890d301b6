/*
 * Serves clients and the merged context by passing requests on to one ConfigFlags object. The
 * factory holds it by reference, so the flags must outlive both the factory and the builders it
 * makes.
 */
#include "pkg/genericclioptions/factory.hpp"

#include "pkg/genericclioptions/config_flags.hpp"
#include "sdk/client.hpp"

namespace kelp::genericclioptions {
namespace {

class factoryImpl final : public Factory {
 public:
  explicit factoryImpl(ConfigFlags& clientGetter) : m_clientGetter(clientGetter) {}

  Builder NewBuilder() override {
    ConfigFlags* flags = &m_clientGetter;
    // Captures the flags, not this factory, so a builder does not depend on the factory's
    // lifetime. It calls the flags directly, so the "vpc" setting made in ToKelpClient below is
    // not applied here.
    return Builder([flags] { return flags->ToKelpClient(); });
  }

  Expected<std::unique_ptr<sdk::Client>> ToKelpClient() override {
    KELP_TRY_ASSIGN(auto client, m_clientGetter.ToKelpClient());
    client->Network = "vpc";
    return client;
  }

  Expected<Context> ToKelpContext() override {
    return m_clientGetter.ToRawKelpConfigLoader()->MergedContext();
  }

 private:
  ConfigFlags& m_clientGetter;
};

}  // namespace

std::unique_ptr<Factory> NewFactory(ConfigFlags& clientGetter) {
  return std::make_unique<factoryImpl>(clientGetter);
}

}  // namespace kelp::genericclioptions
