#pragma once

#include "base/error.hpp"
#include "sdk/responses/json_reader.hpp"

#include <string_view>

namespace kelp::sdk::responses {

// A minimal XML reader for typed responses: the root element becomes an
// object of its child elements (repeated children become a list), an
// element with only text becomes that text. Attributes, comments,
// declarations and processing instructions are skipped; the five standard
// entities and numeric character references are decoded.
Expected<JsonValue> ParseXml(std::string_view text);

}  // namespace kelp::sdk::responses
