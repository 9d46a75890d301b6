// The template engine of the built-in manifests. Any text either parses or
// fails with an error naming the template; a parsed template renders with no
// data, a text map and an Opts record, the same way each time, and text
// without an action renders as itself.
//
// Input: the template; its lines of the form "key=value" also make the text
// map it is rendered with.
#include "fuzz/fuzz_check.hpp"
#include "pkg/assets/template.hpp"
#include "pkg/util/strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kelp::fuzz::AsText(data, size);
  auto parsed = kelp::assets::Template::Parse("fuzz.tmpl", text);
  if (!parsed) {
    KELP_FUZZ_CHECK(parsed.error().Message().starts_with("template: fuzz.tmpl:"));
    return 0;
  }

  kelp::assets::TextMap map;
  for (const std::string_view line : kelp::util::Split(text, '\n')) {
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) map[std::string(line.substr(0, equals))] = line.substr(equals + 1);
  }
  const kelp::assets::TemplateData datas[] = {std::monostate{}, map,
                                              kelp::assets::Opts{"registry.example", std::string(text)}};
  for (const kelp::assets::TemplateData& with : datas) {
    auto first = parsed->Execute(with);
    auto second = parsed->Execute(with);
    KELP_FUZZ_CHECK(first.has_value() == second.has_value());
    if (first) {
      KELP_FUZZ_CHECK(*first == *second);
    } else {
      KELP_FUZZ_CHECK(std::holds_alternative<kelp::assets::Opts>(with));
      KELP_FUZZ_CHECK(first.error().Message().starts_with("template: fuzz.tmpl:"));
    }
  }
  if (text.find("{{") == std::string_view::npos) {
    auto rendered = parsed->Execute(std::monostate{});
    KELP_FUZZ_CHECK(rendered && *rendered == text);
  }
  return 0;
}
