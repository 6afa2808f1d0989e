/*
 * Runs Lua scripts on a Redis master over one hiredis connection that is opened lazily and
 * reopened with a doubling backoff. Run connects when there is no context, pipelines EVALSHA (or
 * EVAL after NOSCRIPT) plus an optional WAIT, and reads both replies before judging either.
 * Connect finds the master through the Sentinels when configured, then pipelines ROLE, SELECT and
 * one SCRIPT LOAD per script, keeping each digest at its script's index. Fail, Drop and Succeed
 * share error_, reason_ and down_, so an outage is logged when it begins, when its reason changes
 * and when it ends; NoteReplicas does the same for missing replicas.
 */
#include "store/redis/redis_link.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/log.h"

namespace vormel {
namespace {

// Each attempt waits out the current backoff before the next: 200, 400, 800, 1600, 3200, then 5000
// ms for every later one, back to 200 after a successful connect.
constexpr std::chrono::milliseconds kFirstBackoff{200};
constexpr std::chrono::milliseconds kLongestBackoff{5000};

// Splits milliseconds into seconds and microseconds, e.g. 2500 ms gives {2, 500000}.
timeval ToTimeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

// Static texts, so their addresses can sit in the atomic reason_ and Fail can compare reasons by
// pointer.
constexpr char kRefused[] = "connection refused";
constexpr char kTimeout[] = "timeout";
constexpr char kLost[] = "connection lost";
constexpr char kReadOnly[] = "READONLY";
constexpr char kReplicas[] = "replicas not confirming";
constexpr char kScript[] = "script error";
constexpr char kNoMaster[] = "no master known";

// The reason of a failed connect or read, from hiredis's text for it.
const char* ReasonOf(const char* errstr) {
  // Matched by substring of hiredis's error text; anything not recognised counts as a lost
  // connection.
  if (std::strstr(errstr, "refused") != nullptr) return kRefused;
  if (std::strstr(errstr, "timed out") != nullptr ||
      std::strstr(errstr, "temporarily unavailable") != nullptr) {
    return kTimeout;
  }
  return kLost;
}

// False for a null reply, so callers can pass a missing reply without checking it first.
bool IsError(const redisReply* reply, std::string_view prefix) {
  return reply != nullptr && reply->type == REDIS_REPLY_ERROR &&
         std::string_view(reply->str, reply->len).starts_with(prefix);
}

// Serves both error messages and, in Connect, the digest returned by SCRIPT LOAD.
std::string ReplyText(const redisReply* reply) {
  if (reply == nullptr) return "no reply";
  if (reply->type == REDIS_REPLY_ERROR || reply->type == REDIS_REPLY_STATUS ||
      reply->type == REDIS_REPLY_STRING) {
    return std::string(reply->str, reply->len);
  }
  return "unexpected reply";
}

}  // namespace

// digests_ has one slot per script, so scripts_[i] and digests_[i] stay paired; Connect fills
// them.
RedisLink::RedisLink(RedisSettings settings, std::chrono::milliseconds timeout,
                     std::span<const RedisScript* const> scripts)
    : settings_(std::move(settings)),
      timeout_(timeout),
      scripts_(scripts),
      digests_(scripts.size()),
      backoff_(kFirstBackoff) {}

// Leaves the connection as it is; the second log fires only when the reason's address differs from
// the one held before.
void RedisLink::Fail(const char* reason, const std::string& why) {
  error_ = std::string(reason) + ": " + why;
  const char* before = reason_.exchange(reason, std::memory_order_relaxed);
  if (!down_) {
    down_ = true;
    LogError("shared store unavailable (%s): %s; counting goes on in memory until it is back",
             reason, why.c_str());
  } else if (before != reason) {
    LogError("shared store still unavailable, now (%s): %s", reason, why.c_str());
  }
}

// Logs recovery only when an outage was logged, so a success after a success is silent.
void RedisLink::Succeed() {
  error_.clear();
  reason_.store(nullptr, std::memory_order_relaxed);
  if (down_) {
    down_ = false;
    LogError("shared store reachable again");
  }
}

// With context_ reset, the next Run goes through Connect and its backoff.
void RedisLink::Drop(const char* reason, const std::string& why) {
  context_.reset();
  Fail(reason, why);
}

// A reply that is not a master's three-element ROLE answer counts as 0 connected replicas.
int RedisLink::ConnectedReplicas() {
  ReplyPtr reply(static_cast<redisReply*>(redisCommand(context_.get(), "ROLE")));
  if (reply == nullptr) {
    // The arguments, errstr included, are built before Drop frees the context.
    Drop(ReasonOf(context_->errstr), std::string("no answer from Redis: ") + context_->errstr);
    return -1;
  }
  // A master answers ["master", offset, [[ip, port, offset], ...]], listing online replicas.
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3 ||
      reply->element[2]->type != REDIS_REPLY_ARRAY) {
    return 0;
  }
  return static_cast<int>(reply->element[2]->elements);
}

