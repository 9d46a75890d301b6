#pragma once

#include "pkg/api/taint.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelp::api {

// A list as it came in JSON: nothing when the key was absent or null, an
// empty vector when it was present but empty. The two are written back
// differently (null vs []).
template <class T>
using NullableList = std::optional<std::vector<T>>;

// One event of a virtual node.
struct Event {
  std::string Name;
  std::string Type;
  std::int64_t Count = 0;
  std::string FirstTimestamp;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
  std::string LastTimestamp;
  std::string Message;
  std::string Reason;
  bool operator==(const Event&) const = default;
};

// One virtual node as the API describes it. "Memeory" is the service's
// own spelling of the key, kept so the field round-trips.
struct Kelp {
  std::string VirtualNodeId;
  std::string VirtualNodeName;
  std::string RegionId;
  std::string ResourceGroupId;
  std::string SecurityGroupId;
  std::string VpcId;
  NullableList<std::string> VSwitchIds;
  std::string Status;
  std::string ClusterId;
  std::string Cpu;
  std::string Memeory;
  std::string CreationTime;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
  std::string EniInstanceId;
  std::string VirtualNodeVSwitchId;
  std::string VirtualNodeSecurityGroupId;
  NullableList<Event> Events;
  std::string InternetIp;
  std::string IntranetIp;
  NullableList<Tag> Tags;
  std::string ZoneId;
  bool operator==(const Kelp&) const = default;
};

// The answer to "DescribeVirtualNodes".
struct DescribeVirtualNodesResponse {
  std::int64_t TotalCount = 0;
  std::string NextToken;
  std::string RequestId;
  NullableList<Kelp> VirtualNodes;
  bool operator==(const DescribeVirtualNodesResponse&) const = default;
};

}  // namespace kelp::api
