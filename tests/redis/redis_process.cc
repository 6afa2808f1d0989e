/*
 * Runs redis-server and redis-sentinel as child processes for tests, each on a loopback port
 * chosen by the kernel and in a fresh temporary directory, and queries them over blocking hiredis
 * connections opened for each call. Server and Sentinel fill argv_, dir_ and port_, then Start
 * forks, execs in a new process group and polls PING until the child answers. Kill signals the
 * whole group and reaps it, and the destructor kills and then removes the directory.
 * StartReplicated chains these steps: a master, a replica of it, then optionally a Sentinel, each
 * awaited before the next.
 */
#include "redis_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

namespace vormel::testing {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. If socket,
// bind or getsockname fails, the result is 0, and Start refuses to run with port 0.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The condition is tested before the deadline on each round, so one that already holds returns
// true at once, even with a zero limit. The limit is overshot by at most one 50 ms sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

std::string MakeDir() {
  char pattern[] = "/tmp/vormel-redis-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path; on failure the
  // empty result makes Start return false.
  return mkdtemp(pattern) ? pattern : "";
}

}  // namespace

std::unique_ptr<RedisProcess> RedisProcess::Server(std::vector<std::string> extra) {
  std::unique_ptr<RedisProcess> process(new RedisProcess);
  process->dir_ = MakeDir();
  process->port_ = FreeLoopbackPort();
  process->argv_ = {"redis-server", "--port", std::to_string(process->port_), "--bind", "127.0.0.1",
                    "--dir", process->dir_, "--appendonly", "yes", "--save", "",
                    "--enable-debug-command", "local", "--logfile", process->dir_ + "/log",
                    // Replicas of the tests sync at once instead of after five seconds.
                    "--repl-diskless-sync-delay", "0",
                    // Every write is on disk before its reply: with the default (a sync each
                    // second) a busy disk lets Redis answer before writing the file.
                    "--appendfsync", "always"};
  process->argv_.insert(process->argv_.end(), extra.begin(), extra.end());
  if (!process->Start()) return nullptr;
  return process;
}

std::unique_ptr<RedisProcess> RedisProcess::Sentinel(int masterPort, const std::string& master) {
  std::unique_ptr<RedisProcess> process(new RedisProcess);
  process->dir_ = MakeDir();
  process->port_ = FreeLoopbackPort();
  const std::string config = process->dir_ + "/sentinel.conf";
  // The temporary ofstream flushes and closes at the end of this statement, so the file is
  // complete before redis-sentinel reads it. Quorum 1 lets this single Sentinel declare the master
  // down on its own.
  std::ofstream(config) << "port " << process->port_ << "\nbind 127.0.0.1\ndir " << process->dir_
                        << "\nlogfile " << process->dir_ << "/log\n"
                        << "sentinel monitor " << master << " 127.0.0.1 " << masterPort << " 1\n"
                        << "sentinel down-after-milliseconds " << master << " 1000\n"
                        << "sentinel failover-timeout " << master << " 10000\n";
  process->argv_ = {"redis-sentinel", config};
  if (!process->Start()) return nullptr;
  return process;
}

namespace {

// WAIT on a fresh connection only counts the replicas online: it has no write of its own to wait
// for. A write confirmed on the same connection shows that the stream flows; the replica's own
// rewrite of its append-only file after the sync is what made the first confirmation slow.
bool ReplicaSettled(const RedisProcess& master, const RedisProcess& replica) {
  // WAIT 1 1000 returns how many replicas acknowledged this connection's SET within 1000 ms, so 1
  // means the only replica has caught up.
  const std::vector<ReplyPtr> replies =
      master.Commands({{"SET", "probe:sync", "1"}, {"WAIT", "1", "1000"}});
  const redisReply* set = replies[0].get();
  const redisReply* wait = replies[1].get();
  if (set == nullptr || set->type != REDIS_REPLY_STATUS || wait == nullptr ||
      wait->type != REDIS_REPLY_INTEGER || wait->integer != 1) {
    return false;
  }
  // Both fields at 0 mean that no append-only rewrite is running or queued on the replica.
  ReplyPtr info = replica.Command({"INFO", "persistence"});
  if (!info || info->type != REDIS_REPLY_STRING) return false;
  const std::string_view text(info->str, info->len);
  return text.find("aof_rewrite_in_progress:0") != std::string_view::npos &&
         text.find("aof_rewrite_scheduled:0") != std::string_view::npos;
}

}  // namespace

