/*
 * Runs each shared-store operation as one Lua script call through RedisLink, choosing the script
 * by its position in kScripts. The constructor builds every prefixed key once. Each public method
 * then takes mutex_, assembles keys and arguments, runs the script and decodes the array reply
 * into the caller's structures. A failed call or a reply of the wrong shape becomes kUnavailable,
 * and the scripts' outcome words map to the other statuses. Pass and Resend share RunPass and
 * differ only in the seen marker and the window read.
 */
#include "store/redis/redis_store.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "abi/render_block.h"

namespace vormel {
namespace {

// The enum order must match kScripts, because the index given to link_.Run is a position in the
// array the link received at construction; adding a script means changing both.
enum ScriptIndex : std::size_t { kPass, kAdd, kReset, kDelete, kImport, kSet, kSetDays };
constexpr const RedisScript* kScripts[] = {&kPassScript,   &kAddScript,    &kResetScript,
                                           &kDeleteScript, &kImportScript, &kSetScript,
                                           &kSetDaysScript};

// A resent batch is recognised as long as its instance's marker lives; every pass renews it.
constexpr int kSeenSeconds = 7 * 24 * 3600;

// Four 32-bit draws give 32 hex digits, low nibble first. The id becomes part of the seen:INSTANCE
// key, so each store object keeps its own last-applied sequence.
std::string NewInstanceId() {
  std::random_device source;
  std::string id;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int k = 0; k < 8; ++k, word >>= 4) id.push_back(kHex[word & 15]);
  }
  return id;
}

// Accepts integer replies and also string or status replies holding a whole decimal number, since
// the scripts return many numbers as strings (e.g. `totals[i] or '0'`); "12x" or an empty string
// fails.
bool ToInt64(const redisReply* reply, std::int64_t& value) {
  if (reply == nullptr) return false;
  if (reply->type == REDIS_REPLY_INTEGER) {
    value = reply->integer;
    return true;
  }
  if (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS) return false;
  const auto [end, error] = std::from_chars(reply->str, reply->str + reply->len, value);
  return error == std::errc() && end == reply->str + reply->len;
}

// Nil or integer replies give an empty view, so a missing name or description reads as "". The
// view points into the reply and lasts only as long as it does.
std::string_view Text(const redisReply* reply) {
  if (reply == nullptr ||
      (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) {
    return {};
  }
  return {reply->str, reply->len};
}

}  // namespace

std::chrono::milliseconds RedisTimeoutFor(std::int32_t intervalMs) {
  // For example, a 5000 ms interval gives 2500, clamped to 2000; a 150 ms interval gives 75,
  // raised to 100.
  return std::chrono::milliseconds(std::clamp<std::int32_t>(intervalMs / 2, 100, 2000));
}

RedisStore::RedisStore(const RedisSettings& settings, std::chrono::milliseconds timeout)
    : instance_(NewInstanceId()), link_(settings, timeout, kScripts) {
  prefix_ = settings.KeyPrefix();
  const char* names[] = {kTotalsKey,       kGenerationsKey,    kNamesKey,   kEpochKey,
                         kDescriptionsKey, kNextGenerationKey, kImportedKey};
  // The order follows the KEYS of the add and import scripts: totals, gens, names, epoch, desc,
  // nextgen, imported.
  for (std::size_t i = 0; i < std::size(names); ++i) keys_[i] = prefix_ + names[i];
  seenKey_ = prefix_ + kSeenKeyPrefix + instance_;
  bornKey_ = prefix_ + kBornKey;
  // The first six keys are shared, and born takes imported's slot, so ChangeKeys(true) yields the
  // seventh key that reset, set and delete expect.
  std::copy(keys_, keys_ + 6, changeKeys_);
  changeKeys_[6] = bornKey_;
}

std::string RedisStore::LastError() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return link_.LastError();
}

ReplicaLevel RedisStore::Replicas() const { return {link_.ReplicasAsked(), link_.ReplicasSeen()}; }

