// The configuration file reader, the YAML parser under it, and the YAML
// writer. Every text the parser gives is UTF-8 and every node it refers to
// exists; whatever loads is written back (at both indentations the program
// uses), the written text must load to the same records, and writing those
// gives the same text.
//
// An input that starts with a NUL byte is not YAML: the rest, split at 0x01,
// fills the fields of one context directly, so the writer also sees texts
// the YAML reader would rarely produce (only valid UTF-8: the file holds no
// other text).
#include "fuzz/fuzz_check.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/genericclioptions/config_writer.hpp"
#include "pkg/util/strings.hpp"
#include "pkg/util/utf8.hpp"
#include "pkg/util/yaml_document.hpp"

namespace {

using kelp::genericclioptions::Config;
using kelp::genericclioptions::Context;

bool SameRecords(const Config& a, const Config& b) {
  return a.Type == b.Type && a.CurrentContext == b.CurrentContext && a.Contexts == b.Contexts &&
         a.ContextMap == b.ContextMap;
}

void CheckRoundTrip(const Config& config) {
  for (const int indent : {2, 4}) {
    const std::string text = kelp::genericclioptions::EncodeConfig(config, indent);
    auto again = kelp::genericclioptions::ParseConfig(text, "emitted");
    if (!again) {
      std::fprintf(stderr, "emitted text does not load: %s\n---\n%s---\n", again.error().Message().c_str(),
                   text.c_str());
    }
    KELP_FUZZ_CHECK(again.has_value());
    if (!SameRecords(config, *again)) {
      std::fprintf(stderr, "emitted text loads differently:\n---\n%s---\n", text.c_str());
    }
    KELP_FUZZ_CHECK(SameRecords(config, *again));
    KELP_FUZZ_CHECK(kelp::genericclioptions::EncodeConfig(*again, indent) == text);
  }
}

void CheckDocument(const kelp::util::YamlDocument& document) {
  const std::size_t count = document.NodeCount();
  for (const kelp::util::YamlNodeId root : document.Roots()) KELP_FUZZ_CHECK(root < count);
  for (kelp::util::YamlNodeId id = 0; id < count; ++id) {
    const kelp::util::YamlNode& node = document.Node(id);
    KELP_FUZZ_CHECK(kelp::util::IsValidUtf8(node.Text));
    KELP_FUZZ_CHECK(node.Kind != kelp::util::YamlKind::Mapping || node.Items.size() % 2 == 0);
    // A node never holds itself.
    for (const kelp::util::YamlNodeId item : node.Items) KELP_FUZZ_CHECK(item != id && item < count);
    if (node.Mark.Line != 0) KELP_FUZZ_CHECK(node.Mark.Line > 0 && node.Mark.Column > 0);
  }
}

Config FromFields(std::string_view fields) {
  const auto parts = kelp::util::Split(fields, '\x01');
  auto at = [&parts](std::size_t i) { return i < parts.size() ? std::string(parts[i]) : std::string(); };
  Config config;
  config.Type = at(0);
  config.CurrentContext = at(1);
  Context context;
  std::string* texts[] = {&context.Name,          &context.KelpName,        &context.RegionId,
                          &context.NetworkType,   &context.AccessKeyId,     &context.AccessKeySecret,
                          &context.VSwitchId,     &context.SecurityGroupId, &context.ResourceGroupId,
                          &context.KubeConfig};
  std::size_t next = 2;
  for (std::string* text : texts) *text = at(next++);
  while (next < parts.size()) {
    context.Taints.push_back({at(next), at(next + 1), at(next + 2)});
    context.Tags.push_back({at(next + 3), at(next + 4)});
    next += 5;
  }
  config.Contexts.push_back(context);
  config.ContextMap.insert_or_assign(context.Name, context);
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelp::fuzz::AsText(data, size);
  if (!input.empty() && input.front() == '\0') {
    const std::string_view fields = input.substr(1);
    if (kelp::util::IsValidUtf8(fields)) CheckRoundTrip(FromFields(fields));
    return 0;
  }
  if (const auto document = kelp::util::ParseYaml(input)) CheckDocument(*document);
  auto config = kelp::genericclioptions::ParseConfig(input, "fuzz");
  if (config) CheckRoundTrip(*config);
  return 0;
}
