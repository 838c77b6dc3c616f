/*
 * Fills the client's mirror with chunks generated in-process around the viewer. The plugin's build
 * installs the shared LocalWorld state and one Update system. On each run that system rebuilds its
 * nearest-first list if the viewer has entered another chunk, drops far chunks, takes in finished
 * jobs and then starts new ones up to MAX_LOCAL_JOBS. Worker tasks only generate; the mirror, the
 * column tops and the ChunkEvents are touched by the system alone.
 */
#include "client/singleplayer/local_world.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/numeric.hpp"
#include "client/render/chunk_systems.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/mirror/column_tops.hpp"
#include "voxel_core/codec_error.hpp"
#include "voxel_core/worldgen/water_frame_source.hpp"

namespace client::singleplayer {
using engine::World;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using game::mirror::ColumnTops;

// Water is encoded to a frame and decoded again, so it ends up in the form decode_chunk_payload
// yields. If decoding fails, the chunk is still returned, just without water.
LocalChunk local_chunk_of(voxel_core::worldgen::GeneratedChunk made, ChunkPos pos) {
    LocalChunk out{std::move(made.chunk), std::nullopt, std::nullopt, std::move(made.heights)};
    if (!made.water) return out;
    const std::vector<std::uint8_t> frame =
        voxel_core::encode_generated_water_frame(voxel_core::worldgen::water_frame_source(*made.water));
    auto water = voxel_core::decode_chunk_payload(frame, pos.y);
    if (!water) {
        engine::log::error("client::singleplayer", "generated water of chunk ({}, {}, {}) failed to decode: {}", pos.x,
                           pos.y, pos.z, voxel_core::codec_error_debug(water.error()));
        return out;
    }
    // Water with no base in any column is dropped, so a dry chunk gets no gen_water entry in the
    // mirror.
    const bool wet = std::any_of(water->bottom.begin(), water->bottom.end(),
                                 [](std::uint8_t b) { return b != voxel_core::WATER_NO_BASE; });
    if (wet) out.gen_water = std::move(*water);
    return out;
}

// The seed changes bucket placement only, never equality; it is drawn once per build, when the
// in_flight set is made.
std::size_t SeededChunkHash::operator()(const ChunkPos& p) const noexcept {
    return voxel_core::ChunkPosHash{}(p) ^ seed;
}

// A disc of columns, nearest first; a negative radius gives none. For r = 1 the order is (0,0),
// (-1,0), (0,-1), (0,1), (1,0). Squares are taken in 64 bits so that they cannot overflow.
std::vector<ColumnOffset> columns_within(std::int32_t r) {
    std::vector<ColumnOffset> out;
    if (r < 0) return out;
    const std::int64_t r2 = std::int64_t{r} * r;
    for (std::int32_t dx = -r; dx <= r; ++dx)
        for (std::int32_t dz = -r; dz <= r; ++dz)
            if (std::int64_t{dx} * dx + std::int64_t{dz} * dz <= r2) out.push_back({dx, dz});
    // Breaking ties by dx, then dz, leaves no two offsets equal, so the unstable sort still gives
    // one fixed order.
    std::sort(out.begin(), out.end(), [](const ColumnOffset& a, const ColumnOffset& b) {
        const std::int64_t da = std::int64_t{a.dx} * a.dx + std::int64_t{a.dz} * a.dz;
        const std::int64_t db = std::int64_t{b.dx} * b.dx + std::int64_t{b.dz} * b.dz;
        return std::tie(da, a.dx, a.dz) < std::tie(db, b.dx, b.dz);
    });
    return out;
}

std::vector<ChunkPos> wanted_chunks(const std::vector<ColumnOffset>& offsets, ChunkPos centre) {
    std::array<std::int32_t, LAYERS> layers{};
    for (std::int32_t i = 0; i < LAYERS; ++i) layers[std::size_t(i)] = LOWEST_LAYER + i;
    // Nearest the viewer's layer first, the lower of two at equal distance.
    std::stable_sort(layers.begin(), layers.end(), [&](std::int32_t a, std::int32_t b) {
        // The layers start in ascending order, and the stable sort keeps that order for ties.
        return std::abs(std::int64_t{a} - centre.y) < std::abs(std::int64_t{b} - centre.y);
    });
    std::vector<ChunkPos> out;
    out.reserve(offsets.size() * LAYERS);
    // Columns are the outer loop, so all layers of a near column are requested before a farther
    // column begins.
    for (const ColumnOffset& o : offsets)
        for (const std::int32_t y : layers) out.push_back({centre.x + o.dx, y, centre.z + o.dz});
    return out;
}

ChunkPos chunk_of_point(float x, float y, float z) {
    // Rounds down on both steps, so negative points land in the right chunk: -0.5 becomes block -1
    // and chunk -1, while 31.9 gives chunk 0.
    const auto of = [](float v) { return base::floor_div(base::saturating_cast<std::int32_t>(std::floor(v)), std::int32_t{32}); };
    return {of(x), of(y), of(z)};
}

namespace {

// One column wider than the loading disc, so stepping back and forth over a chunk border doesn't
// unload and regenerate the rim. With radius 8, a column 9 away on an axis stays (81 > 81 is
// false) and one 10 away goes. Height is ignored, so a column's layers leave together.
bool out_of_range(const ChunkPos& p, const ChunkPos& centre, std::int32_t radius) {
    const std::int64_t dx = std::int64_t{p.x} - centre.x, dz = std::int64_t{p.z} - centre.z;
    const std::int64_t r = std::int64_t{radius} + 1;
    return dx * dx + dz * dz > r * r;
}

// Applies a finished job; false while it still runs. A column the viewer has left since the
// job started is dropped without an event.
bool take_local_job(World& w, LocalWorld& lw, ChunkPos pos, engine::Task<LocalChunk>& job) {
    auto done = job.poll();
    if (!done) return false;
    // Cleared even when the result is then dropped, or the position could never be requested
    // again.
    lw.in_flight.erase(pos);
    if (lw.centre && out_of_range(pos, *lw.centre, lw.radius)) return true;
    auto& mirror = w.resource_mut<ClientWorld>();
    mirror.insert_chunk(pos, std::make_shared<const voxel_core::Chunk>(std::move(done->chunk)));
    if (done->tops) {
        auto& tops = w.resource_mut<ColumnTops>();
        if (!tops.tops.contains({pos.x, pos.z})) tops.insert(pos.x, pos.z, *done->tops);
    }
    if (done->levels) mirror.levels[pos] = std::make_shared<const game::mirror::LevelArray>(*done->levels);
    if (done->gen_water) mirror.gen_water[pos] = std::make_shared<const voxel_core::ChunkGenWater>(std::move(*done->gen_water));
    // Sent last, when the chunk and its side data are already in place for whoever reads the
    // event.
    w.send(ChunkEvent{ChunkEventKind::Loaded, 0, pos, 0});
    return true;
}

}  // namespace

void stream_local_world(World& w) {
    auto& idle = w.resource_mut<LocalWorldIdle>();
    const std::optional<glm::vec3> eye = render::find_viewer_eye(w);
    if (!eye) {
        idle.idle = false;
        return;
    }
    LocalWorld& lw = w.resource_mut<LocalWorld>();
    const ChunkPos at = chunk_of_point(eye->x, eye->y, eye->z);
    // A change of layer counts too, as it reorders the list. Restarting at 0 is cheap: chunks
    // already mirrored or in flight are skipped below.
    if (!lw.centre || !(*lw.centre == at)) {
        lw.centre = at;
        lw.wanted = wanted_chunks(lw.offsets, at);
        lw.next = 0;
        lw.far.clear();
        auto& mirror = w.resource_mut<ClientWorld>();
        // Collected first and removed afterwards, since erasing would disturb the map being
        // iterated.
        for (const auto& [pos, chunk] : mirror.chunks)
            if (out_of_range(pos, at, lw.radius)) lw.far.push_back(pos);
        auto& tops = w.resource_mut<ColumnTops>();
        for (const ChunkPos& pos : lw.far) {
            (void)mirror.remove_chunk(pos);
            tops.remove(pos.x, pos.z);
            w.send(ChunkEvent{ChunkEventKind::Unloaded, 0, pos, 0});
        }
    }
    // Runs after the centre update, so results are judged against the new position, and before
    // spawning, so finished jobs free their slots in this same run.
    std::erase_if(lw.pending, [&](auto& entry) { return take_local_job(w, lw, entry.first, entry.second); });
    auto& pool = w.resource_mut<engine::TaskPools>().async_compute;
    const auto& mirror = w.resource<ClientWorld>();
    bool now_idle = false;
    while (true) {
        if (lw.pending.size() >= MAX_LOCAL_JOBS) break;
        if (lw.next >= lw.wanted.size()) {
            // Idle needs both the list walked to its end and no job left; stopping at the job
            // limit leaves it false.
            now_idle = lw.pending.empty();
            break;
        }
        const ChunkPos p = lw.wanted[lw.next++];
        if (mirror.chunks.contains(p)) continue;
        // Fails for a chunk whose job was started under an earlier centre and still runs.
        if (!lw.in_flight.insert(p).second) continue;
        // Everything the job needs is captured by value, so it holds no reference into LocalWorld,
        // which changes while it runs.
        lw.pending.emplace_back(p, pool.spawn([generate = lw.generate, context = lw.context, p] { return generate(context, p); }));
    }
    w.resource_mut<LocalWorldIdle>().idle = now_idle;
}

void LocalWorldPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    if (!w.has_resource<engine::Messages<ChunkEvent>>()) app.add_message<ChunkEvent>();
    if (!w.has_resource<ClientWorld>()) app.insert_resource(ClientWorld{});
    if (!w.has_resource<LocalWorldIdle>()) app.insert_resource(LocalWorldIdle{});
    if (!w.has_resource<ColumnTops>()) app.insert_resource(ColumnTops{});
    LocalWorld lw;
    lw.generate = generate;
    lw.context = context;
    lw.radius = radius;
    // Loading uses these offsets and unloading uses the radius, so the two must stay in step.
    lw.offsets = columns_within(radius);
    lw.in_flight = std::unordered_set<ChunkPos, SeededChunkHash>(0, SeededChunkHash{std::random_device{}()});
    app.insert_resource(std::move(lw));
    app.add_systems(engine::Update, engine::system("client::singleplayer::stream_local_world", stream_local_world));
}

}  // namespace client::singleplayer
