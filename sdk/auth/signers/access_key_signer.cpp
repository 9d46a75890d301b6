/*
 * Signs by appending the suffix to the secret and passing the result to ShaHmac1 as key.
 */
#include "sdk/auth/signers/access_key_signer.hpp"

#include "sdk/auth/signers/algorithms.hpp"

namespace kelp::sdk::auth::signers {

std::string AccessKeySigner::Sign(const std::string& stringToSign, const std::string& secretSuffix) const {
  return ShaHmac1(stringToSign, m_credential->AccessKeySecret + secretSuffix);
}

}  // namespace kelp::sdk::auth::signers
