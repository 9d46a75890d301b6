/*
 * Holds the process-wide endpoint state: two caches and a table of mapped hosts, each a
 * function-local static built on first use and guarded by its own reader-writer lock. Lookups take
 * the lock shared and return copies, so no reference into a map outlives its lock. Freshness is
 * judged apart from the hosts: the expiry check looks only at the stored time, so a host and its
 * time have to be stored under the same key.
 */
#include "sdk/endpoints/cache.hpp"

#include "sdk/utils/clock.hpp"
#include "sdk/utils/utils.hpp"

#include <cstdint>
#include <mutex>

namespace kelp::sdk::endpoints {

namespace {

constexpr std::int64_t kFreshSeconds = 3600;

struct MappingTable {
  std::shared_mutex mutex;
  std::map<std::string, std::string> hosts;
};

MappingTable& Mapping() {
  static MappingTable table;
  return table;
}

std::string MappingKey(const std::string& regionId, const std::string& product) {
  return utils::ToLower(regionId) + "::" + utils::ToLower(product);
}

}  // namespace

std::optional<std::any> Cache::Get(const std::string& key) const {
  std::shared_lock lock(m_mutex);
  auto it = m_entries.find(key);
  if (it == m_entries.end()) {
    return std::nullopt;
  }
  return it->second;
}

void Cache::Set(const std::string& key, std::any value) {
  std::unique_lock lock(m_mutex);
  m_entries[key] = std::move(value);
}

void Cache::Clear() {
  std::unique_lock lock(m_mutex);
  m_entries.clear();
}

Cache& EndpointCache() {
  static Cache cache;
  return cache;
}

Cache& LastRefreshCache() {
  static Cache cache;
  return cache;
}

std::string GetEndpointFromMap(const std::string& regionId, const std::string& product) {
  std::shared_lock lock(Mapping().mutex);
  auto it = Mapping().hosts.find(MappingKey(regionId, product));
  return it == Mapping().hosts.end() ? std::string() : it->second;
}

void AddEndpointMapping(const std::string& regionId, const std::string& product, const std::string& host) {
  std::unique_lock lock(Mapping().mutex);
  Mapping().hosts[MappingKey(regionId, product)] = host;
}

void ForgetEndpoints() {
  EndpointCache().Clear();
  LastRefreshCache().Clear();
  std::unique_lock lock(Mapping().mutex);
  Mapping().hosts.clear();
}

bool CheckCacheIsExpire(const std::string& key) {
  auto stored = LastRefreshCache().Get(key);
  if (!stored) {
    return true;
  }
  // The cast matches the exact type only: a time stored as int gives null here and counts as
  // expired.
  const auto* time = std::any_cast<std::int64_t>(&*stored);
  if (time == nullptr) {
    return true;
  }
  std::int64_t storedTime = *time;
  std::int64_t now = utils::UnixNow();
  if (storedTime <= 0) {
    storedTime = now;
    LastRefreshCache().Set(key, storedTime);
  }
  // Strictly greater: an entry 3600 seconds old is still fresh, one of 3601 is expired.
  return now - storedTime > kFreshSeconds;
}

}  // namespace kelp::sdk::endpoints
