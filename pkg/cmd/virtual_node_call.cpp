#include "pkg/cmd/virtual_node_call.hpp"

#include <ostream>

#include "pkg/genericclioptions/factory.hpp"

namespace kelp::cmd {

genericclioptions::Builder NewVirtualNodeCall(genericclioptions::Factory& factory, const std::string& action,
                                              const std::string& region, bool dry) {
  genericclioptions::Builder builder = factory.NewBuilder();
  builder.WithRequestAPIName(action)
      .WithRequestCommon(region)
      .WithRequestMethod("POST")
      .WithRequestScheme("https")
      .WithRequestVersion("2018-08-08")
      .WithDry(dry);
  return builder;
}

Status PrintAnswer(const std::optional<genericclioptions::Result>& result, std::ostream& out) {
  if (!result) return {};
  if (result->Err()) return std::unexpected(*result->Err());
  // The call has been made: an answer that cannot be shown (a full disk, a
  // closed pipe) must not end as a success, or the new node's id is lost
  // without a word.
  out << result->Response()->GetHttpContentString() << '\n';
  out.flush();
  if (!out) return MakeError("failed to write output");
  return {};
}

}  // namespace kelp::cmd