// Logs only on transitions: with 2 asked, a first 1 logs the degradation, further 1s log nothing,
// and a 2 logs the recovery.
void RedisLink::NoteReplicas(int seen) {
  replicasSeen_.store(seen, std::memory_order_relaxed);
  if (seen < settings_.replicas && !degraded_) {
    degraded_ = true;
    LogError(
        "shared store degraded: %d of %d replicas connected to the master; writes are confirmed "
        "by the master alone until they are back",
        seen, settings_.replicas);
  } else if (seen >= settings_.replicas && degraded_) {
    degraded_ = false;
    LogError("shared store: %d of %d replicas confirm writes again", seen, settings_.replicas);
  }
}

// Tries each Sentinel once, starting at nextSentinel_: with three and nextSentinel_ 1, the order
// is 1, 2, 0. A Sentinel that cannot be reached keeps the previous `why`; only a wrong answer
// replaces it.
bool RedisLink::LookUpMaster(RedisEndpoint& master) {
  std::string why = "no Sentinel answered";
  for (std::size_t tried = 0; tried < settings_.sentinels.size(); ++tried) {
    const std::size_t at = (nextSentinel_ + tried) % settings_.sentinels.size();
    const RedisEndpoint& sentinel = settings_.sentinels[at];
    ContextPtr context(
        redisConnectWithTimeout(sentinel.host.c_str(), sentinel.port, ToTimeval(timeout_)));
    if (context == nullptr || context->err != 0) continue;
    redisSetTimeout(context.get(), ToTimeval(timeout_));
    ReplyPtr reply(static_cast<redisReply*>(redisCommand(
        context.get(), "SENTINEL get-master-addr-by-name %s", settings_.master.c_str())));
    if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
        reply->element[0]->type != REDIS_REPLY_STRING ||
        reply->element[1]->type != REDIS_REPLY_STRING) {
      why = "Sentinel " + sentinel.host + ":" + std::to_string(sentinel.port) +
            " knows no master " + settings_.master;
      continue;
    }
    master.host.assign(reply->element[0]->str, reply->element[0]->len);
    master.port = std::atoi(reply->element[1]->str);
    nextSentinel_ = at;  // ask the one that answered first next time
    return true;
  }
  Fail(kNoMaster, why);
  return false;
}

// Returns false without touching context_ on every failure; a failed Sentinel lookup also uses up
// the attempt.
bool RedisLink::Connect() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) return false;  // error_ still says why the last attempt failed
  // Set before trying, so failed attempts are spaced too; the doubling happens whatever the
  // outcome and is undone at success.
  nextAttempt_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);

  // The configured server, replaced by the Sentinels' answer when Sentinels are used.
  RedisEndpoint master = settings_.server;
  if (settings_.sentinel && !LookUpMaster(master)) return false;
  const std::string where = master.host + ":" + std::to_string(master.port);
  ContextPtr context(
      redisConnectWithTimeout(master.host.c_str(), master.port, ToTimeval(timeout_)));
  if (context == nullptr || context->err != 0) {
    Fail(context ? ReasonOf(context->errstr) : kLost,
         "cannot connect to " + where + ": " + (context ? context->errstr : "out of memory"));
    return false;
  }
  redisSetTimeout(context.get(), ToTimeval(timeout_));
  redisEnableKeepAlive(context.get());

  // One round trip: the role (a Sentinel may name a master that has just stepped down), the
  // database, and every script, whose digests the calls then use.
  redisAppendCommand(context.get(), "ROLE");
  redisAppendCommand(context.get(), "SELECT %d", settings_.db);
  for (const RedisScript* script : scripts_) {
    redisAppendCommand(context.get(), "SCRIPT LOAD %s", script->body);
  }
  // Replies come in order: 0 is ROLE, 1 is SELECT, 2+k is script k's digest. Only the first
  // problem is kept, but every reply is still read; a failed read returns at once.
  std::string problem;
  const char* reason = kLost;
  const std::size_t replies = 2 + scripts_.size();
  for (std::size_t i = 0; i < replies; ++i) {
    void* raw = nullptr;
    if (redisGetReply(context.get(), &raw) != REDIS_OK) {
      Fail(ReasonOf(context->errstr), "no answer from " + where + ": " + context->errstr);
      return false;
    }
    ReplyPtr reply(static_cast<redisReply*>(raw));
    if (i == 0) {
      const bool isMaster = reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
                            reply->element[0]->type == REDIS_REPLY_STRING &&
                            std::strcmp(reply->element[0]->str, "master") == 0;
      if (!isMaster && problem.empty()) {
        problem = where + " is not a master";
        reason = kReadOnly;
      }
    } else if (reply->type == REDIS_REPLY_ERROR) {
      if (problem.empty()) {
        problem = where + ": " + ReplyText(reply.get());
        // A failing SELECT counts as a lost connection, a failing SCRIPT LOAD as a script error.
        reason = i == 1 ? kLost : kScript;
      }
    } else if (i >= 2) {
      digests_[i - 2] = ReplyText(reply.get());
    }
  }
  if (!problem.empty()) {
    Fail(reason, problem);
    return false;
  }
  // Only now does the new context replace the old one, so a partly prepared connection is never
  // used.
  context_ = std::move(context);
  backoff_ = kFirstBackoff;
  return true;
}

