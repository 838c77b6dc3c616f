/*
 * Digests the world's state part by part, so that two worlds or two moments can be compared and a
 * difference traced to blocks, fluid, debris, schedule, creatures or weather. `game_hash` turns
 * the optional box into a chunk range, has each part hashed, then hashes the results together in a
 * fixed order. The part hashes depend on byte order and record order, so records are sorted or
 * read from ordered maps before they are written. Changing a field, its width or its place changes
 * the digests.
 */
#include "server/dev/world_hash.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "server/creatures/world_digest.hpp"
#include "server/debris/debris.hpp"
#include "server/dev/params.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/persistence/chunk_digest.hpp"
#include "server/weather/dev_methods.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"

namespace server::dev {

using base::json::Value;

namespace {

// Both corners are inclusive, so equal `lo` and `hi` hold one chunk.
struct ChunkRange {
    ChunkPos lo;
    ChunkPos hi;
    bool holds(ChunkPos p) const {
        return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
    }
};

// Fixed width with leading zeros: 255 becomes 00000000000000ff. Text also keeps all 64 bits for a
// JSON reader that stores numbers as doubles.
std::string hash_text(std::uint64_t h) { return fmt::format("{:016x}", h); }

// The wet fluid chunks in range, in key order: each chunk's position and its 32768 masses; 0 when
// none holds water.
std::uint64_t fluid_hash(const fluids::FluidSim* fluid, const std::optional<ChunkRange>& range) {
    if (fluid == nullptr) return 0;
    std::optional<std::uint64_t> h;
    for (const auto& [pos, chunk] : fluid->cells.chunks) {
        if (range && !range->holds(pos)) continue;
        bool wet = false;
        // A chunk that is present but dry is skipped, so it hashes the same as one that is absent.
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) wet = wet || chunk.mass(i) != 0;
        if (!wet) continue;
        base::ByteWriter bytes;
        bytes.i32(pos.x);
        bytes.i32(pos.y);
        bytes.i32(pos.z);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) bytes.u16(chunk.mass(i));
        // Each chunk's hash seeds the next, so the result depends on the order of the chunks. The
        // first wet chunk starts from the FNV offset.
        h = base::fnv1a64(bytes.data(), h.value_or(base::FNV1A64_OFFSET));
    }
    return h.value_or(0);
}

std::uint64_t blocks_hash(const world::World& w, const std::optional<ChunkRange>& range) {
    std::vector<persistence::HashedChunk> chunks;
    for (const auto& [pos, chunk] : w.chunks) {
        // Only edited chunks count, so having more or fewer unedited chunks resident does not
        // change the hash.
        if (chunk.edited && (!range || range->holds(pos))) chunks.push_back({pos, chunk.chunk.get(), nullptr});
    }
    // The hash is chained below, so the order must come from the positions and not from how the
    // map iterates. With no edited chunk the result is the FNV offset, not 0.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const auto& c : chunks) h = persistence::chunk_hash(h, c.pos, *c.chunk, {});
    return h;
}

// The debris bodies whose cell lies in range, by id: pose and state.
std::uint64_t debris_hash(engine::World& world, const std::optional<ChunkRange>& range) {
    const auto* physics = world.get_resource<sim::PhysicsWorld>();
    if (physics == nullptr) return 0;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
    world.each<const debris::Debris>([&](engine::Entity, const debris::Debris& d) {
        const auto p = physics->position(d.body);
        const auto frame = physics->frame_pose(d.body);
        // A body the physics world has no position or pose for is left out of the digest.
        if (!p || !frame) return;
        const BlockPos cell{base::saturating_cast<std::int32_t>(std::floor(p->x)),
                            base::saturating_cast<std::int32_t>(std::floor(p->y)),
                            base::saturating_cast<std::int32_t>(std::floor(p->z))};
        // The body's position alone decides: one that reaches into the range from a chunk outside
        // it is not counted.
        if (range && !range->holds(voxel_core::chunk_pos_of(cell))) return;
        base::ByteWriter r;
        r.u32(d.id);
        for (float v : {p->x, p->y, p->z, frame->rotation.x, frame->rotation.y, frame->rotation.z, frame->rotation.w})
            r.f32(v);
        // Frozen wins over held when both are set.
        r.bytes(d.frozen ? std::string_view("frozen") : d.held ? std::string_view("held") : std::string_view("awake"));
        records.emplace_back(d.id, r.data());
    });
    if (records.empty()) return 0;
    // Ordering by id makes the digest independent of the order in which entities are visited.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    base::ByteWriter all;
    for (const auto& [id, bytes] : records) all.bytes(bytes);
    return base::fnv1a64(all.data());
}

