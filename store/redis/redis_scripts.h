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

// KEYS totals gens names epoch desc seen:INSTANCE
// ARGV sequence knownEpoch seenTtlSeconds {name generation delta}...
// Reply: applied epoch described {name total generation [description]}...
inline constexpr RedisScript kPassScript{"pass", R"lua(
local sequence = tonumber(ARGV[1])
local seen = tonumber(redis.call('GET', KEYS[6]) or '0')
local applied = 0
if sequence > seen then
  for i = 4, #ARGV, 3 do
    if redis.call('HGET', KEYS[2], ARGV[i]) == ARGV[i + 1] then
      redis.call('HINCRBY', KEYS[1], ARGV[i], ARGV[i + 2])
    end
  end
  applied = 1
end
redis.call('SET', KEYS[6], math.max(sequence, seen), 'EX', ARGV[3])
local epoch = redis.call('GET', KEYS[4]) or '0'
local described = 0
if epoch ~= ARGV[2] then described = 1 end
local out = {applied, epoch, described}
local names = redis.call('LRANGE', KEYS[3], 0, -1)
if #names == 0 then return out end
local totals = redis.call('HMGET', KEYS[1], unpack(names))
local gens = redis.call('HMGET', KEYS[2], unpack(names))
local descs = {}
if described == 1 then descs = redis.call('HMGET', KEYS[5], unpack(names)) end
for i, name in ipairs(names) do
  out[#out + 1] = name
  out[#out + 1] = totals[i] or '0'
  out[#out + 1] = gens[i] or '0'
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

// KEYS totals gens names epoch desc nextgen
// ARGV name value
// Reply: {"ok", generation, epoch} | {"missing"}
inline constexpr RedisScript kResetScript{"reset", R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 then return {'missing'} end
local generation = redis.call('INCR', KEYS[6])
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('HSET', KEYS[2], ARGV[1], generation)
return {'ok', generation, redis.call('INCR', KEYS[4])}
)lua"};

// KEYS totals gens names epoch desc
// ARGV name
// Reply: {"ok", 0, epoch} | {"missing"}
inline constexpr RedisScript kDeleteScript{"delete", R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 then return {'missing'} end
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

// KEYS totals gens names epoch desc nextgen
// ARGV limit {name value description}...
// Reply: {"ok", epoch, {generation added}...} | {"full", index of the first entry past the limit}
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
  end
  redis.call('HSET', KEYS[1], name, ARGV[i + 1])
  redis.call('HSET', KEYS[2], name, generation)
  out[#out + 1] = generation
  out[#out + 1] = added
end
out[2] = redis.call('INCR', KEYS[4])
return out
)lua"};

}  // namespace vormel
