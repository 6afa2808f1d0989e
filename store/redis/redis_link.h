// One connection to the Redis master of an install, through hiredis: timeouts on connect and on
// every reply, reconnects that back off, the master looked up through the Sentinels after every
// reconnect, and script calls by digest with the full text as fallback. Not thread-safe: its
// owner serialises the calls. Logs an outage when it starts (with its reason), again when the
// reason changes, and once when it ends.
#pragma once

#include <hiredis/hiredis.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/redis/redis_scripts.h"
#include "store/redis/redis_settings.h"

namespace vormel {

struct ReplyDeleter {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
  void operator()(redisContext* context) const { redisFree(context); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextDeleter>;

class RedisLink {
 public:
  // `timeout` bounds the connect and each reply; `scripts` must outlive the link.
  RedisLink(RedisSettings settings, std::chrono::milliseconds timeout,
            std::span<const RedisScript* const> scripts);

  // Runs scripts[index] with `keys` and `args`, followed by WAIT when replicas are asked for,
  // in one round trip. True with the script's reply in `reply` once the server has run it and
  // enough replicas confirmed, or once it has run it while fewer replicas than asked for are
  // connected to it (degraded: logged once when it begins and once when it ends); false when
  // it cannot say so (LastError() tells why).
  bool Run(std::size_t index, std::span<const std::string> keys, std::span<const std::string> args,
           ReplyPtr& reply);

  const std::string& LastError() const { return error_; }
  // Why the store is unavailable, in a few words (connection refused, timeout, READONLY,
  // replicas not confirming, script error, ...); "" while it is not. Any thread.
  const char* OutageReason() const {
    const char* reason = reason_.load(std::memory_order_relaxed);
    return reason == nullptr ? "" : reason;
  }
  bool Connected() const { return context_ != nullptr; }
  int ReplicasAsked() const { return settings_.replicas; }
  // Replicas that confirmed the last write; -1 before it and when none are asked for. Any
  // thread.
  int ReplicasSeen() const { return replicasSeen_.load(std::memory_order_relaxed); }

 private:
  bool Connect();
  bool LookUpMaster(RedisEndpoint& master);
  bool Send(bool byDigest, std::size_t index, std::span<const std::string> keys,
            std::span<const std::string> args);
  bool Receive(ReplyPtr& reply);
  void Drop(const char* reason, const std::string& why);
  // Logs an outage when it begins, and again when its reason changes.
  void Fail(const char* reason, const std::string& why);
  void Succeed();
  // The replicas connected to the master; -1 (connection dropped) when it does not answer.
  int ConnectedReplicas();
  void NoteReplicas(int seen);

  RedisSettings settings_;
  std::chrono::milliseconds timeout_;
  std::span<const RedisScript* const> scripts_;
  std::vector<std::string> digests_;
  ContextPtr context_;
  std::size_t nextSentinel_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::milliseconds backoff_;
  bool down_ = false;
  bool degraded_ = false;
  std::atomic<int> replicasSeen_{-1};
  std::atomic<const char*> reason_{nullptr};  // one of the static texts of the .cc
  std::string error_;
  std::vector<const char*> argv_;
  std::vector<std::size_t> argvLengths_;
};

}  // namespace vormel
