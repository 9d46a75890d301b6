#pragma once

#include <string>

namespace kelp::sdk::auth {

// A credential value handed to NewSignerWithCredential. Only the access key
// kinds below are supported; the kind name appears in the error for others.
class Credential {
 public:
  virtual ~Credential() = default;
  virtual std::string KindName() const = 0;
};

// An access key pair. The secret is never sent and never printed.
class AccessKeyCredential : public Credential {
 public:
  AccessKeyCredential(std::string accessKeyId, std::string accessKeySecret)
      : AccessKeyId(std::move(accessKeyId)), AccessKeySecret(std::move(accessKeySecret)) {}
  std::string KindName() const override { return "AccessKeyCredential"; }

  std::string AccessKeyId;
  std::string AccessKeySecret;
};

// The older record of the same two fields; turned into an AccessKeyCredential.
class BaseCredential : public Credential {
 public:
  BaseCredential(std::string accessKeyId, std::string accessKeySecret)
      : AccessKeyId(std::move(accessKeyId)), AccessKeySecret(std::move(accessKeySecret)) {}
  std::string KindName() const override { return "BaseCredential"; }

  std::string AccessKeyId;
  std::string AccessKeySecret;
};

}  // namespace kelp::sdk::auth
