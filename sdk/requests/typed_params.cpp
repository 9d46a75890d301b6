/*
 * Flattens a typed request into the plain text parameters it is sent with. InitParams looks for
 * the ParamRecord side of the request and hands it to a Walker, which goes through the members
 * depth first and extends the key at each level. Leaf values end in addParam, which stores them by
 * position. The walker keeps nothing but a reference to the request: position and key travel as
 * arguments, and a failing Status unwinds the whole recursion.
 */
#include "sdk/requests/typed_params.hpp"

#include "sdk/errors/client_error.hpp"
#include "sdk/utils/json_text.hpp"

#include <fmt/format.h>

namespace kelp::sdk::requests {

namespace {

// Joins several lambdas into one visitor. The using declaration puts their call operators into one
// overload set, from which std::visit picks by the type held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

class Walker {
 public:
  explicit Walker(CvdRequest& request) : m_request(request) {}

  // An empty position lets each member use its own; a non-empty one overrides it, so a nested
  // record goes where its outermost member goes. The prefix must already end in its dot: "Tag.2."
  // and "Key" give "Tag.2.Key". A Type that matches no branch adds nothing and is not an error.
  Status Record(const ParamRecord& record, const std::string& position, const std::string& prefix) {
    for (const ParamMember& member : record.ParamMembers()) {
      if (!member.Name) {
        continue;
      }
      std::string where = position.empty() ? member.Position : position;
      std::string key = prefix + *member.Name;
      // Calling an empty std::function would throw, so a member without an accessor reads as
      // holding nothing.
      FieldValue value = member.Value ? member.Value() : FieldValue{};
      if (!member.Type) {
        KELP_TRY(Plain(where, key, value));
      } else if (*member.Type == "Repeated") {
        KELP_TRY(List(where, key, value));
      } else if (*member.Type == "Struct") {
        KELP_TRY(Struct(where, key, value));
      } else if (*member.Type == "Map") {
        KELP_TRY(Map(where, key, value));
      } else if (*member.Type == "Json") {
        KELP_TRY(Json(where, key, value));
      }
    }
    return {};
  }

 private:
  Status Add(const std::string& position, const std::string& key, const std::string& value) {
    return addParam(m_request, position, key, value);
  }

  Status Plain(const std::string& position, const std::string& key, const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      return Add(position, key, *text);
    }
    if (const auto* map = std::get_if<std::optional<StringMap>>(&value)) {
      // A null map renders as "null", which is sent as nothing.
      return Add(position, key, *map ? utils::JsonObject(**map) : std::string());
    }
    return {};
  }

  // Numbers start at 1 and follow the place in the list. An empty text uses up its number, because
  // addParam skips it: "a", "", "c" are sent as key.1 and key.3.
  Status TextList(const std::string& position, const std::string& key, const std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      KELP_TRY(Add(position, fmt::format("{}.{}", key, i + 1), list[i]));
    }
    return {};
  }

  Status OptionalList(const std::string& position, const std::string& key,
                      const std::optional<std::vector<ListElement>>& list) {
    if (!list) {
      return {};
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      std::string itemKey = fmt::format("{}.{}", key, i + 1);
      const ListElement& element = (*list)[i];
      // A null record pointer adds nothing, but its number is used up all the same.
      if (const auto* text = std::get_if<std::string>(&element)) {
        KELP_TRY(Add(position, itemKey, *text));
      } else if (const ParamRecord* record = std::get<const ParamRecord*>(element)) {
        KELP_TRY(Record(*record, position, itemKey + "."));
      }
    }
    return {};
  }

