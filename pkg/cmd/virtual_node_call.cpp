#include "pkg/cmd/virtual_node_call.hpp"

#include "base/write_error.hpp"
#include "pkg/genericclioptions/factory.hpp"

#include <ostream>

namespace kelp::cmd {

Expected<std::string> KelpIdFromArgs(const std::vector<std::string>& args) {
  if (args.empty()) return MakeError("kelp id can't be empty");
  return args.front();
}

Status ValidateRegionAndId(genericclioptions::Factory& factory, const std::string& kelpId) {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  if (context.RegionId.empty()) return MakeError("region-id can't be empty");
  if (kelpId.empty()) return MakeError("kelp-id can't be empty");
  return {};
}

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

Status ShowAnswer(const std::optional<genericclioptions::Result>& result,
                  const std::function<Status(const std::string& body)>& show) {
  if (!result) return {};
  if (result->Err()) return std::unexpected(*result->Err());
  return show(result->Response()->GetHttpContentString());
}

Status PrintAnswer(const std::optional<genericclioptions::Result>& result, std::ostream& out) {
  return ShowAnswer(result, [&out](const std::string& body) -> Status {
    // The call has been made: an answer that cannot be shown (a full disk, a
    // closed pipe) must not end as a success, or the new node's id is lost
    // without a word.
    out << body << '\n';
    out.flush();
    if (!out) return OutputWriteFailed();
    return {};
  });
}

}  // namespace kelp::cmd
