#pragma once

#include <any>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

namespace kelp::sdk::endpoints {

// A process-wide map from text keys to values of any type, guarded by a
// reader-writer lock. Entries are only added or overwritten.
class Cache {
 public:
  std::optional<std::any> Get(const std::string& key) const;
  void Set(const std::string& key, std::any value);
  // Forgets every entry. The program never does; tests do, so that each
  // starts as a fresh process would.
  void Clear();

 private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, std::any> m_entries;
};

// Hosts found by the location service, under "<product>#<region>".
Cache& EndpointCache();
// When each of those hosts was stored (Unix seconds, std::int64_t).
Cache& LastRefreshCache();

// The endpoint mapping table, keyed by lower-cased region and product:
// the mapped host, or empty text.
std::string GetEndpointFromMap(const std::string& regionId, const std::string& product);
void AddEndpointMapping(const std::string& regionId, const std::string& product, const std::string& host);

// Empties both caches and the mapping table (for tests, see Cache::Clear).
void ForgetEndpoints();

// True when the location host cached under key must be fetched again: no
// stored time, or stored more than 3600 seconds ago. A stored time of zero
// or less is replaced by the current time.
bool CheckCacheIsExpire(const std::string& key);

}  // namespace kelp::sdk::endpoints
