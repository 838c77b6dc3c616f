/*
 * Turns the flow on the solver's surface tiles into one record of quantised currents per chunk,
 * and into frames that carry the columns whose value changed. Each pass of build_current_frames
 * drops the previous frames, walks the tiles from where the last walk stopped until its column
 * budget is spent, adds the currents its caller supplies and then retires records that were not
 * updated. A record's `sent` holds the values the frames have announced, so it changes only
 * together with a frame and the compressed payload. Frames and reset chunks have to be read before
 * the next pass clears them.
 */
#include "server/fluids/state/currents.hpp"

#include <bit>
#include <optional>

#include "voxel_core/fluid/surface/tiles.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
using voxel_core::ChunkPos;

// The factors are widened before multiplying, and the squares are added unsigned: two components
// of -2^31 give 2^62 each, and their sum 2^63 would overflow a signed 64-bit integer.
std::uint64_t magnitude2(std::int32_t vx, std::int32_t vz) {
    const auto x = static_cast<std::int64_t>(vx);
    const auto z = static_cast<std::int64_t>(vz);
    return static_cast<std::uint64_t>(x * x) + static_cast<std::uint64_t>(z * z);
}

std::uint64_t square(std::int64_t v) { return static_cast<std::uint64_t>(v * v); }

bool any_bit(const vf::RowBitmap& m) {
    for (const std::uint32_t w : m) {
        if (w != 0) return true;
    }
    return false;
}

template <typename F>
void each_bit(const vf::RowBitmap& m, F&& fn) {
    for (std::uint32_t w = 0; w < 32; ++w) {
        for (std::uint32_t bits = m[w]; bits != 0; bits &= bits - 1) {
            fn(w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits)));
        }
    }
}

// Column c is bit c % 32 of word c / 32, so column 70 is bit 6 of word 2; c has to stay below
// 1024.
void set(vf::RowBitmap& m, std::uint32_t c) { m[c >> 5] |= 1u << (c & 31u); }
bool has(const vf::RowBitmap& m, std::uint32_t c) { return ((m[c >> 5] >> (c & 31u)) & 1u) != 0; }

void rebuild_payload(CurrentRecord& r) { vf::current_codec_compress(r.sent, r.payload); }

void emit_current_delta(CurrentWire& wire, ChunkPos key, const vf::RowBitmap& changed, const vf::CurrentGrid& sent) {
    std::vector<std::uint8_t> buffer;
    if (!wire.spare_buffers.empty()) {
        buffer = std::move(wire.spare_buffers.back());
        wire.spare_buffers.pop_back();
    }
    vf::fluid_current_encode(changed, sent, buffer);
    wire.frames[key] = std::move(buffer);
}

