/*
 * Completes a request in place with what its signing style needs, builds the string-to-sign from
 * the result and stores the signature in the request. The style selects one of two paths: RPC puts
 * everything in the query, ROA mostly in headers. In both, a value must be set before the string
 * is built, or the signature doesn't cover it. Times and nonces pass through hooks shared by the
 * whole process, which ScopedSignHooks swaps for a while under a mutex.
 */
#include "sdk/auth/signer.hpp"

#include "sdk/auth/signers/access_key_signer.hpp"
#include "sdk/auth/signers/algorithms.hpp"
#include "sdk/auth/string_to_sign.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/utils/form.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace kelp::sdk::auth {

namespace {

// The mutex guards both hooks. An empty hook means that the generator is called directly.
struct Hooks {
  std::mutex mutex;
  GeneratorHook date;
  GeneratorHook nonce;
};

// A local static is built on first use, so signing also works while other files are still
// initialising their globals.
Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

// The hook is copied under the lock but called after it is released. A hook that signs a request
// itself or creates a ScopedSignHooks would otherwise deadlock on the mutex, which isn't
// recursive.
std::string Through(GeneratorHook Hooks::*slot, const std::function<std::string()>& generator) {
  GeneratorHook hook;
  {
    std::lock_guard lock(TheHooks().mutex);
    hook = TheHooks().*slot;
  }
  return hook ? hook(generator) : generator();
}

// For a class with virtual functions, typeid on a reference gives the type of the actual object,
// so the error names the derived class and not the base.
template <class T>
std::string KindName(const T& value) {
  const char* mangled = typeid(value).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  // The string already has its own copy. The buffer comes from malloc, and when demangling failed
  // it is null, which free accepts.
  std::free(demangled);
  return name;
}

// The common parameters overwrite those the caller set under the same names. If the key id can't
// be obtained, the error is returned with the query already partly filled.
Status signRpcRequest(requests::CvdRequest& request, const Signer& signer, const std::string& regionId) {
  auto& query = request.GetQueryParams();
  query["Version"] = request.GetVersion();
  query["Action"] = request.GetActionName();
  query["Format"] = request.GetAcceptFormat();
  query["Timestamp"] = Through(&Hooks::date, [] { return utils::GetTimeInFormatISO8601(); });
  query["SignatureMethod"] = signer.GetName();
  query["SignatureType"] = signer.GetType();
  query["SignatureVersion"] = signer.GetVersion();
  query["SignatureNonce"] = Through(&Hooks::nonce, [] { return utils::GetUUID(); });
  auto accessKeyId = signer.GetAccessKeyId();
  if (!accessKeyId) {
    return std::unexpected(accessKeyId.error());
  }
  query["AccessKeyId"] = *accessKeyId;
  // Only a missing region is filled in; one that the caller set to an empty text is kept.
  if (!query.contains("RegionId")) {
    query["RegionId"] = regionId;
  }
  // The signer's own parameters come last, so they replace any equal name above, and they are
  // still covered by the signature.
  if (auto extra = signer.GetExtraParam()) {
    for (const auto& [key, value] : *extra) {
      query[key] = value;
    }
  }
  request.GetHeaders()["Content-Type"] = "application/x-www-form-urlencoded";
  request.SetContent(utils::GetUrlFormedMap(request.GetFormParams()));
  // A retry signs the same request again: the old signature must not take
  // part in the new string-to-sign.
  query.erase("Signature");
  std::string stringToSign = buildRpcStringToSign(request.GetMethod(), query, request.GetFormParams());
  request.SetStringToSign(stringToSign);
  // The key is the secret followed by "&": "testsecret" signs with "testsecret&".
  query["Signature"] = signer.Sign(stringToSign, "&");
  return {};
}

// Sets the headers that the string-to-sign is built from, so it has to run first. Tokens from the
// signer go into headers; its other parameters join the query.
void completeROASignParams(requests::CvdRequest& request, const Signer& signer) {
  auto& headers = request.GetHeaders();
  if (auto extra = signer.GetExtraParam()) {
    for (const auto& [key, value] : *extra) {
      if (key == "SecurityToken") {
        headers["x-cvd-security-token"] = value;
      } else if (key == "BearerToken") {
        headers["x-cvd-bearer-token"] = value;
      } else {
        request.GetQueryParams()[key] = value;
      }
    }
  }
  headers["Date"] = Through(&Hooks::date, [] { return utils::GetTimeInFormatRFC2616(); });
  headers["x-cvd-signature-method"] = signer.GetName();
  headers["x-cvd-signature-version"] = signer.GetVersion();
  // Form parameters replace any content set before. The caller's content type survives unless it
  // is empty.
  if (!request.GetFormParams().empty()) {
    request.SetContent(utils::GetUrlFormedMap(request.GetFormParams()));
    auto it = headers.find("Content-Type");
    if (it == headers.end() || it->second.empty()) {
      headers["Content-Type"] = "application/x-www-form-urlencoded";
    }
  }
  // The digest is taken after the form has become the content; taken earlier, it would not match
  // the body.
  headers["Content-MD5"] = signers::GetMD5Base64(request.GetContent());
  if (!headers.contains("Content-Type")) {
    headers["Content-Type"] = "application/octet-stream";
  }
  // The comparison is exact, so "json" in lower case gets the octet-stream type.
  const std::string format = request.GetAcceptFormat();
  if (format == "XML") {
    headers["Accept"] = "application/xml";
  } else if (format == "JSON") {
    headers["Accept"] = "application/json";
  } else {
    headers["Accept"] = "application/octet-stream";
  }
}

// The string-to-sign of a ROA request is not written to the debug channel
// here: it holds the raw query, and the client writes it with sensitive
// values masked.
Status signRoaRequest(requests::CvdRequest& request, const Signer& signer) {
  // Asked for first, so that a failure leaves the request unchanged.
  auto accessKeyId = signer.GetAccessKeyId();
  if (!accessKeyId) {
    return std::unexpected(accessKeyId.error());
  }
  completeROASignParams(request, signer);
  // BuildQueries runs after the signer's parameters have joined the query, so they are signed too.
  std::string stringToSign =
      buildRoaStringToSign(request.GetMethod(), request.GetHeaders(), request.BuildQueries());
  request.SetStringToSign(stringToSign);
  request.GetHeaders()["Authorization"] = "cvd " + *accessKeyId + ":" + signer.Sign(stringToSign, "");
  return {};
}

}  // namespace

