#pragma once

#include "base/error.hpp"
#include "sdk/auth/credentials.hpp"
#include "sdk/requests/request.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelp::sdk::auth {

// What a request is signed with.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual Expected<std::string> GetAccessKeyId() const = 0;
  // Parameters the signer adds to every request (none for access keys).
  virtual std::optional<requests::StringMap> GetExtraParam() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetType() const = 0;
  virtual std::string GetVersion() const = 0;
  // The Base64 HMAC-SHA1 of the string-to-sign, keyed with the secret
  // followed by the suffix.
  virtual std::string Sign(const std::string& stringToSign, const std::string& secretSuffix) const = 0;
};

// An AccessKeyCredential (or BaseCredential) gives an AccessKeySigner; any
// other kind fails with SDK.UnsupportedCredential.
Expected<std::shared_ptr<Signer>> NewSignerWithCredential(const std::shared_ptr<const Credential>& credential);

// Completes and signs a request by its style: RPC requests get the common
// query parameters and "Signature", ROA requests the common headers and
// "Authorization". Any other style fails with SDK.UnknownRequestType.
// regionId is the call's region, added as "RegionId" to RPC requests that
// have none.
Status Sign(requests::CvdRequest& request, const Signer& signer, const std::string& regionId);

// A hook receives the generator of a time text or nonce and returns the
// value to use; by default it simply calls the generator.
using GeneratorHook = std::function<std::string(const std::function<std::string()>&)>;

// While alive, replaces the date hook and/or the nonce hook used by Sign
// (an empty function leaves that hook as it is).
class ScopedSignHooks {
 public:
  ScopedSignHooks(GeneratorHook date, GeneratorHook nonce);
  ~ScopedSignHooks();
  ScopedSignHooks(const ScopedSignHooks&) = delete;
  ScopedSignHooks& operator=(const ScopedSignHooks&) = delete;

 private:
  GeneratorHook m_previousDate;
  GeneratorHook m_previousNonce;
};

}  // namespace kelp::sdk::auth