StoreStatus RedisStore::Pass(std::uint64_t sequence, std::span<const BatchEntry> batch,
                             std::int64_t knownEpoch, const DayWindow& days, SharedView& view) {
  std::lock_guard<std::mutex> hold(mutex_);
  return RunPass(seenKey_, sequence, batch, knownEpoch, days, view);
}

StoreStatus RedisStore::Resend(const std::string& instance, std::uint64_t sequence,
                               std::span<const BatchEntry> batch, const DayWindow& days) {
  std::lock_guard<std::mutex> hold(mutex_);
  SharedView view;
  // A zero readCount makes the script read no days. The epoch -1 and the discarded view mean only
  // the apply-and-mark part counts, under another instance's seen marker, so a batch it already
  // applied is skipped.
  DayWindow today = days;
  today.readCount = 0;
  return RunPass(prefix_ + kSeenKeyPrefix + instance, sequence, batch, -1, today, view);
}

StoreStatus RedisStore::RunPass(const std::string& seenKey, std::uint64_t sequence,
                                std::span<const BatchEntry> batch, std::int64_t knownEpoch,
                                const DayWindow& days, SharedView& view) {
  const bool history = days.days > 0;
  // With history, all eight keys go out; otherwise the span below stops at six, dropping the empty
  // day key and born.
  const std::string keys[] = {keys_[0],
                              keys_[1],
                              keys_[2],
                              keys_[3],
                              keys_[4],
                              seenKey,
                              history ? DayKey(days.today) : std::string(),
                              bornKey_};
  // args_ is shared by every method, so it is only touched with mutex_ held.
  args_.clear();
  args_.push_back(std::to_string(sequence));
  args_.push_back(std::to_string(knownEpoch));
  args_.push_back(std::to_string(kSeenSeconds));
  if (history) {
    args_.push_back(std::to_string(days.today));
    args_.push_back(std::to_string(days.days));
    args_.push_back(std::to_string(days.readFrom));
    args_.push_back(std::to_string(days.readCount));
  }
  for (const BatchEntry& entry : batch) {
    args_.push_back(entry.name);
    args_.push_back(std::to_string(entry.generation));
    args_.push_back(std::to_string(entry.delta));
  }
  ReplyPtr reply;
  if (!link_.Run(kPass, std::span<const std::string>(keys, history ? 8 : 6), args_, reply)) {
    return StoreStatus::kUnavailable;
  }

  std::int64_t applied = 0;
  std::int64_t described = 0;
  // Header: applied, epoch, described and, with history, the window array. The counter records
  // follow it.
  const std::size_t header = history ? 4 : 3;
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < header ||
      !ToInt64(reply->element[0], applied) || !ToInt64(reply->element[1], view.epoch) ||
      !ToInt64(reply->element[2], described)) {
    return StoreStatus::kUnavailable;
  }
  view.applied = applied != 0;
  view.described = described != 0;
  view.dayCounts = history;
  view.window.clear();
  if (history) {
    const redisReply* window = reply->element[3];
    // The window must hold exactly readCount days, with a negative count treated as zero; the
    // script's loop reads none in that case.
    if (window->type != REDIS_REPLY_ARRAY ||
        window->elements != static_cast<std::size_t>(std::max(days.readCount, 0))) {
      return StoreStatus::kUnavailable;
    }
    view.window.resize(window->elements);
    for (std::size_t d = 0; d < window->elements; ++d) {
      const redisReply* day = window->element[d];
      if (day->type != REDIS_REPLY_ARRAY) return StoreStatus::kUnavailable;
      SharedDay& out = view.window[d];
      out.day = days.readFrom + static_cast<std::int32_t>(d);
      // HGETALL gives a flat name, hits, name, hits… array; halving pairs it up.
      out.hits.resize(day->elements / 2);
      for (std::size_t k = 0; k < out.hits.size(); ++k) {
        out.hits[k].first.assign(Text(day->element[2 * k]));
        if (!ToInt64(day->element[2 * k + 1], out.hits[k].second)) out.hits[k].second = 0;
      }
    }
  }
  // With history and descriptions, each counter has 3+2+1 = 6 fields: name, total, generation,
  // today, yesterday, description. Without history the description sits at index 3.
  const std::size_t stride = 3 + (history ? 2 : 0) + (view.described ? 1 : 0);
  // Integer division ignores any incomplete trailing record.
  const std::size_t count = (reply->elements - header) / stride;
  view.counters.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    redisReply** fields = reply->element + header + i * stride;
    SharedCounter& counter = view.counters[i];
    counter.name.assign(Text(fields[0]));
    if (!ToInt64(fields[1], counter.total)) counter.total = 0;
    if (!ToInt64(fields[2], counter.generation)) counter.generation = 0;
    counter.today = counter.yesterday = 0;
    if (history && !ToInt64(fields[3], counter.today)) counter.today = 0;
    if (history && !ToInt64(fields[4], counter.yesterday)) counter.yesterday = 0;
    if (view.described) {
      counter.description.assign(Text(fields[history ? 5 : 3]));
    } else {
      counter.description.clear();
    }
  }
  return StoreStatus::kDone;
}

