// Error bodies of the service and the text of the resulting ServerError.
// The fields taken from a JSON object body must agree with an independent
// reading of the same body (the first member of each name; null or absent
// leaves the field as it was), the text must start with its fixed lines, and
// the signature wrapper and the masking of secrets must take any body.
//
// Input: the body; the first line of the input also serves as the client's
// string-to-sign.
#include "fuzz/fuzz_check.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/utils/mask.hpp"

namespace {

using kelp::sdk::responses::JsonValue;

// The text of the first member named `key`; nullopt when absent or null.
// `known` is false when the member holds a value other than a string.
std::optional<std::string> FirstMember(const JsonValue& object, std::string_view key, bool& known) {
  known = true;
  for (const auto& [name, value] : object.members) {
    if (name != key) continue;
    if (value.kind == JsonValue::Kind::Null) return std::nullopt;
    if (value.kind != JsonValue::Kind::String) known = false;
    return value.text;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = kelp::fuzz::AsText(data, size);
  auto error = kelp::sdk::errors::NewServerError(400, body, "comment ");
  KELP_FUZZ_CHECK(error != nullptr);

  auto tree = kelp::sdk::responses::ParseJson(body);
  if (tree && tree->kind == JsonValue::Kind::Object) {
    const std::pair<std::string_view, std::string> expected[] = {
        {"RequestId", error->RequestId()}, {"HostId", error->HostId()}, {"Code", error->ErrorCode()},
        {"Recommend", error->Recommend()}, {"Message", error->Message()}};
    for (const auto& [key, actual] : expected) {
      bool known = true;
      const std::optional<std::string> member = FirstMember(*tree, key, known);
      if (!known) continue;
      const std::string fallback = key == "Message" ? std::string(body) : std::string();
      KELP_FUZZ_CHECK(actual == member.value_or(fallback));
    }
  } else if (!tree) {
    KELP_FUZZ_CHECK(error->Message() == body);
    KELP_FUZZ_CHECK(error->ErrorCode().empty());
  }

  const std::string stringToSign(body.substr(0, body.find('\n')));
  kelp::sdk::utils::HeaderMap headers{{"X-Request-Id", {std::string(body.substr(0, 16))}}, {"Empty", {}}};
  kelp::sdk::errors::WrapServerError(*error, headers, stringToSign, kelp::sdk::utils::DefaultSensitiveParams());

  const std::string text = error->Error();
  const std::string head = "SDK.ServerError\nErrorCode: " + error->ErrorCode() + "\nRecommend: comment ";
  KELP_FUZZ_CHECK(text.starts_with(head));
  KELP_FUZZ_CHECK(text.ends_with("\nRespHeaders: map[Empty:[] X-Request-Id:[" + std::string(body.substr(0, 16)) +
                                 "]]"));

  (void)kelp::sdk::utils::MaskSensitive(body, kelp::sdk::utils::DefaultSensitiveParams());
  return 0;
}
