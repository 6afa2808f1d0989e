// Connection admission, apart from the sockets: the per-client cap (a listed proxy's
// connections free of it, its forwarded clients holding places of their own), the total bound
// with the longest-waiting connection evicted to make room, and each connection's read and idle
// deadlines. Time is a count of ticks of a monotonic clock that the caller reads and passes in,
// so tests drive it without sleeping.
//
// Admission is not thread-safe: its owner serialises every call (the server, under its mutex).
// ConnectionTimes is written by its connection's thread only and read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace vormel {

using Ticks = std::int64_t;
inline constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

struct AdmissionLimits {
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_client = 64;
};

// One connection's deadline and since when it has waited on its client.
class ConnectionTimes {
 public:
  // Waiting for a request to begin: a connection that has made one gets the idle timeout
  // (keep-alive is for clients that have made a request), a new one only the read timeout.
  void AwaitRequest(Ticks now, bool begun, Ticks read_timeout, Ticks idle_timeout);
  // Some of a request has arrived.
  void RequestArrived();
  // Reading a header: the read timeout, and waiting on the client until it is whole.
  void AwaitHeader(Ticks now, Ticks read_timeout);
  void HeaderDone();
  void ExpiresAfter(Ticks now, Ticks timeout);
  void ExpiresNever();

  bool Expired(Ticks now) const { return deadline_.load(std::memory_order_relaxed) <= now; }
  bool idle() const { return idle_since_.load(std::memory_order_relaxed) != kNever; }
  // Since when the connection has waited on its client: for a request to begin, or for the rest
  // of a header it began; kNever while the host is busy with it (its body, its answer).
  Ticks WaitingSince() const;

 private:
  std::atomic<Ticks> deadline_{kNever};
  std::atomic<Ticks> idle_since_{kNever};
  std::atomic<Ticks> header_since_{kNever};
};

class Admission {
 public:
  using Id = const void*;

  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // Whether a connection from `client` (a ClientKey) may open now; a listed proxy's is bounded
  // by the total only, since its clients are bounded in front of it. At the total bound the
  // connection waiting longest of the client holding the most is picked to make room: claim(id)
  // says whether it can still be closed (one that cannot is leaving anyway and frees its place),
  // and a claimed one is named in victim and counted as evicting until it leaves.
  bool Admit(const std::string& client, bool proxy, const std::function<bool(Id)>& claim,
             Id& victim);
  // Registers an admitted connection; the count it returns (its client's open connections)
  // stays valid until Leave.
  const std::size_t* Open(Id id, const std::string& client, const ConnectionTimes& times);
  void Leave(Id id);
  bool evicted(Id id) const;

  // A request forwarded by a proxy holds a place of the client it names beside that client's
  // own connections until its answer is sent; false when they are all taken.
  bool TakeForwarded(const std::string& client);
  void ReleaseForwarded(const std::string& client);

  std::size_t open() const { return connections_.size(); }

 private:
  using Count = std::pair<const std::string, std::size_t>;
  struct Connection {
    Count* counted;  // the client's entry in per_client_: nodes stay put when the map grows
    const ConnectionTimes* times;
    bool evicted = false;
  };

  void Release(const std::string& client);

  AdmissionLimits limits_;
  std::unordered_map<Id, Connection> connections_;
  std::unordered_map<std::string, std::size_t> per_client_;  // open connections by ClientKey
  std::size_t evicting_ = 0;  // connections picked to make room that have not yet left
};

}  // namespace vormel
