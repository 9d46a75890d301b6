#pragma once

// The cloud provider's names that the built-in manifests and the commands
// share. This header is the single place they are defined: the build reads
// the values below and fills them into the manifests (placeholders named
// after the constant, between "@" signs, for example @kRoleLabelPrefix@), so
// the manifests and the code cannot drift apart. Keep each value a plain
// string literal on one line; the build parses them from this file.

#include <string>
#include <string_view>

namespace kelp::assets {

// clang-format off
// Label-key prefix of the role label that marks ClusterRoles aggregated into
// "system:kelp-aggregation"; the full key is the prefix, "/" and "kelp".
inline constexpr std::string_view kRoleLabelPrefix = "rbac.corvidcloud.com";

// API group of the tarn-profile Selector custom resource.
inline constexpr std::string_view kSelectorApiGroup = "tarn.corvidcloud.com";

// Host and repository namespace of the provider's public container registry,
// the fallback of the add-on Deployment images.
inline constexpr std::string_view kDefaultRegistry = "registry.corvidcloud.com/tarn";

// Source repositories of the add-ons, shown by `addon list`.
inline constexpr std::string_view kTarnProfileRepoUrl = "https://code.corvidcloud.com/tarn/tarn-profile.git";
inline constexpr std::string_view kKelpApproverRepoUrl = "https://code.corvidcloud.com/tarn/kelp-approver.git";

// clang-format on

// The role label key, as used in `kubectl label` calls.
inline std::string RoleLabelKey() { return std::string(kRoleLabelPrefix) + "/kelp"; }

}  // namespace kelp::assets
