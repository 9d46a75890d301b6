#pragma once

#include "base/error.hpp"
#include "pkg/api/kelp.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelp::api {

// Decodes the body of a "DescribeVirtualNodes" answer.
//   - A key fills the field of the same name; failing that, the field whose
//     name matches it ignoring letter case. Unknown keys are ignored; null or
//     a missing key leaves a field empty (a list: absent).
//   - A value of the wrong JSON type anywhere (text for an integer, a number
//     with a fraction, an object for a text, ...) fails the whole decoding
//     with an error naming the field.
//   - Invalid JSON (including invalid UTF-8, numbers beyond 64 bits or a
//     double, nesting deeper than 1024) fails with the reader's error.
//   - The bare document `null` decodes to no record (an empty optional).
Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(
    std::string_view body);

// Compact JSON with every field in declaration order. Lists that are absent
// are written as null, present empty ones as []. Texts get the HTML-safe
// escapes (\u003c, \u003e, \u0026, \u2028, \u2029) on top of the usual JSON
// ones, and each invalid UTF-8 byte is written as \ufffd.
std::string ToJson(const DescribeVirtualNodesResponse& response);
std::string ToJson(const NullableList<Kelp>& nodes);
std::string ToJson(const Kelp& node);

}  // namespace kelp::api
