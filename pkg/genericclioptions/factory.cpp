#include "pkg/genericclioptions/factory.hpp"

#include "pkg/genericclioptions/config_flags.hpp"

namespace kelp::genericclioptions {
namespace {

class factoryImpl final : public Factory {
 public:
  explicit factoryImpl(ConfigFlags& clientGetter) : m_clientGetter(clientGetter) {}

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
