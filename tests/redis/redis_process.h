// Test helpers: redis-server and redis-sentinel as child processes on free loopback ports, each
// in its own temporary directory (removed at the end), and a plain hiredis client for checks.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/redis/redis_link.h"

namespace vormel::testing {

class RedisProcess {
 public:
  // A server with --appendonly yes --appendfsync always --save '' --enable-debug-command local,
  // plus `extra`.
  static std::unique_ptr<RedisProcess> Server(std::vector<std::string> extra = {});
  // A Sentinel that monitors 127.0.0.1:masterPort as `master` (quorum 1, down after 1 s).
  static std::unique_ptr<RedisProcess> Sentinel(int masterPort, const std::string& master);

  ~RedisProcess();  // kills the child, removes the directory

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  // Starts the process again on the same port and directory (so on the same append-only file)
  // and waits until it answers PING. False when it does not within 15 s.
  bool Start();
  void Kill(int signal);  // and waits for the exit

  // One command on a fresh connection; nullptr when the server does not answer.
  ReplyPtr Command(const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Commands in turn on one fresh connection (as WAIT needs: it waits for that connection's own
  // writes); one reply each, nullptr from the first that got no answer on.
  std::vector<ReplyPtr> Commands(const std::vector<std::vector<std::string>>& commands,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The integer value of a reply, or of a string holding one; `fallback` otherwise.
  long long Integer(const std::vector<std::string>& args, long long fallback = -1) const;

 private:
  RedisProcess() = default;
  std::vector<std::string> argv_;
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
};

// A master and a replica that has confirmed a write and finished the rewrite of its append-only
// file that follows its first sync; with a Sentinel name, also a
// Sentinel that monitors the master under that name and has found the replica. Empty pointers
// when a process did not come up in time.
struct ReplicatedServers {
  std::unique_ptr<RedisProcess> master;
  std::unique_ptr<RedisProcess> replica;
  std::unique_ptr<RedisProcess> sentinel;
};
ReplicatedServers StartReplicated(const std::string& sentinelName = "");

// A free TCP port on 127.0.0.1 (bound and released).
int FreeLoopbackPort();

// Polls `condition` every 50 ms until it holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace vormel::testing