std::uint64_t wet_columns(const vs::SurfaceTile& t) {
    std::uint64_t n = 0;
    for (const std::uint32_t w : t.live) n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

// The wet columns of tile t with water, grouped by the chunk layer holding their surface.
void group_columns(CurrentWire& wire, const vs::SurfaceTile& t) {
    wire.column_groups.clear();
    vs::for_each_bit(t.live, [&](std::uint32_t c) {
        if ((*t.mass)[c] <= 0) return;
        // Heads count 131072 units to a chunk layer. The 1 taken off keeps a surface lying exactly
        // on a boundary in the chunk below: head 131072 gives layer 0, 131073 gives layer 1.
        const std::int32_t layer = ((*t.head)[c] - 1) >> 17;
        auto it = wire.column_groups.begin();
        while (it != wire.column_groups.end() && it->first != layer) ++it;
        if (it == wire.column_groups.end()) {
            wire.column_groups.push_back({layer, vf::RowBitmap{}});
            // Taken anew because push_back may have moved the groups.
            it = wire.column_groups.end() - 1;
        }
        set(it->second, c);
    });
}

// One chunk's record against this pass's flows: the columns of `group` flow as the tile gives
// (`tile_flow`), those of `extra` (not in `group`) as it says, the rest of the record's columns
// lose their current.
template <typename TileFlow>
void update_record(CurrentWire& wire, ChunkPos key, const vf::RowBitmap& group, TileFlow&& tile_flow,
                   const ChunkCurrents* extra) {
    const auto [at, fresh] = wire.records.try_emplace(key);
    CurrentRecord& r = at->second;
    r.pass = wire.pass;
    // `mask` covers every column with a non-zero `sent` or `hold`, so starting from it also
    // reaches columns that have no flow this time, and those fall to 0.
    vf::RowBitmap visit = r.mask;
    for (std::size_t w = 0; w < visit.size(); ++w) visit[w] |= group[w] | (extra != nullptr ? extra->columns[w] : 0u);
    vf::RowBitmap changed{};
    vf::RowBitmap keep{};
    each_bit(visit, [&](std::uint32_t c) {
        const std::uint8_t prev = r.sent[c];
        std::uint8_t result = 0;
        const std::uint8_t held = r.hold[c];
        // Cleared before the decision, so a pending direction lasts for one update only;
        // current_hysteresis sets it again if it is still waiting.
        r.hold[c] = 0;
        std::optional<std::pair<std::int32_t, std::int32_t>> v;
        if (has(group, c)) {
            v = tile_flow(c);
        } else if (extra != nullptr && has(extra->columns, c)) {
            v = extra->v[c];
        }
        if (v) result = current_hysteresis(prev, vf::current_quantise(v->first, v->second), v->first, v->second, held, r.hold[c]);
        if (result != prev) {
            r.sent[c] = result;
            set(changed, c);
        }
        if (result != 0 || r.hold[c] != 0) set(keep, c);
    });
    r.mask = keep;
    const bool any_change = any_bit(changed);
    if (any_change || r.payload.empty()) rebuild_payload(r);
    // A new record gets a frame even when no column changed.
    if (fresh || any_change) emit_current_delta(wire, key, changed, r.sent);
}

using ExtraCurrents = std::map<ChunkPos, const ChunkCurrents*>;

void handle_tile(CurrentWire& wire, const vs::SurfaceTiles& tiles, std::uint32_t slot, ExtraCurrents& extra) {
    const vs::SurfaceTile& t = tiles.tiles[slot];
    auto& passes = wire.tile_passes[slot];
    // Keeps the pass of the tile's previous visit beside this one; expire_current_records compares
    // record stamps with it.
    passes = {passes.second, wire.pass};
    group_columns(wire, t);
    for (const auto& [layer, group] : wire.column_groups) {
        const ChunkPos key{t.tile_x, layer, t.tile_z};
        const auto e = extra.find(key);
        update_record(wire, key, group, [&](std::uint32_t c) { return tiles.current_at(slot, c); },
                      e != extra.end() ? e->second : nullptr);
        // Already merged with the tile's columns. Left in, it would be applied again with an empty
        // group and wipe the currents just taken from the tile.
        if (e != extra.end()) extra.erase(e);
    }
}

}  // namespace

// Steadies a current code, direction in the high four bits and strength in the low four, against
// flow that wavers around a quantisation step. `hold` is written only when a direction change has
// to wait, so the caller clears it first.
std::uint8_t current_hysteresis(std::uint8_t prev, std::uint8_t next, std::int32_t vx, std::int32_t vz,
                                std::uint8_t held, std::uint8_t& hold) {
    if (next == 0) return 0;
    const std::uint64_t m = magnitude2(vx, vz);
    const std::uint32_t s = prev & 15u;
    if (s == 0) return m >= 48u * 48u ? next : 0;
    // Strength s stays while the speed lies strictly between 64s - 48 and 64s + 48: strength 2
    // holds from above 80 to below 176. s is at least 1 here, so the lower bound is positive
    // before squaring.
    const std::uint32_t strength =
        m >= square(64 * static_cast<std::int64_t>(s) + 48) || m <= square(64 * static_cast<std::int64_t>(s) - 48)
            ? (next & 15u)
            : s;
    const std::uint32_t dp = prev >> 4;
    const std::uint32_t dn = next >> 4;
    // Directions wrap at 16, so 15 and 0 are one step apart. Two steps or more turn at once; a
    // single step has to be seen in two successive updates.
    const std::uint32_t distance = std::min((dn - dp) & 15u, (dp - dn) & 15u);
    std::uint32_t direction = dp;
    if (distance >= 2) {
        direction = dn;
    } else if (distance == 1) {
        // The pending direction is stored plus one, since 0 means none: a turn from 15 to 0 stores
        // 1 first and is taken when the next update finds that 1.
        if (held == dn + 1) {
            direction = dn;
        } else {
            hold = static_cast<std::uint8_t>(dn + 1);
        }
    }
    return static_cast<std::uint8_t>(direction * 16 + strength);
}

