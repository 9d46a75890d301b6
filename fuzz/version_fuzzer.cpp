// Version parsing and ordering. Parsing never crashes in either mode; on the
// versions that parse (all in the same mode, as the commands compare them),
// the ordering is reflexive, antisymmetric and transitive.
//
// Input: the first byte chooses the mode (odd: semantic); the rest is split
// at line feeds into up to three versions.
#include "fuzz/fuzz_check.hpp"
#include "pkg/util/strings.hpp"
#include "pkg/util/version/version.hpp"

namespace {

using kelp::util::version::Version;
using kelp::util::version::compareInternal;

int Compare(const Version& a, const Version& b) {
  const int result = compareInternal(a, b);
  KELP_FUZZ_CHECK(result == -1 || result == 0 || result == 1);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool semantic = (data[0] & 1) != 0;
  const auto parts = kelp::util::Split(kelp::fuzz::AsText(data + 1, size - 1), '\n');

  std::vector<Version> versions;
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    auto other = kelp::util::version::parse(parts[i], !semantic);
    if (!other) KELP_FUZZ_CHECK(!other.error().Message().empty());
    auto version = kelp::util::version::parse(parts[i], semantic);
    if (version) versions.push_back(*version);
  }

  for (const Version& a : versions) {
    KELP_FUZZ_CHECK(Compare(a, a) == 0);
    for (const Version& b : versions) {
      KELP_FUZZ_CHECK(Compare(a, b) == -Compare(b, a));
      for (const Version& c : versions) {
        if (Compare(a, b) <= 0 && Compare(b, c) <= 0) KELP_FUZZ_CHECK(Compare(a, c) <= 0);
        if (Compare(a, b) == 0 && Compare(b, c) == 0) KELP_FUZZ_CHECK(Compare(a, c) == 0);
      }
    }
  }
  return 0;
}
