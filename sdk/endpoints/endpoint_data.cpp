/*
 * Turns the endpoint JSON embedded in the program into product records and answers three lookups
 * over them. The built-in data is parsed once and kept for the life of the process, while the
 * lookups take their data as an argument, so tests can pass their own. A regional lookup takes two
 * steps: first the lists of a product, then the hosts of a region within the first list.
 */
#include "sdk/endpoints/endpoint_data.hpp"

#include "base/embedded_file.hpp"
#include "base/fatal.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <mutex>

namespace kelp {
extern const EmbeddedFile kSdkEndpointFiles[];
extern const std::size_t kSdkEndpointFilesCount;
}  // namespace kelp

namespace kelp::sdk::endpoints {

namespace {

constexpr std::string_view kDataFile = "endpoints_config.json";

// Empty when the path is not in the table. Parsing empty text fails, so the first use of the data
// then ends in Fatal.
std::string_view FindData() {
  for (std::size_t i = 0; i < kSdkEndpointFilesCount; ++i) {
    if (kSdkEndpointFiles[i].Path == kDataFile) {
      return kSdkEndpointFiles[i].Data;
    }
  }
  return {};
}

// Text members read as text; anything else (not in the built-in data) as
// empty text, which matches nothing.
std::string TextOf(simdjson::dom::object object, std::string_view key) {
  // The view points into memory owned by the parser, so the text is copied before it is returned.
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) {
    return {};
  }
  return std::string(text);
}

// The expression serves the error text alone; the lookups compare strings directly. A value such
// as a'b fails because its quote would end the literal after the a.
Status CheckQuoted(std::string_view expression, const std::string& value) {
  if (value.find('\'') != std::string::npos) {
    return MakeError(fmt::format("SyntaxError: unexpected token in expression {}",
                                 fmt::format(fmt::runtime(expression), value)));
  }
  return {};
}

}  // namespace

Expected<std::vector<ProductEndpoints>> ParseEndpointData(std::string_view json) {
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, hence the padded copy. The parser owns the parsed
  // tree and must outlive the elements used below.
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    return MakeError(simdjson::error_message(error));
  }
  simdjson::dom::array products;
  if (auto error = root["products"].get_array().get(products)) {
    return MakeError(fmt::format("products: {}", simdjson::error_message(error)));
  }
  std::vector<ProductEndpoints> out;
  for (simdjson::dom::element element : products) {
    simdjson::dom::object product;
    if (element.get_object().get(product) != simdjson::SUCCESS) {
      return MakeError("products: every product must be an object");
    }
    ProductEndpoints record;
    record.Code = TextOf(product, "code");
    record.GlobalEndpoint = TextOf(product, "global_endpoint");
    simdjson::dom::array regions;
    if (product["regional_endpoints"].get_array().get(regions) == simdjson::SUCCESS) {
      // Set before the loop so that an empty array stays a list without entries, while null or
      // another non-array leaves nullopt, which QueryRegionalEndpoints skips.
      record.RegionalEndpoints.emplace();
      for (simdjson::dom::element regionElement : regions) {
        simdjson::dom::object region;
        if (regionElement.get_object().get(region) != simdjson::SUCCESS) {
          return MakeError(fmt::format("{}: every regional endpoint must be an object", record.Code));
        }
        record.RegionalEndpoints->push_back({TextOf(region, "region"), TextOf(region, "endpoint")});
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

const std::vector<ProductEndpoints>& getEndpointConfigData() {
  static std::once_flag once;
  static std::vector<ProductEndpoints> data;
  // Concurrent first callers wait here until the parse is done. Afterwards the vector is only
  // read, so callers can share the reference without a lock.
  std::call_once(once, [] {
    auto parsed = ParseEndpointData(FindData());
    if (!parsed) {
      Fatal(fmt::format("init endpoint config data failed. {}", parsed.error().Message()));
    }
    data = std::move(*parsed);
  });
  return data;
}

Expected<std::vector<std::vector<RegionEndpoint>>> QueryRegionalEndpoints(
    const std::vector<ProductEndpoints>& data, const std::string& code) {
  KELP_TRY(CheckQuoted("products[?code=='{}'].regional_endpoints", code));
  std::vector<std::vector<RegionEndpoint>> out;
  for (const auto& product : data) {
    if (product.Code == code && product.RegionalEndpoints) {
      out.push_back(*product.RegionalEndpoints);
    }
  }
  return out;
}

Expected<std::vector<std::string>> QueryRegionEndpoint(const std::vector<std::vector<RegionEndpoint>>& lists,
                                                       const std::string& region) {
  KELP_TRY(CheckQuoted("[0][?region=='{}'].endpoint", region));
  std::vector<std::string> out;
  if (lists.empty()) {
    return out;
  }
  // Only the first list counts, as [0] demands: a region found just in a second product with the
  // same code gives no host.
  for (const auto& entry : lists.front()) {
    if (entry.Region == region) {
      out.push_back(entry.Endpoint);
    }
  }
  return out;
}

Expected<std::vector<std::string>> QueryGlobalEndpoint(const std::vector<ProductEndpoints>& data,
                                                       const std::string& code) {
  KELP_TRY(CheckQuoted("products[?code=='{}'].global_endpoint", code));
  std::vector<std::string> out;
  for (const auto& product : data) {
    if (product.Code == code) {
      // Empty hosts are kept, so the result can start with empty text even when a later product
      // has a host.
      out.push_back(product.GlobalEndpoint);
    }
  }
  return out;
}

}  // namespace kelp::sdk::endpoints
