// The `[global]` keys that point a host at Redis: `store=` (one server or a set of Sentinels),
// `install=` (the key prefix) and `replicas=` (how many replicas confirm a write). Plain values;
// parsing has no side effects.
#pragma once

#include <string>
#include <vector>

namespace vormel {

struct RedisEndpoint {
  std::string host;
  int port = 0;
};

struct RedisSettings {
  bool sentinel = false;
  RedisEndpoint server;                  // redis://: the one server
  std::vector<RedisEndpoint> sentinels;  // sentinel://: asked in turn for the master
  std::string master;                    // sentinel://: the monitored master's name
  int db = 0;
  std::string install = "vormel";
  int replicas = 0;

  // Every key of the install starts with this: one hash tag, so the keys stay together.
  std::string KeyPrefix() const { return "{" + install + "}:"; }
};

// True when `store` names Redis (redis:// or sentinel://); false for missing, empty or "ini".
bool NamesRedisStore(const char* store);

// Parses the three keys into `settings`. `install` and `replicas` may be empty (defaults
// "vormel" and 0). On failure returns false and says why in `error`.
bool ParseRedisSettings(const char* store, const char* install, const char* replicas,
                        RedisSettings& settings, std::string& error);

}  // namespace vormel