ReplicatedServers StartReplicated(const std::string& sentinelName) {
  ReplicatedServers servers;
  servers.master = RedisProcess::Server();
  // Returning {} leaves every pointer empty, and the processes already started are destroyed, and
  // so killed, on the way out.
  if (!servers.master) return {};
  servers.replica =
      RedisProcess::Server({"--replicaof", "127.0.0.1", std::to_string(servers.master->port())});
  if (!servers.replica ||
      !WaitFor([&] { return ReplicaSettled(*servers.master, *servers.replica); },
               std::chrono::seconds(15))) {
    return {};
  }
  if (sentinelName.empty()) return servers;
  servers.sentinel = RedisProcess::Sentinel(servers.master->port(), sentinelName);
  const bool found =
      servers.sentinel &&
      WaitFor(
          [&] {
            ReplyPtr replicas = servers.sentinel->Command({"SENTINEL", "REPLICAS", sentinelName});
            // One element means the Sentinel has learned of the single replica through the master.
            return replicas && replicas->type == REDIS_REPLY_ARRAY && replicas->elements == 1;
          },
          std::chrono::seconds(15));
  if (!found) return {};
  return servers;
}

RedisProcess::~RedisProcess() {
  // The server is killed first, so it stops writing into the directory. remove_all reports failure
  // as -1 through the error code, which is why it is retried for up to 2 s.
  Kill(SIGKILL);
  if (dir_.empty()) return;
  // A child the server forked to save may still be closing its file for a moment.
  std::error_code error;
  WaitFor(
      [&] { return std::filesystem::remove_all(dir_, error) != static_cast<std::uintmax_t>(-1); },
      std::chrono::seconds(2));
}

bool RedisProcess::Start() {
  // Start also restarts the server after Kill, reusing the kept dir_ and port_.
  if (dir_.empty() || port_ == 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own, so that the children it forks to save or sync end with it.
    setpgid(0, 0);
    std::vector<char*> raw;
    for (std::string& arg : argv_) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    // If exec fails, the child exits with 127; no PING is answered, and Start returns false after
    // 15 s.
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
  return WaitFor(
      [this] {
        ReplyPtr reply = Command({"PING"}, std::chrono::milliseconds(500));
        return reply && reply->type == REDIS_REPLY_STATUS;
      },
      std::chrono::seconds(15));
}

void RedisProcess::Kill(int signal) {
  if (pid_ <= 0) return;
  // A negative pid signals the whole group, including children forked to save, but waitpid reaps
  // only the server itself.
  kill(-pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ReplyPtr RedisProcess::Command(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) const {
  // Commands returns one slot per command, so front exists even when the connection fails; it is
  // then nullptr.
  return std::move(Commands({args}, timeout).front());
}

std::vector<ReplyPtr> RedisProcess::Commands(const std::vector<std::vector<std::string>>& commands,
                                             std::chrono::milliseconds timeout) const {
  std::vector<ReplyPtr> replies(commands.size());
  // For example, 1500 ms becomes 1 s and 500000 µs; the same bound applies to the connect and to
  // each reply.
  const timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ContextPtr context(redisConnectWithTimeout("127.0.0.1", port_, tv));
  if (!context || context->err != 0) return replies;
  redisSetTimeout(context.get(), tv);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& arg : commands[i]) {
      argv.push_back(arg.c_str());
      lengths.push_back(arg.size());
    }
    replies[i].reset(static_cast<redisReply*>(redisCommandArgv(
        context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
    // After a failed reply the context is in error, so the loop stops, and the remaining slots
    // stay nullptr.
    if (!replies[i]) break;
  }
  return replies;
}

long long RedisProcess::Integer(const std::vector<std::string>& args, long long fallback) const {
  ReplyPtr reply = Command(args);
  if (!reply) return fallback;
  if (reply->type == REDIS_REPLY_INTEGER) return reply->integer;
  // atoll yields 0 for text that is not a number, so a string such as "abc" gives 0, not the
  // fallback.
  if (reply->type == REDIS_REPLY_STRING) return std::atoll(reply->str);
  return fallback;
}

}  // namespace vormel::testing
