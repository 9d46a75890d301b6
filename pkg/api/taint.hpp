#pragma once

#include <string>

namespace kelp::api {

// A node taint, stored in contexts and sent as numbered call parameters.
struct Taint {
  std::string Key;
  std::string Value;
  std::string Effect;
  bool operator==(const Taint&) const = default;
};

// A resource tag.
struct Tag {
  std::string Key;
  std::string Value;
  bool operator==(const Tag&) const = default;
};

}  // namespace kelp::api
