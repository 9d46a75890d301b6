#include "pkg/util/version/version.hpp"

#include "base/fatal.hpp"
#include "base/quote.hpp"
#include "pkg/util/strings.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>

namespace kelp::util::version {
namespace {

// The patterns read bytes: "." matches any byte but a line feed, so text
// that is not UTF-8 after the numbers is refused by the suffix rules, like
// any other unexpected text there.
RE2::Options Bytes() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& VersionPattern() {
  static const RE2 pattern(R"(^\s*v?([0-9]+(?:\.[0-9]+)*)(.*)*$)", Bytes());
  return pattern;
}

const RE2& SuffixPattern() {
  static const RE2 pattern(
      R"(^(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?\s*$)", Bytes());
  return pattern;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Converts an unsigned base-10 number; the callers have already checked that
// it holds only digits, so the one failure left is a value out of range.
Expected<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return MakeError(fmt::format("parsing {}: value out of range", Quote(text)));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return MakeError(fmt::format("parsing {}: invalid syntax", Quote(text)));
  }
  return value;
}

bool HasLeadingZero(std::string_view number) { return number.size() > 1 && number.front() == '0'; }

// Orders two digit strings by value, of any length: numbers past 64 bits
// must not fall back to byte order, which would put 10^20 below 2.
int CompareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

}  // namespace

Expected<Version> parse(std::string_view text, bool semantic) {
  std::string numbers;
  std::string rest;
  if (!RE2::FullMatch(text, VersionPattern(), &numbers, &rest)) {
    return MakeError(fmt::format("could not parse {} as version", Quote(text)));
  }
  const auto parts = Split(numbers, '.');
  if ((semantic && parts.size() != 3) || (!semantic && parts.size() < 2)) {
    return MakeError(fmt::format("illegal version string {}", Quote(text)));
  }

  Version version;
  version.semver = semantic;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if ((semantic || i == 0) && HasLeadingZero(parts[i])) {
      return MakeError(
          fmt::format("illegal zero-prefixed version component {} in {}", Quote(parts[i]), Quote(text)));
    }
    auto value = ParseUint(parts[i]);
    if (!value) {
      return MakeError(fmt::format("illegal non-numeric version component {} in {}: {}", Quote(parts[i]),
                                   Quote(text), value.error().Message()));
    }
    version.components.push_back(*value);
  }

  if (semantic && !rest.empty()) {
    if (!RE2::FullMatch(rest, SuffixPattern(), &version.preRelease, &version.buildMetadata)) {
      return MakeError(
          fmt::format("could not parse pre-release/metadata ({}) in version {}", rest, Quote(text)));
    }
    if (!version.preRelease.empty()) {
      for (const std::string_view part : Split(version.preRelease, '.')) {
        if (AllDigits(part) && HasLeadingZero(part)) {
          return MakeError(
              fmt::format("illegal zero-prefixed version component {} in {}", Quote(part), Quote(text)));
        }
      }
    }
  }
  return version;
}

Version MustParseSemantic(std::string_view text) {
  auto version = parse(text, true);
  if (!version) {
    Fatal(version.error().Message());
  }
  return *version;
}

int compareInternal(const Version& v, const Version& other) {
  const auto& a = v.components;
  const auto& b = other.components;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  for (std::size_t i = common; i < a.size(); ++i) {
    if (a[i] != 0) return 1;
  }
  for (std::size_t i = common; i < b.size(); ++i) {
    if (b[i] != 0) return -1;
  }

  if (!v.semver || !other.semver) return 0;
  if (v.preRelease.empty() && !other.preRelease.empty()) return 1;
  if (!v.preRelease.empty() && other.preRelease.empty()) return -1;
  if (v.preRelease == other.preRelease) return 0;

  const auto mine = Split(v.preRelease, '.');
  const auto theirs = Split(other.preRelease, '.');
  const std::size_t commonParts = std::min(mine.size(), theirs.size());
  for (std::size_t i = 0; i < commonParts; ++i) {
    if (mine[i] == theirs[i]) continue;
    const bool mineNumeric = AllDigits(mine[i]);
    const bool theirsNumeric = AllDigits(theirs[i]);
    if (mineNumeric && theirsNumeric) {
      const int order = CompareNumbers(mine[i], theirs[i]);
      if (order != 0) return order;
      continue;  // equal values written differently (only possible with leading zeros)
    }
    // A number orders before any other identifier. Comparing such a pair as
    // bytes would make the ordering cyclic (9 < 10 numerically, but 10 < 10a
    // and 10a < 9 as bytes).
    if (mineNumeric != theirsNumeric) return mineNumeric ? -1 : 1;
    return mine[i] < theirs[i] ? -1 : 1;
  }
  if (mine.size() != theirs.size()) return mine.size() < theirs.size() ? -1 : 1;
  return 0;
}

Expected<bool> KubernetesOlderThan(const std::string& kubernetesVersion, std::string_view limit) {
  if (kubernetesVersion.empty()) return false;
  const auto version = parse(kubernetesVersion, true);
  if (!version) {
    return MakeError(fmt::format("invalid kubernetes version: {}", version.error().Message()));
  }
  return LessThan(*version, MustParseSemantic(limit));
}

}  // namespace kelp::util::version
