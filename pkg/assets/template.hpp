#pragma once

#include "base/error.hpp"

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelp::assets {

// Template data of the add-on Deployment templates. Either field may be
// empty; the templates fall back to their defaults then.
struct Opts {
  std::string Registry;
  std::string Image;
};

// Template data of the cluster templates.
using TextMap = std::map<std::string, std::string>;

// What a template is rendered with: nothing, a text map or an Opts record.
using TemplateData = std::variant<std::monostate, TextMap, Opts>;

// A parsed text template of the small language the built-in manifests use:
//
//   literal text            copied as it is
//   {{ .key }}              the value of a map key or Opts field
//   {{ .key | default "x" }}  the value, or "x" when it is empty or absent
//
// Spaces inside the braces are optional; further "| default" stages may
// follow. Anything else inside braces is a parse error that names the line.
// A key missing from a text map (or any key without data) is an absent
// value: it prints as nothing and "default" replaces it.
class Template {
 public:
  static Expected<Template> Parse(std::string name, std::string_view text);

  // Renders with the data. An Opts record has only the fields Registry and
  // Image; another field name is an execution error.
  Expected<std::string> Execute(const TemplateData& data) const;

  const std::string& Name() const { return m_name; }

 private:
  struct Node {
    bool isAction = false;
    std::string text;                   // literal text, or the referenced key
    std::vector<std::string> defaults;  // fallbacks of the "default" stages, in order
    int line = 1;
  };

  std::string m_name;
  std::vector<Node> m_nodes;
};

// The "default" function: the value when it is a non-empty text, otherwise
// the fallback. An absent value is nullptr.
std::string defaultValue(std::string_view fallback, const std::string* value);

}  // namespace kelp::assets
