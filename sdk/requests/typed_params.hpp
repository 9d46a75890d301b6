#pragma once

#include "base/error.hpp"
#include "sdk/requests/request.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelp::sdk::requests {

class ParamRecord;

// An element of an optional list: a text or an annotated record.
using ListElement = std::variant<std::string, const ParamRecord*>;

// A present value of a "Map" member.
using MapValue = std::variant<std::vector<std::string>, std::string, const ParamRecord*, std::int64_t>;

// A member's value as rendered JSON ("Json" members); an error ends the walk.
struct JsonText {
  Expected<std::string> Text;
};

// What a member holds, as the flattening walk sees it.
using FieldValue = std::variant<std::monostate,                           // nothing to add
                                std::string,                              // text
                                std::optional<StringMap>,                 // a map, sent as its JSON text
                                std::vector<std::string>,                 // a list of text
                                std::optional<std::vector<ListElement>>,  // an optional list
                                const ParamRecord*,                       // a nested record
                                std::optional<std::map<std::string, std::optional<MapValue>>>,  // "Map"
                                JsonText,                                                       // "Json"
                                std::int64_t>;

// One declared member of an annotated record: its own name, its parameter
// annotations and an accessor to its current value.
struct ParamMember {
  std::string Field;                // the member's own name
  std::optional<std::string> Name;  // "name": members without it are skipped
  std::string Position;             // "position": "Query", "Body", "Path" or "Header"
  std::optional<std::string> Type;  // "type": absent, "Repeated", "Struct", "Map" or "Json"
  std::function<FieldValue()> Value;
};

// A record whose members are flattened into request parameters. Typed
// requests derive from RpcRequest or RoaRequest and from this, and list
// their members in declaration order.
class ParamRecord {
 public:
  virtual ~ParamRecord() = default;
  virtual std::vector<ParamMember> ParamMembers() const = 0;
};

// Adds one parameter per leaf value of a typed request (nothing for a
// request that is not a ParamRecord, such as a CommonRequest). Names: a list
// element "<name>.<i>", a record member "<name>.<member>", a map entry
// "<name>.#<byte length of key>#<key>". The first error ends the walk;
// parameters added before it stay.
Status InitParams(CvdRequest& request);

// Stores one parameter: "Query", "Body", "Path" or "Header". An empty value
// adds nothing; any other position fails with SDK.UnsupportedParamPosition.
Status addParam(CvdRequest& request, const std::string& position, const std::string& key,
                const std::string& value);

}  // namespace kelp::sdk::requests