void clear_current_frames(CurrentWire& wire) {
    wire.reset_chunks.clear();
    while (!wire.frames.empty()) {
        auto it = wire.frames.begin();
        std::vector<std::uint8_t> buffer = std::move(it->second);
        // Emptied but not freed, so emit_current_delta can reuse the capacity.
        buffer.clear();
        wire.spare_buffers.push_back(std::move(buffer));
        wire.frames.erase(it);
    }
}

void build_current_frames(CurrentWire& wire, const vs::SurfaceTiles& tiles, std::span<const ChunkCurrents> more) {
    clear_current_frames(wire);
    ExtraCurrents extra;
    // Holds pointers into `more`; of two entries with the same key the first counts.
    for (const ChunkCurrents& m : more) extra.emplace(m.key, &m);
    ++wire.pass;
    const std::size_t count = tiles.tiles.size();
    if (wire.tile_passes.size() < count) wire.tile_passes.resize(count, {0, 0});
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto slot = static_cast<std::uint32_t>((wire.next_tile + i) % count);
        const std::uint64_t c = wet_columns(tiles.tiles[slot]);
        if (c == 0) continue;
        // A tile is handled whole or not at all. The one that does not fit starts the next pass,
        // so later tiles get their turn.
        if (counted + c > CURRENT_PASS_COLUMNS) {
            wire.next_tile = slot;
            break;
        }
        counted += c;
        handle_tile(wire, tiles, slot, extra);
    }
    // Chunks whose columns no tile group named this pass.
    for (const auto& [key, m] : extra) {
        update_record(wire, key, vf::RowBitmap{}, [](std::uint32_t) { return std::pair<std::int32_t, std::int32_t>{}; }, m);
    }
    expire_current_records(wire, tiles);
}

// A record that misses one visit of its tile has its currents zeroed, and one that misses a second
// is dropped and listed for reset. With visits in passes 4, 7 and 9, a record last stamped 4 is
// zeroed in pass 7 and dropped in pass 9. Without a tile, or with a dry one, every pass counts as
// a visit.
void expire_current_records(CurrentWire& wire, const vs::SurfaceTiles& tiles) {
    for (auto it = wire.records.begin(); it != wire.records.end();) {
        const ChunkPos key = it->first;
        CurrentRecord& r = it->second;
        std::uint64_t threshold = wire.pass - 1;
        if (const auto slot = tiles.tile_index(key.x, key.z)) {
            const auto passes = *slot < wire.tile_passes.size() ? wire.tile_passes[*slot] : std::pair<std::uint64_t, std::uint64_t>{};
            if (passes.second == wire.pass) {
                // The tile may have waited several passes for its turn, so the measure is its
                // previous visit, not the previous pass.
                threshold = passes.first;
            } else if (wet_columns(tiles.tiles[*slot]) != 0) {
                // This tile has wet columns but the budget did not reach it, so its records keep
                // their last values.
                ++it;
                continue;
            }
        }
        if (r.pass < threshold) {
            wire.reset_chunks.push_back(key);
            it = wire.records.erase(it);
            continue;
        }
        if (r.pass == threshold) {
            vf::RowBitmap changed{};
            each_bit(r.mask, [&](std::uint32_t c) {
                r.hold[c] = 0;
                if (r.sent[c] != 0) {
                    r.sent[c] = 0;
                    set(changed, c);
                }
            });
            r.mask = {};
            const bool any_change = any_bit(changed);
            if (any_change || r.payload.empty()) rebuild_payload(r);
            if (any_change) emit_current_delta(wire, key, changed, r.sent);
        }
        ++it;
    }
}

// Null when the chunk has no record. The pointer leads into the map and dangles once a pass drops
// that record.
const CurrentRecord* current_record(const CurrentWire& wire, ChunkPos key) {
    const auto it = wire.records.find(key);
    return it == wire.records.end() ? nullptr : &it->second;
}

}  // namespace server::fluids
