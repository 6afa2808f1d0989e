// The Lua scripts that carry every change of the shared counters. Each runs atomically on the
// server, so a pass, an add, a reset, a delete or the import is all or nothing. Static text.
#pragma once

namespace vormel {

struct RedisScript {
  const char* name;  // for messages
  const char* body;
};

// Keys of an install, after its prefix "{install}:".
inline constexpr char kTotalsKey[] = "totals";      // hash: name -> shared total
inline constexpr char kGenerationsKey[] = "gens";   // hash: name -> generation
inline constexpr char kDescriptionsKey[] = "desc";  // hash: name -> "text,date"
inline constexpr char kNamesKey[] = "names";        // list: names in creation order
inline constexpr char kEpochKey[] = "epoch";        // integer, raised by every maintenance change
inline constexpr char kNextGenerationKey[] = "nextgen";  // integer source of generations
inline constexpr char kImportedKey[] = "imported";       // set once, when the install is set up
inline constexpr char kSeenKeyPrefix[] = "seen:";        // + instance id: last applied sequence
inline constexpr char kDayKeyPrefix[] = "day:";          // + day number: hash name -> hits that day
// With a history: hash name -> the generation the counter was added with, written by its first
// reset or set (the generation it replaces) and dropped by delete. A pass entry counted against
// an older generation than the current one, but not older than this, holds hits of the same
// counter that a reset overtook: they still go to the day.
inline constexpr char kBornKey[] = "born";

// KEYS totals gens names epoch desc seen:INSTANCE [day:TODAY born]
// ARGV sequence knownEpoch seenTtlSeconds [today days readFrom readCount]
//      {name generation delta}...
// Reply: applied epoch described [window] {name total generation [today yesterday]
//        [description]}...
// The bracketed parts come with a history (eight keys): the applied hits are added to today's
// day too, and so are those of an entry a reset or set overtook (kBornKey) though the totals
// drop them; each counter's hits of today and of yesterday come back (yesterday's, for
// hits a host sent late, from a pass that began before midnight or a clock behind); `window`
// holds HGETALL of each of the readCount days from readFrom. The other day keys are built from
// the day key's prefix, so they share its hash tag.
inline constexpr RedisScript kPassScript{"pass", R"lua(
local history = #KEYS == 8
local first = 4
if history then first = 8 end
local sequence = tonumber(ARGV[1])
local seen = tonumber(redis.call('GET', KEYS[6]) or '0')
local applied = 0
if sequence > seen then
  local counted = false
  for i = first, #ARGV, 3 do
    local current = redis.call('HGET', KEYS[2], ARGV[i])
    local day = false
    if current == ARGV[i + 1] then
      redis.call('HINCRBY', KEYS[1], ARGV[i], ARGV[i + 2])
      day = history
    elseif history and current then
      local born = tonumber(redis.call('HGET', KEYS[8], ARGV[i]) or '-1')
      local generation = tonumber(ARGV[i + 1])
      day = born >= 0 and generation >= born and generation < tonumber(current)
    end
    if day and tonumber(ARGV[i + 2]) > 0 then
      redis.call('HINCRBY', KEYS[7], ARGV[i], ARGV[i + 2])
      counted = true
    end
  end
  -- A day lives as long as the window and one day more, counted from its last hit.
  if counted then redis.call('EXPIRE', KEYS[7], (tonumber(ARGV[5]) + 1) * 86400) end
  applied = 1
end
redis.call('SET', KEYS[6], math.max(sequence, seen), 'EX', ARGV[3])
local epoch = redis.call('GET', KEYS[4]) or '0'
local described = 0
if epoch ~= ARGV[2] then described = 1 end
local out = {applied, epoch, described}
if history then
  local window = {}
  local prefix = string.sub(KEYS[7], 1, #KEYS[7] - #ARGV[4])
  local from = tonumber(ARGV[6])
  for day = from, from + tonumber(ARGV[7]) - 1 do
    window[#window + 1] = redis.call('HGETALL', prefix .. day)
  end
  out[4] = window
end
local names = redis.call('LRANGE', KEYS[3], 0, -1)
if #names == 0 then return out end
local totals = redis.call('HMGET', KEYS[1], unpack(names))
local gens = redis.call('HMGET', KEYS[2], unpack(names))
local days = {}
local yesterday = {}
if history then
  days = redis.call('HMGET', KEYS[7], unpack(names))
  local prefix = string.sub(KEYS[7], 1, #KEYS[7] - #ARGV[4])
  yesterday = redis.call('HMGET', prefix .. (tonumber(ARGV[4]) - 1), unpack(names))
end
local descs = {}
if described == 1 then descs = redis.call('HMGET', KEYS[5], unpack(names)) end
for i, name in ipairs(names) do
  out[#out + 1] = name
  out[#out + 1] = totals[i] or '0'
  out[#out + 1] = gens[i] or '0'
  if history then
    out[#out + 1] = days[i] or '0'
    out[#out + 1] = yesterday[i] or '0'
  end
  if described == 1 then out[#out + 1] = descs[i] or '' end
end
return out
)lua"};

// KEYS totals gens names epoch desc nextgen
// ARGV name description limit
// Reply: {"ok", generation, epoch} | {"exists"} | {"full"}
inline constexpr RedisScript kAddScript{"add", R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then return {'exists'} end
if redis.call('HLEN', KEYS[1]) >= tonumber(ARGV[3]) then return {'full'} end
local generation = redis.call('INCR', KEYS[6])
redis.call('HSET', KEYS[1], ARGV[1], 0)
redis.call('HSET', KEYS[2], ARGV[1], generation)
redis.call('HSET', KEYS[5], ARGV[1], ARGV[2])
redis.call('RPUSH', KEYS[3], ARGV[1])
return {'ok', generation, redis.call('INCR', KEYS[4])}
)lua"};

// KEYS totals gens names epoch desc nextgen [born]
// ARGV name value
// Reply: {"ok", generation, epoch} | {"missing"}
// With a history (seven keys), the generation the counter was added with is kept (kBornKey).
inline constexpr RedisScript kResetScript{"reset", R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 then return {'missing'} end
if #KEYS == 7 then
  redis.call('HSETNX', KEYS[7], ARGV[1], redis.call('HGET', KEYS[2], ARGV[1]))
end
local generation = redis.call('INCR', KEYS[6])
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('HSET', KEYS[2], ARGV[1], generation)
return {'ok', generation, redis.call('INCR', KEYS[4])}
)lua"};

// KEYS totals gens names epoch desc nextgen born [day:TODAY]
// ARGV name [today days]
// Reply: {"ok", 0, epoch} | {"missing"}
// With a history, the counter's hits go from the window's days and the day on either side
// (a day key outlives the window by a day). Its added generation goes in any case, so that a
// counter added again, by any host, never takes the old one's hits into its days.
inline constexpr RedisScript kDeleteScript{"delete", R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 then return {'missing'} end
redis.call('HDEL', KEYS[7], ARGV[1])
if #KEYS == 8 then
  local today = tonumber(ARGV[2])
  local prefix = string.sub(KEYS[8], 1, #KEYS[8] - #ARGV[2])
  for day = today - tonumber(ARGV[3]) - 1, today + 1 do
    redis.call('HDEL', prefix .. day, ARGV[1])
  end
end
redis.call('HDEL', KEYS[1], ARGV[1])
redis.call('HDEL', KEYS[2], ARGV[1])
redis.call('HDEL', KEYS[5], ARGV[1])
redis.call('LREM', KEYS[3], 0, ARGV[1])
return {'ok', 0, redis.call('INCR', KEYS[4])}
)lua"};

// KEYS totals gens names epoch desc nextgen imported
// ARGV limit {name value description}...
// Reply: {"ok", imported} | {"done", 0}
inline constexpr RedisScript kImportScript{"import", R"lua(
if redis.call('EXISTS', KEYS[7]) == 1 then return {'done', 0} end
local limit = tonumber(ARGV[1])
local imported = 0
for i = 2, #ARGV, 3 do
  local name = ARGV[i]
  if redis.call('HEXISTS', KEYS[1], name) == 0 and redis.call('HLEN', KEYS[1]) < limit then
    local generation = redis.call('INCR', KEYS[6])
    redis.call('HSET', KEYS[1], name, ARGV[i + 1])
    redis.call('HSET', KEYS[2], name, generation)
    if ARGV[i + 2] ~= '' then redis.call('HSET', KEYS[5], name, ARGV[i + 2]) end
    redis.call('RPUSH', KEYS[3], name)
    imported = imported + 1
  end
end
redis.call('SET', KEYS[7], '1')
redis.call('INCR', KEYS[4])
return {'ok', imported}
)lua"};

// KEYS totals gens names epoch desc nextgen [born]
// ARGV limit {name value description}...
// Reply: {"ok", epoch, {generation added}...} | {"full", index of the first entry past the limit}
// With a history (seven keys), an existing counter's added generation is kept, as reset does.
inline constexpr RedisScript kSetScript{"set", R"lua(
local limit = tonumber(ARGV[1])
local count = redis.call('HLEN', KEYS[1])
for i = 2, #ARGV, 3 do
  if redis.call('HEXISTS', KEYS[1], ARGV[i]) == 0 then
    count = count + 1
    if count > limit then return {'full', (i - 2) / 3} end
  end
end
local out = {'ok', 0}
for i = 2, #ARGV, 3 do
  local name = ARGV[i]
  local generation = redis.call('INCR', KEYS[6])
  local added = 0
  if redis.call('HEXISTS', KEYS[1], name) == 0 then
    if ARGV[i + 2] ~= '' then redis.call('HSET', KEYS[5], name, ARGV[i + 2]) end
    redis.call('RPUSH', KEYS[3], name)
    added = 1
  elseif #KEYS == 7 then
    redis.call('HSETNX', KEYS[7], name, redis.call('HGET', KEYS[2], name))
  end
  redis.call('HSET', KEYS[1], name, ARGV[i + 1])
  redis.call('HSET', KEYS[2], name, generation)
  out[#out + 1] = generation
  out[#out + 1] = added
end
out[2] = redis.call('INCR', KEYS[4])
return out
)lua"};

// KEYS totals epoch day:TODAY
// ARGV today days {name day hits}...
// Reply: {"ok", 0, epoch} | {"missing", index of the first entry that names no counter}
// Each entry's day is set (0 removes it) with the expiry a pass on that day would have given
// it; days outside the window are skipped.
inline constexpr RedisScript kSetDaysScript{"setdays", R"lua(
for i = 3, #ARGV, 3 do
  if redis.call('HEXISTS', KEYS[1], ARGV[i]) == 0 then return {'missing', (i - 3) / 3} end
end
local today = tonumber(ARGV[1])
local days = tonumber(ARGV[2])
local prefix = string.sub(KEYS[3], 1, #KEYS[3] - #ARGV[1])
for i = 3, #ARGV, 3 do
  local day = tonumber(ARGV[i + 1])
  if day > today - days and day <= today then
    local key = prefix .. day
    if tonumber(ARGV[i + 2]) == 0 then
      redis.call('HDEL', key, ARGV[i])
    else
      redis.call('HSET', key, ARGV[i], ARGV[i + 2])
      redis.call('EXPIRE', key, (day - today + days + 1) * 86400)
    end
  end
end
return {'ok', 0, redis.call('INCR', KEYS[2])}
)lua"};

}  // namespace vormel
