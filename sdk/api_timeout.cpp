#include "sdk/api_timeout.hpp"

#include "sdk/responses/json_reader.hpp"

#include <charconv>

namespace kelp::sdk {

namespace {

// Actions that are known to take longer than the default read time-out.
// Only the compute product has such actions; tarn calls use the default.
constexpr std::string_view kApiTimeouts = R"({
  "roost": {
    "AllocateDedicatedHosts": 10,
    "AttachInstanceRamRole": 10,
    "AttachKeyPair": 10,
    "CopyImage": 86,
    "CreateAutoSnapshotPolicy": 10,
    "CreateDisk": 17,
    "CreateImage": 36,
    "CreateInstance": 86,
    "CreateSnapshot": 23,
    "DeleteImage": 36,
    "DeleteInstance": 66,
    "DescribeInstances": 10,
    "ExportImage": 20,
    "ImportImage": 29,
    "ModifyInstanceSpec": 23,
    "RebootInstance": 10,
    "ReplaceSystemDisk": 133,
    "RunInstances": 86,
    "StartInstance": 46,
    "StopInstance": 27
  }
})";

}  // namespace

std::optional<std::chrono::seconds> LookupApiReadTimeout(const std::string& product,
                                                         const std::string& action) {
  // The table is small and consulted only when no other time-out is set.
  auto table = responses::ParseJson(kApiTimeouts);
  if (!table || table->kind != responses::JsonValue::Kind::Object) {
    return std::nullopt;
  }
  for (const auto& [code, actions] : table->members) {
    if (code != product) {
      continue;
    }
    for (const auto& [name, value] : actions.members) {
      if (name != action || value.kind != responses::JsonValue::Kind::Number) {
        continue;
      }
      long long seconds = 0;
      auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), seconds);
      if (ec == std::errc() && seconds != 0) {
        return std::chrono::seconds(seconds);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kelp::sdk
