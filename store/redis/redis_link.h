// One connection to the Redis master of an install, through hiredis: timeouts on connect and on
// every reply, reconnects that back off, the master looked up through the Sentinels after every
// reconnect, and script calls by digest with the full text as fallback. Not thread-safe: its
// owner serialises the calls. Logs an outage once when it starts and once when it ends.
#pragma once

#include <hiredis/hiredis.h>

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
  // enough replicas confirmed; false when it cannot say so (LastError() tells why).
  bool Run(std::size_t index, std::span<const std::string> keys, std::span<const std::string> args,
           ReplyPtr& reply);

  const std::string& LastError() const { return error_; }
  bool Connected() const { return context_ != nullptr; }

 private:
  bool Connect();
  bool LookUpMaster(RedisEndpoint& master);
  bool Send(bool byDigest, std::size_t index, std::span<const std::string> keys,
            std::span<const std::string> args);
  bool Receive(ReplyPtr& reply);
  void Drop(const std::string& why);
  void Fail(const std::string& why);
  void Succeed();

  RedisSettings settings_;
  std::chrono::milliseconds timeout_;
  std::span<const RedisScript* const> scripts_;
  std::vector<std::string> digests_;
  ContextPtr context_;
  std::size_t nextSentinel_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::milliseconds backoff_;
  bool down_ = false;
  std::string error_;
  std::vector<const char*> argv_;
  std::vector<std::size_t> argvLengths_;
};

}  // namespace vormel
