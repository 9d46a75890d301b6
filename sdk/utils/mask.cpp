#include "sdk/utils/mask.hpp"

#include "sdk/utils/form.hpp"
#include "sdk/utils/utils.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

namespace kelp::sdk::utils {

namespace {

struct Level {
  std::string_view equals;
  std::string_view separator;
};

// Plain, encoded once and encoded twice.
constexpr std::array<Level, 3> kLevels = {{{"=", "&"}, {"%3D", "%26"}, {"%253D", "%2526"}}};

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name counts only where a pair starts: at the beginning, after a pair
// separator of any level, after "?" or after white space.
bool AtPairStart(std::string_view before) {
  if (before.empty()) {
    return true;
  }
  char last = before.back();
  if (last == '&' || last == '?' || std::isspace(static_cast<unsigned char>(last)) != 0) {
    return true;
  }
  return EndsWith(before, "%26") || EndsWith(before, "%3F") || EndsWith(before, "%2526");
}

// Returns `from` itself for an empty value, and the text's size when neither separator nor white
// space follows.
std::size_t ValueEnd(std::string_view text, std::size_t from, std::string_view separator) {
  std::size_t end = from;
  while (end < text.size()) {
    if (text.substr(end, separator.size()) == separator ||
        std::isspace(static_cast<unsigned char>(text[end])) != 0) {
      break;
    }
    ++end;
  }
  return end;
}

std::string MaskOne(std::string_view text, std::string_view name, const Level& level) {
  std::string pattern(name);
  pattern.append(level.equals);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(pattern, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    std::size_t valueStart = hit + pattern.size();
    // In "MyKubeConfig=abc" the hit is at 2 and "My" is no pair start, so the text through "=" is
    // copied and the search goes on behind it.
    if (!AtPairStart(text.substr(0, hit))) {
      out.append(text.substr(pos, valueStart - pos));
      pos = valueStart;
      continue;
    }
    std::size_t valueEnd = ValueEnd(text, valueStart, level.separator);
    out.append(text.substr(pos, valueStart - pos));
    if (valueEnd > valueStart) {
      out.append(kMaskedValue);
    }
    // The separator is not skipped: it is copied with the next piece.
    pos = valueEnd;
  }
}

}  // namespace

SensitiveParams DefaultSensitiveParams() { return {"KubeConfig"}; }

std::string MaskSensitive(std::string_view text, const SensitiveParams& names) {
  std::string out(text);
  for (const auto& name : names) {
    // An empty name would reduce the pattern to the equals sign alone.
    if (name.empty()) {
      continue;
    }
    for (const auto& level : kLevels) {
      out = MaskOne(out, name, level);
    }
  }
  return out;
}

std::vector<std::string> EchoForms(std::initializer_list<const std::map<std::string, std::string>*> paramSets,
                                   const SensitiveParams& names) {
  constexpr std::size_t kShortest = 8;
  std::vector<std::string> forms;
  const auto add = [&](std::string form) {
    if (std::ranges::find(forms, form) == forms.end()) forms.push_back(std::move(form));
  };
  for (const auto* params : paramSets) {
    for (const auto& [name, value] : *params) {
      if (!names.contains(name) || value.size() < kShortest) continue;
      // In a string to sign a space of the once-encoded value is "%20", not
      // "+", before it is encoded again.
      const std::string once = FormEncode(value);
      std::string signable = once;
      ReplaceAll(signable, "+", "%20");
      for (std::string form : {once, FormEncode(once), FormEncode(signable)}) add(std::move(form));
      // A body echoing the value is shown as received, and a JSON writer
      // may write "/" as "\/", and "+" and "=" as \u escapes (Gson writes
      // "=" as "\u003d"). Each writer spells a character one way throughout.
      // Only characters the value holds give spellings of their own: a
      // kubeconfig can be large, and so is each spelling of it.
      static constexpr const char* kPlus[] = {"+", "\\u002B", "\\u002b"};
      static constexpr const char* kSlash[] = {"/", "\\/"};
      static constexpr const char* kEquals[] = {"=", "\\u003D", "\\u003d"};
      const auto spellings = [&](char c, std::span<const char* const> all) {
        return value.find(c) == std::string::npos ? all.first(1) : all;
      };
      for (const char* plus : spellings('+', kPlus)) {
        for (const char* slash : spellings('/', kSlash)) {
          for (const char* equals : spellings('=', kEquals)) {
            std::string form = value;
            ReplaceAll(form, "+", plus);
            ReplaceAll(form, "/", slash);
            ReplaceAll(form, "=", equals);
            add(std::move(form));
          }
        }
      }
    }
  }
  // Longest first, so that a form inside a longer one cannot leave part of
  // the longer one unmasked.
  std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

std::string MaskEchoes(std::string_view text, const std::vector<std::string>& forms) {
  std::string out(text);
  for (const std::string& form : forms) ReplaceAll(out, form, kMaskedValue);
  return out;
}

std::string MaskAnswerText(std::string_view text, const SensitiveParams& names,
                           const std::vector<std::string>& echoes) {
  return MaskEchoes(MaskSensitive(text, names), echoes);
}

}  // namespace kelp::sdk::utils
