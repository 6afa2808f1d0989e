#include "host/admission.h"

#include <algorithm>

namespace vormel {

void ConnectionTimes::AwaitRequest(Ticks now, bool begun, Ticks read_timeout, Ticks idle_timeout) {
  idle_since_.store(now, std::memory_order_relaxed);
  ExpiresAfter(now, begun ? idle_timeout : read_timeout);
}

void ConnectionTimes::RequestArrived() { idle_since_.store(kNever, std::memory_order_relaxed); }

void ConnectionTimes::AwaitHeader(Ticks now, Ticks read_timeout) {
  ExpiresAfter(now, read_timeout);
  header_since_.store(now, std::memory_order_relaxed);
}

void ConnectionTimes::HeaderDone() { header_since_.store(kNever, std::memory_order_relaxed); }

void ConnectionTimes::ExpiresAfter(Ticks now, Ticks timeout) {
  deadline_.store(now + timeout, std::memory_order_relaxed);
}

void ConnectionTimes::ExpiresNever() { deadline_.store(kNever, std::memory_order_relaxed); }

Ticks ConnectionTimes::WaitingSince() const {
  return std::min(idle_since_.load(std::memory_order_relaxed),
                  header_since_.load(std::memory_order_relaxed));
}

bool Admission::Admit(const std::string& client, bool proxy, const std::function<bool(Id)>& claim,
                      Id& victim) {
  victim = nullptr;
  auto counted = per_client_.find(client);
  if (!proxy && counted != per_client_.end() &&
      counted->second >= limits_.max_connections_per_client) {
    return false;
  }
  if (connections_.size() - evicting_ < limits_.max_connections) return true;
  // As nginx does, a connection waiting for a request makes room, and so does one waiting for
  // the rest of its header: the one waiting longest of the client holding the most
  // connections, so one client's flood evicts its own connections before anyone else's.
  Connection* oldest = nullptr;
  Id oldest_id = nullptr;
  Ticks oldest_since = kNever;
  std::size_t oldest_share = 0;
  for (auto& [id, connection] : connections_) {
    const Ticks since = connection.times->WaitingSince();
    if (connection.evicted || since == kNever) continue;
    const std::size_t share = connection.counted->second;
    if (!oldest || share > oldest_share || (share == oldest_share && since < oldest_since)) {
      oldest = &connection;
      oldest_id = id;
      oldest_since = since;
      oldest_share = share;
    }
  }
  if (!oldest) {
    // Every waiting connection is already on its way out: while they close, a little room
    // above the bound keeps a newcomer from being refused. Otherwise all are busy.
    return evicting_ > 0 &&
           connections_.size() < limits_.max_connections + limits_.max_connections / 8;
  }
  if (claim(oldest_id)) {
    oldest->evicted = true;
    ++evicting_;
    victim = oldest_id;
  }
  return true;
}

const std::size_t* Admission::Open(Id id, const std::string& client, const ConnectionTimes& times) {
  // A new entry starts at 0, below any bound, so none is left at 0.
  Count& counted = *per_client_.try_emplace(client, 0).first;
  ++counted.second;
  connections_.insert_or_assign(id, Connection{&counted, &times});
  return &counted.second;
}

void Admission::Leave(Id id) {
  auto connection = connections_.find(id);
  if (connection == connections_.end()) return;
  if (connection->second.evicted) --evicting_;
  const Count* counted = connection->second.counted;
  connections_.erase(connection);
  Release(counted->first);
}

bool Admission::evicted(Id id) const {
  auto connection = connections_.find(id);
  return connection != connections_.end() && connection->second.evicted;
}

bool Admission::TakeForwarded(const std::string& client) {
  const auto counted = per_client_.try_emplace(client, 0).first;
  if (counted->second >= limits_.max_connections_per_client) return false;
  ++counted->second;
  return true;
}

void Admission::ReleaseForwarded(const std::string& client) { Release(client); }

void Admission::Release(const std::string& client) {
  auto counted = per_client_.find(client);
  if (counted != per_client_.end() && --counted->second == 0) per_client_.erase(counted);
}

}  // namespace vormel
