/*
 * Describes records at compile time as tuples that pair a JSON key with a pointer to member. A
 * Schema specialization holds the tuple for one record, and FieldNames and ForEachField unpack it,
 * so callers can walk a record without naming its members. No record is stored here; a caller
 * applies field.Member to its own object.
 */
#pragma once

// The JSON names and order of the fields of every record, shared by the
// reader and the writer so the two cannot drift apart. Internal to kelp_api.

#include "pkg/api/kelp.hpp"
#include "pkg/api/taint.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

namespace kelp::api::json_schema {

// Both parameters are deduced: Field{"Count", &Event::Count} gets Event and std::int64_t. Name is
// only a view, so it needs text that outlives the schema, as a string literal does.
template <class Record, class T>
struct Field {
  std::string_view Name;
  T Record::*Member;
};

// Has no definition, so using a record without a specialization stops the build.
template <class Record>
struct Schema;

template <>
struct Schema<Tag> {
  static constexpr std::string_view kName = "Tag";
  static constexpr auto kFields = std::make_tuple(Field{"Key", &Tag::Key}, Field{"Value", &Tag::Value});
};

template <>
struct Schema<Event> {
  static constexpr std::string_view kName = "Event";
  static constexpr auto kFields = std::make_tuple(
      Field{"Name", &Event::Name}, Field{"Type", &Event::Type}, Field{"Count", &Event::Count},
      Field{"FirstTimestamp", &Event::FirstTimestamp}, Field{"LastTimestamp", &Event::LastTimestamp},
      Field{"Message", &Event::Message}, Field{"Reason", &Event::Reason});
};

template <>
struct Schema<Kelp> {
  static constexpr std::string_view kName = "Kelp";
  // The encoder writes keys in this order and its test compares the full text, so moving an entry
  // fails that test. A member missing here would be silently left out of the output.
  static constexpr auto kFields = std::make_tuple(
      Field{"VirtualNodeId", &Kelp::VirtualNodeId}, Field{"VirtualNodeName", &Kelp::VirtualNodeName},
      Field{"RegionId", &Kelp::RegionId}, Field{"ResourceGroupId", &Kelp::ResourceGroupId},
      Field{"SecurityGroupId", &Kelp::SecurityGroupId}, Field{"VpcId", &Kelp::VpcId},
      Field{"VSwitchIds", &Kelp::VSwitchIds}, Field{"Status", &Kelp::Status},
      Field{"ClusterId", &Kelp::ClusterId}, Field{"Cpu", &Kelp::Cpu}, Field{"Memeory", &Kelp::Memeory},
      Field{"CreationTime", &Kelp::CreationTime}, Field{"EniInstanceId", &Kelp::EniInstanceId},
      Field{"VirtualNodeVSwitchId", &Kelp::VirtualNodeVSwitchId},
      Field{"VirtualNodeSecurityGroupId", &Kelp::VirtualNodeSecurityGroupId}, Field{"Events", &Kelp::Events},
      Field{"InternetIp", &Kelp::InternetIp}, Field{"IntranetIp", &Kelp::IntranetIp},
      Field{"Tags", &Kelp::Tags}, Field{"ZoneId", &Kelp::ZoneId});
};

template <>
struct Schema<DescribeVirtualNodesResponse> {
  static constexpr std::string_view kName = "DescribeVirtualNodesResponse";
  static constexpr auto kFields =
      std::make_tuple(Field{"TotalCount", &DescribeVirtualNodesResponse::TotalCount},
                      Field{"NextToken", &DescribeVirtualNodesResponse::NextToken},
                      Field{"RequestId", &DescribeVirtualNodesResponse::RequestId},
                      Field{"VirtualNodes", &DescribeVirtualNodesResponse::VirtualNodes});
};

// The field names of a record, in order.
template <class Record>
constexpr auto FieldNames() {
  // The pack size becomes the array length: Tag yields two names, Key then Value.
  return std::apply(
      [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.Name...}; },
      Schema<Record>::kFields);
}

// Calls fn(field) for each field of a record, in order.
template <class Record, class Fn>
constexpr void ForEachField(Fn&& fn) {
  // The comma fold calls fn strictly left to right. Member types differ between fields, so fn must
  // accept each Field type, as a generic lambda does.
  std::apply([&](const auto&... field) { (fn(field), ...); }, Schema<Record>::kFields);
}

}  // namespace kelp::api::json_schema