StoreStatus RedisStore::Change(std::size_t script, std::span<const std::string> keys,
                               std::span<const std::string> args, SharedChange& change) {
  ReplyPtr reply;
  if (!link_.Run(script, keys, args, reply)) return StoreStatus::kUnavailable;
  // Outcome words are checked before the length, so the one-element {"exists"} is fine. The index
  // that setdays sends with "missing" is not read here.
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements == 0) return StoreStatus::kUnavailable;
  const std::string_view outcome = Text(reply->element[0]);
  if (outcome == "exists") return StoreStatus::kExists;
  if (outcome == "full") return StoreStatus::kFull;
  if (outcome == "missing") return StoreStatus::kNotFound;
  if (outcome != "ok" || reply->elements < 3 || !ToInt64(reply->element[1], change.generation) ||
      !ToInt64(reply->element[2], change.epoch)) {
    return StoreStatus::kUnavailable;
  }
  return StoreStatus::kDone;
}

StoreStatus RedisStore::Add(const std::string& name, const std::string& storedDescription,
                            SharedChange& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The script answers "full" once the totals hash already holds kMaxCounters names. Add sends six
  // keys, as its script takes no born key.
  const std::string args[] = {name, storedDescription, std::to_string(kMaxCounters)};
  return Change(kAdd, std::span<const std::string>(keys_, 6), args, change);
}

StoreStatus RedisStore::Reset(const std::string& name, std::int64_t value, const DayWindow& days,
                              SharedChange& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string args[] = {name, std::to_string(value)};
  return Change(kReset, ChangeKeys(days.days > 0), args, change);
}

StoreStatus RedisStore::Delete(const std::string& name, const DayWindow& days,
                               SharedChange& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Without history, delete still passes born, because its script always removes the counter's
  // added generation.
  if (days.days <= 0) {
    const std::string args[] = {name};
    return Change(kDelete, ChangeKeys(true), args, change);
  }
  // The eighth key is today's day key. The script cuts today's number off it to build the others,
  // covering today-days-1 through today+1; for example, today 100 and days 7 give 92 to 101.
  const std::string keys[] = {changeKeys_[0], changeKeys_[1], changeKeys_[2], changeKeys_[3],
                              changeKeys_[4], changeKeys_[5], changeKeys_[6], DayKey(days.today)};
  const std::string args[] = {name, std::to_string(days.today), std::to_string(days.days)};
  return Change(kDelete, keys, args, change);
}