Status Sign(requests::CvdRequest& request, const Signer& signer, const std::string& regionId) {
  const std::string style = request.GetStyle();
  if (style == "RPC") {
    return signRpcRequest(request, signer, regionId);
  }
  if (style == "ROA") {
    return signRoaRequest(request, signer);
  }
  return std::unexpected(errors::NewClientError(errors::kUnknownRequestTypeErrorCode,
                                                fmt::format("Unknown Request Type: {}", KindName(request))));
}

Expected<std::shared_ptr<Signer>> NewSignerWithCredential(const std::shared_ptr<const Credential>& credential) {
  // A cast gives null for another kind and also for a null credential, which therefore falls
  // through both and is reported as "<nil>".
  if (auto accessKey = std::dynamic_pointer_cast<const AccessKeyCredential>(credential)) {
    return std::make_shared<signers::AccessKeySigner>(std::move(accessKey));
  }
  // The fields are copied into a new credential, so later changes to the old record don't reach
  // the signer.
  if (auto base = std::dynamic_pointer_cast<const BaseCredential>(credential)) {
    return std::make_shared<signers::AccessKeySigner>(
        std::make_shared<const AccessKeyCredential>(base->AccessKeyId, base->AccessKeySecret));
  }
  std::string kind = credential ? KindName(*credential) : std::string("<nil>");
  return std::unexpected(errors::NewClientError(
      errors::kUnsupportedCredentialErrorCode,
      fmt::format("Specified credential (type = {}) is not supported, please check", kind)));
}

// Both hooks are saved even if only one is replaced, so the destructor can restore them without
// conditions. Objects that overlap must end in reverse order of creation, or an older hook comes
// back too early. The change affects signing on all threads.
ScopedSignHooks::ScopedSignHooks(GeneratorHook date, GeneratorHook nonce) {
  std::lock_guard lock(TheHooks().mutex);
  m_previousDate = TheHooks().date;
  m_previousNonce = TheHooks().nonce;
  if (date) {
    TheHooks().date = std::move(date);
  }
  if (nonce) {
    TheHooks().nonce = std::move(nonce);
  }
}

ScopedSignHooks::~ScopedSignHooks() {
  std::lock_guard lock(TheHooks().mutex);
  TheHooks().date = std::move(m_previousDate);
  TheHooks().nonce = std::move(m_previousNonce);
}

}  // namespace kelp::sdk::auth