// argv_ and argvLengths_ are reused between calls; the pointers in them need only live until
// redisAppendCommandArgv copies the command into the context's output buffer, which goes out at
// the next redisGetReply. Example: script 0 by digest, keys {a}, args {5} gives EVALSHA <digest> 1
// a 5.
bool RedisLink::Send(bool byDigest, std::size_t index, std::span<const std::string> keys,
                     std::span<const std::string> args) {
  const std::string keyCount = std::to_string(keys.size());
  argv_.clear();
  argvLengths_.clear();
  auto push = [this](const char* text, std::size_t length) {
    argv_.push_back(text);
    argvLengths_.push_back(length);
  };
  const char* body = scripts_[index]->body;
  if (byDigest) {
    push("EVALSHA", 7);
    push(digests_[index].data(), digests_[index].size());
  } else {
    push("EVAL", 4);
    push(body, std::strlen(body));
  }
  push(keyCount.data(), keyCount.size());
  for (const std::string& key : keys) push(key.data(), key.size());
  for (const std::string& arg : args) push(arg.data(), arg.size());
  redisAppendCommandArgv(context_.get(), static_cast<int>(argv_.size()), argv_.data(),
                         argvLengths_.data());
  if (settings_.replicas > 0) {
    // WAIT gives up before our own reply timeout does, so its answer always arrives.
    redisAppendCommand(context_.get(), "WAIT %d %lld", settings_.replicas,
                       static_cast<long long>(timeout_.count() / 2));
  }
  return true;
}

// A failed read drops the connection, since the pipeline can no longer be kept in step.
bool RedisLink::Receive(ReplyPtr& reply) {
  void* raw = nullptr;
  if (redisGetReply(context_.get(), &raw) != REDIS_OK) {
    Drop(ReasonOf(context_->errstr), std::string("no answer from Redis: ") + context_->errstr);
    return false;
  }
  reply.reset(static_cast<redisReply*>(raw));
  return true;
}

// At most two sends: by digest, then by full text after NOSCRIPT.
bool RedisLink::Run(std::size_t index, std::span<const std::string> keys,
                    std::span<const std::string> args, ReplyPtr& reply) {
  if (context_ == nullptr && !Connect()) return false;
  bool byDigest = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Send(byDigest, index, keys, args);
    ReplyPtr result;
    ReplyPtr confirmed;
    // Both replies are read before either is judged, so a retry or the next Run never reads a
    // stale WAIT answer.
    if (!Receive(result)) return false;
    if (settings_.replicas > 0 && !Receive(confirmed)) return false;
    if (IsError(result.get(), "NOSCRIPT") && byDigest) {
      byDigest = false;  // flushed scripts, or a server that restarted behind a proxy
      continue;
    }
    if (IsError(result.get(), "READONLY")) {
      // The master stepped down: reconnect at once, through the Sentinels when there are some.
      nextAttempt_ = {};
      Drop(kReadOnly, "the server turned into a replica");
      return false;
    }
    if (result->type == REDIS_REPLY_ERROR) {
      Fail(kScript,
           std::string("script ") + scripts_[index]->name + ": " + ReplyText(result.get()));
      return false;
    }
    if (settings_.replicas > 0) {
      // The WAIT count is capped at 1<<20 before the cast to int; a non-integer answer counts as 0
      // confirmations.
      const int seen = confirmed->type == REDIS_REPLY_INTEGER
                           ? static_cast<int>(std::min<long long>(confirmed->integer, 1 << 20))
                           : 0;
      // Example with 2 asked and 1 confirming: ROLE listing 1 connected replica accepts the write
      // as degraded; listing 2 fails it with kReplicas.
      if (seen < settings_.replicas) {
        // Replicas that are connected but do not confirm may lose the write; replicas that are
        // gone cannot confirm it, and holding the batch back would only lose it at stop.
        const int connected = ConnectedReplicas();
        if (connected < 0) return false;
        if (connected >= settings_.replicas) {
          Fail(kReplicas, "only " + std::to_string(seen) + " of " +
                              std::to_string(settings_.replicas) + " replicas confirmed the write");
          return false;
        }
      }
      // Reached both when enough replicas confirmed and when the write is accepted as degraded.
      NoteReplicas(seen);
    }
    Succeed();
    reply = std::move(result);
    return true;
  }
  Fail(kScript, "the server keeps forgetting the scripts");
  return false;
}

}  // namespace vormel