  Status List(const std::string& position, const std::string& key, const FieldValue& value) {
    if (const auto* list = std::get_if<std::optional<std::vector<ListElement>>>(&value)) {
      return OptionalList(position, key, *list);
    }
    if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
      return TextList(position, key, *texts);
    }
    return {};
  }

  // Members of a "Struct" record are named by their own names; annotations
  // below this level are not read.
  Status Struct(const std::string& position, const std::string& key, const FieldValue& value) {
    // Two cases end here: the value is not a record at all, or it is a null record pointer.
    const auto* recordPtr = std::get_if<const ParamRecord*>(&value);
    if (recordPtr == nullptr || *recordPtr == nullptr) {
      return {};
    }
    for (const ParamMember& member : (*recordPtr)->ParamMembers()) {
      // Uses Field, so members without a Name are sent too. A record found inside goes back
      // through Record, where Name counts again and members without one are skipped.
      std::string memberKey = key + "." + member.Field;
      FieldValue inner = member.Value ? member.Value() : FieldValue{};
      Status status = std::visit(
          Overloaded{
              [&](const std::vector<std::string>& list) { return TextList(position, memberKey, list); },
              [&](const std::string& text) { return Add(position, memberKey, text); },
              [&](const ParamRecord* record) -> Status {
                return record ? Record(*record, position, memberKey + ".") : Status{};
              },
              [&](const std::optional<std::vector<ListElement>>& list) {
                return OptionalList(position, memberKey, list);
              },
              [](const auto&) -> Status { return {}; },
          },
          inner);
      KELP_TRY(status);
    }
    return {};
  }

  Status Map(const std::string& position, const std::string& key, const FieldValue& value) {
    const auto* map = std::get_if<std::optional<std::map<std::string, std::optional<MapValue>>>>(&value);
    if (map == nullptr || !*map) {
      return {};
    }
    for (const auto& [entryName, entryValue] : **map) {
      if (!entryValue) {
        continue;
      }
      std::string entryKey = fmt::format("{}.#{}#{}", key, entryName.size(), entryName);
      Status status = std::visit(
          Overloaded{
              [&](const std::vector<std::string>& list) { return TextList(position, entryKey, list); },
              [&](const std::string& text) { return Add(position, entryKey, text); },
              [&](const ParamRecord* record) -> Status {
                return record ? Record(*record, position, entryKey + ".") : Status{};
              },
              [&](std::int64_t number) { return Add(position, entryKey, std::to_string(number)); },
          },
          *entryValue);
      KELP_TRY(status);
    }
    return {};
  }

  Status Json(const std::string& position, const std::string& key, const FieldValue& value) {
    const auto* json = std::get_if<JsonText>(&value);
    if (json == nullptr) {
      return {};
    }
    // A rendering error is carried inside the value and surfaces only here, when the walk reaches
    // the member.
    if (!json->Text) {
      return std::unexpected(json->Text.error());
    }
    return Add(position, key, *json->Text);
  }

  CvdRequest& m_request;
};

}  // namespace

Status addParam(CvdRequest& request, const std::string& position, const std::string& key,
                const std::string& value) {
  // This test comes before the position is looked at, so an empty value succeeds even with an
  // unknown position or on a request that refuses path parameters.
  if (value.empty()) {
    return {};
  }
  if (position == "Body") {
    request.addFormParam(key, value);
  } else if (position == "Path") {
    return request.addPathParam(key, value);
  } else if (position == "Query") {
    request.addQueryParam(key, value);
  } else if (position == "Header") {
    request.addHeaderParam(key, value);
  } else {
    return std::unexpected(errors::NewClientError(
        errors::kUnsupportedParamPositionErrorCode,
        fmt::format("Specified param position ({}) is not supported, please upgrade sdk and retry",
                    position)));
  }
  return {};
}

Status InitParams(CvdRequest& request) {
  // A cross-cast: CvdRequest and ParamRecord are separate bases of a typed request, so only the
  // object's dynamic type can tell whether it has both.
  const auto* record = dynamic_cast<const ParamRecord*>(&request);
  if (record == nullptr) {
    return {};
  }
  return Walker(request).Record(*record, "", "");
}

}  // namespace kelp::sdk::requests
