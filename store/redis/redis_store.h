// The shared store on Redis: every operation is one script call on the install's master (one
// round trip, WAIT included). Thread-safe: calls are serialised on the one connection, and none
// waits longer than the timeout (plus a reconnect's). The store connects at its first call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/redis/redis_link.h"
#include "store/redis/redis_settings.h"
#include "store/shared_store.h"

namespace vormel {

// Reply timeout for a commit interval: half of it, and never more than two seconds.
std::chrono::milliseconds RedisTimeoutFor(std::int32_t intervalMs);

class RedisStore final : public SharedStore {
 public:
  RedisStore(const RedisSettings& settings, std::chrono::milliseconds timeout);

  using SharedStore::Delete;
  using SharedStore::Pass;
  using SharedStore::Reset;
  using SharedStore::SetCounters;
  StoreStatus Pass(std::uint64_t sequence, std::span<const BatchEntry> batch,
                   std::int64_t knownEpoch, const DayWindow& days, SharedView& view) override;
  StoreStatus Add(const std::string& name, const std::string& storedDescription,
                  SharedChange& change) override;
  StoreStatus Reset(const std::string& name, std::int64_t value, const DayWindow& days,
                    SharedChange& change) override;
  StoreStatus Delete(const std::string& name, const DayWindow& days, SharedChange& change) override;
  StoreStatus Import(std::span<const ImportEntry> entries, int& imported) override;
  StoreStatus SetCounters(std::span<const ImportEntry> entries, const DayWindow& days,
                          SharedSet& outcome) override;
  StoreStatus SetDays(std::span<const DayEntry> entries, const DayWindow& days,
                      SharedChange& change) override;
  std::string LastError() const override;
  ReplicaLevel Replicas() const override;
  const char* OutageReason() const override { return link_.OutageReason(); }
  std::string InstanceId() const override { return instance_; }
  StoreStatus Resend(const std::string& instance, std::uint64_t sequence,
                     std::span<const BatchEntry> batch, const DayWindow& days) override;

  // New at every construction, so a restarted host never meets its old sequence numbers.
  const std::string& instance() const { return instance_; }

 private:
  // Pass under the seen marker `seenKey`; mutex_ held.
  StoreStatus RunPass(const std::string& seenKey, std::uint64_t sequence,
                      std::span<const BatchEntry> batch, std::int64_t knownEpoch,
                      const DayWindow& days, SharedView& view);
  StoreStatus Change(std::size_t script, std::span<const std::string> keys,
                     std::span<const std::string> args, SharedChange& change);
  // The keys of add, reset, delete and set: totals to nextgen, and with `born` the added
  // generations after them.
  std::span<const std::string> ChangeKeys(bool born) const {
    return std::span<const std::string>(changeKeys_, born ? 7 : 6);
  }
  // The key of `day`'s hits, prefixed.
  std::string DayKey(std::int32_t day) const {
    return prefix_ + kDayKeyPrefix + std::to_string(day);
  }
  // The arguments of the import and set scripts: the limit, then name, value and description
  // of every entry.
  void EntryArgs(std::span<const ImportEntry> entries);

  mutable std::mutex mutex_;
  std::string instance_;
  std::string keys_[7];  // totals gens names epoch desc nextgen imported, prefixed
  std::string prefix_;   // "{install}:"
  std::string seenKey_;
  std::string bornKey_;
  std::string changeKeys_[7];  // totals gens names epoch desc nextgen born, prefixed
  RedisLink link_;
  std::vector<std::string> args_;
};

// The SharedStoreFactory of builds with Redis.
std::unique_ptr<SharedStore> OpenRedisStore(const char* store, const char* install,
                                            const char* replicas, std::int32_t intervalMs,
                                            std::string& error);

}  // namespace vormel
