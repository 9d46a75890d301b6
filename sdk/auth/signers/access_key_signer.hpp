/*
 * Adapts an access key pair to the Signer interface, answering from constants and the shared
 * credential.
 */
#pragma once

#include "sdk/auth/signer.hpp"

#include <memory>

namespace kelp::sdk::auth::signers {

// Signs with an access key pair: "HMAC-SHA1", version "1.0", empty type.
class AccessKeySigner : public Signer {
 public:
  // The pointer must not be null, because GetAccessKeyId and Sign dereference it directly.
  explicit AccessKeySigner(std::shared_ptr<const AccessKeyCredential> credential)
      : m_credential(std::move(credential)) {}

  // Succeeds without a lookup, since the id is already in memory.
  Expected<std::string> GetAccessKeyId() const override { return m_credential->AccessKeyId; }
  // With nullopt, signing adds no extra parameters.
  std::optional<requests::StringMap> GetExtraParam() const override { return std::nullopt; }
  std::string GetName() const override { return "HMAC-SHA1"; }
  std::string GetType() const override { return ""; }
  std::string GetVersion() const override { return "1.0"; }
  std::string Sign(const std::string& stringToSign, const std::string& secretSuffix) const override;

 private:
  std::shared_ptr<const AccessKeyCredential> m_credential;
};

}  // namespace kelp::sdk::auth::signers