// Every pending item of the due-item schedule and every burning cell, whatever the box.
std::uint64_t schedule_hash(const engine::World& world) {
    using Record = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint16_t, std::uint8_t, std::uint64_t>;
    std::vector<Record> records;
    if (const auto* schedule = world.get_resource<world::Schedule>()) {
        for (const auto& [pos, chunk] : schedule->chunks) {
            for (const auto& [key, due] : chunk.items) records.emplace_back(pos.x, pos.y, pos.z, key.cell, key.kind, due);
        }
    }
    // Sorts by chunk, then cell, kind and due time, so the order in which items were scheduled has
    // no effect.
    std::sort(records.begin(), records.end());
    base::ByteWriter bytes;
    for (const auto& [x, y, z, cell, kind, due] : records) {
        bytes.i32(x);
        bytes.i32(y);
        bytes.i32(z);
        bytes.u16(cell);
        bytes.u8(kind);
        bytes.u64(due);
    }
    // The fire's map is ordered by x, y, z already; one stage a cell.
    if (const auto* fire = world.get_resource<fire::Fire>()) {
        for (const auto& [cell, stage] : fire->stages) {
            bytes.i32(cell.x);
            bytes.i32(cell.y);
            bytes.i32(cell.z);
            bytes.u8(stage);
        }
    }
    return base::fnv1a64(bytes.data());
}

}  // namespace

game::devbridge::MethodResult game_hash(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"min", "max"});
    if (!p) return std::unexpected(p.error());
    // True when exactly one of the two is given.
    if (p->has("min") != p->has("max")) {
        return game::devbridge::refuse(game::devbridge::INVALID_PARAMS,
                                       "give both `min` and `max`, or neither for the whole world");
    }
    std::optional<ChunkRange> range;
    if (p->has("min")) {
        auto box = param_box(*p);
        if (!box) return std::unexpected(box.error());
        // The box is widened to whole chunks: a box of a single cell covers all of that cell's
        // chunk.
        range = ChunkRange{chunk_min(*box), chunk_max(*box)};
    }
    const std::uint64_t blocks = blocks_hash(world.resource<world::World>(), range);
    const std::uint64_t fluid = fluid_hash(world.get_resource<fluids::FluidSim>(), range);
    const std::uint64_t debris = debris_hash(world, range);
    // Takes no range, so with a box given, a change in pending items or fire far outside it still
    // alters `schedule` and `combined`.
    const std::uint64_t schedule = schedule_hash(world);
    // An empty function stands for the whole world. The lambda refers to the local `range`, so it
    // must not be kept beyond this call.
    const std::optional<std::uint64_t> creatures = creatures::hash_creatures(
        world, range ? std::function<bool(ChunkPos)>([&](ChunkPos c) { return range->holds(c); }) : nullptr);
    const std::optional<std::uint64_t> weather = world_weather::hash_weather_state(world);
    base::ByteWriter all;
    for (std::uint64_t v : {blocks, fluid, debris, schedule}) all.u64(v);
    // An absent part adds no bytes, so it differs from a part whose hash is 0: the combined input
    // is 32 bytes with neither optional part and 48 with both. Its key is left out of the reply
    // too.
    if (creatures) all.u64(*creatures);
    if (weather) all.u64(*weather);
    Value v = Value::object();
    v.set("blocks", hash_text(blocks));
    v.set("combined", hash_text(base::fnv1a64(all.data())));
    if (creatures) v.set("creatures", hash_text(*creatures));
    v.set("debris", hash_text(debris));
    v.set("fluid", hash_text(fluid));
    v.set("schedule", hash_text(schedule));
    if (weather) v.set("weather", hash_text(*weather));
    return v;
}

}  // namespace server::dev
