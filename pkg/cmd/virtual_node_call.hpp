#pragma once

#include "base/error.hpp"
#include "pkg/genericclioptions/builder.hpp"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace kelp::genericclioptions {
class Factory;
}

namespace kelp::cmd {

// Help texts of the flags that create and update share.
inline constexpr const char* kClusterDNSHelp =
    "Comma-separated list of DNS server IP address. This value is used for containers DNS server in case of "
    "Pods with \"dnsPolicy=ClusterFirst\".";
inline constexpr const char* kClusterDomainHelp =
    "Domain for this cluster. If set, kubelet will configure all containers to search this domain in addition "
    "to the host's search domains";
inline constexpr const char* kCustomResourcesHelp =
    "CustomResources for kelp. If set, the kelp will report custom resources to apiserver.";

// The virtual node's id of delete, describe and update: the first argument
// ("kelp id can't be empty" without one).
Expected<std::string> KelpIdFromArgs(const std::vector<std::string>& args);

// The checks delete, describe and update start with: the context must name
// a region, then the id must not be empty.
Status ValidateRegionAndId(genericclioptions::Factory& factory, const std::string& kelpId);

// A builder for one virtual-node action, prepared the way every such call
// is: product "tarn", regional endpoint, the context's region, POST over
// https, API version "2018-08-08".
genericclioptions::Builder NewVirtualNodeCall(genericclioptions::Factory& factory, const std::string& action,
                                              const std::string& region, bool dry);

// What every virtual-node command does with the result of its call: nothing
// after a dry run (no result), the error of a failed call, else what `show`
// makes of the answer's text.
Status ShowAnswer(const std::optional<genericclioptions::Result>& result,
                  const std::function<Status(const std::string& body)>& show);

// ShowAnswer for create, update and delete: the answer's text and a line
// feed ("failed to write output" when that cannot be written).
Status PrintAnswer(const std::optional<genericclioptions::Result>& result, std::ostream& out);

}  // namespace kelp::cmd