StoreStatus RedisStore::SetDays(std::span<const DayEntry> entries, const DayWindow& days,
                                SharedChange& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Without history there are no day keys, so this returns kDone without a call and leaves
  // `change` untouched.
  if (days.days <= 0) return StoreStatus::kDone;
  const std::string keys[] = {keys_[0], keys_[3], DayKey(days.today)};
  args_.clear();
  args_.push_back(std::to_string(days.today));
  args_.push_back(std::to_string(days.days));
  for (const DayEntry& entry : entries) {
    args_.push_back(entry.name);
    args_.push_back(std::to_string(entry.day));
    args_.push_back(std::to_string(entry.hits));
  }
  return Change(kSetDays, keys, args_, change);
}

void RedisStore::EntryArgs(std::span<const ImportEntry> entries) {
  // The limit comes first, then name, value and description triples; an empty description is
  // stored as none.
  args_.clear();
  args_.push_back(std::to_string(kMaxCounters));
  for (const ImportEntry& entry : entries) {
    args_.push_back(entry.name);
    args_.push_back(std::to_string(entry.value));
    args_.push_back(entry.description);
  }
}

StoreStatus RedisStore::Import(std::span<const ImportEntry> entries, int& imported) {
  std::lock_guard<std::mutex> hold(mutex_);
  EntryArgs(entries);
  ReplyPtr reply;
  // Import uses all seven keys_, with imported last as the once-only marker; its "done" reply maps
  // to kAlreadyDone with a count of 0.
  if (!link_.Run(kImport, keys_, args_, reply)) return StoreStatus::kUnavailable;
  std::int64_t count = 0;
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 2 ||
      !ToInt64(reply->element[1], count)) {
    return StoreStatus::kUnavailable;
  }
  imported = static_cast<int>(count);
  return Text(reply->element[0]) == "done" ? StoreStatus::kAlreadyDone : StoreStatus::kDone;
}

StoreStatus RedisStore::SetCounters(std::span<const ImportEntry> entries, const DayWindow& days,
                                    SharedSet& outcome) {
  std::lock_guard<std::mutex> hold(mutex_);
  EntryArgs(entries);
  ReplyPtr reply;
  if (!link_.Run(kSet, ChangeKeys(days.days > 0), args_, reply)) {
    return StoreStatus::kUnavailable;
  }
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 2) return StoreStatus::kUnavailable;
  const std::string_view result = Text(reply->element[0]);
  // The script checks the limit before writing anything, so on "full" nothing changed, and the
  // index names the first new entry past the limit.
  if (result == "full") {
    std::int64_t index = -1;
    if (!ToInt64(reply->element[1], index)) return StoreStatus::kUnavailable;
    outcome.refused = static_cast<int>(index);
    return StoreStatus::kFull;
  }
  // An "ok" reply holds a generation and an added flag per entry, in entry order, so any count
  // mismatch means the reply can't be matched to entries.
  if (result != "ok" || reply->elements != 2 + 2 * entries.size() ||
      !ToInt64(reply->element[1], outcome.epoch)) {
    return StoreStatus::kUnavailable;
  }
  outcome.generations.assign(entries.size(), 0);
  outcome.added.assign(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int64_t added = 0;
    if (!ToInt64(reply->element[2 + 2 * i], outcome.generations[i]) ||
        !ToInt64(reply->element[3 + 2 * i], added)) {
      return StoreStatus::kUnavailable;
    }
    outcome.added[i] = added != 0;
  }
  return StoreStatus::kDone;
}

std::unique_ptr<SharedStore> OpenRedisStore(const char* store, const char* install,
                                            const char* replicas, std::int32_t intervalMs,
                                            std::string& error) {
  RedisSettings settings;
  if (!ParseRedisSettings(store, install, replicas, settings, error)) return nullptr;
  // Parse failures return null with the reason in `error`; a parsed store gets its reply timeout
  // from the commit interval.
  return std::make_unique<RedisStore>(settings, RedisTimeoutFor(intervalMs));
}

}  // namespace vormel
