/*
 * Darkens the ground around a blast some time after it happens. The system queues a PendingScorch
 * for each matching FxEvent; once it is due, apply_due_scorch has scorch_cells walk the blocks in
 * reach and add a BurnMark to the store for each exposed top face, shaded by scorch_corners.
 * Touched chunks stay listed in BlastScorches until their foliage has been refreshed, which can
 * take several runs.
 */
#include "client/fire/scorch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fire {

namespace {

// floor, saturated to the 32-bit range; NaN is 0.
std::int32_t floor_i32(float v) { return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v))); }

// Grows with the cube root: power 8 reaches 2.5 blocks, and zero or less still reaches 1.5.
float reach_of(float power) { return std::cbrt(std::max(power, 0.0f)) * 0.5f + 1.5f; }

}  // namespace

std::uint32_t scorch_corners(std::int32_t x, std::int32_t y, std::int32_t z, glm::vec3 centre, float power) {
    // Full darkness holds out to 0.3 r, then fades smoothly to zero at r. Since r is at least 1.5
    // for a numeric power, s isn't zero. With r = 2.5, a corner 1.625 away has t = 0.5 and gets
    // 95.625, rounded to 96.
    const float r = reach_of(power), r0 = 0.3f * r, s = r - 0.3f * r;
    // The corners go round the top face, and corner k takes byte k of the result, lowest byte
    // first.
    const std::int32_t cx[4] = {x, x, x + 1, x + 1}, cz[4] = {z, z + 1, z + 1, z};
    std::uint32_t corners = 0;
    for (int k = 0; k < 4; ++k) {
        const glm::vec3 p(static_cast<float>(cx[k]), static_cast<float>(y + 1), static_cast<float>(cz[k]));
        const float d = glm::length(p - centre);
        const float t = std::clamp((d - r0) / s, 0.0f, 1.0f);
        const float dark = std::clamp(std::round(191.25f * (1.0f - t * t * (3.0f - 2.0f * t))), 0.0f, 255.0f);
        corners |= static_cast<std::uint32_t>(dark) << (8 * k);
    }
    return corners;
}

std::vector<ChunkPos> scorch_cells(BurnStore& store, const game::mirror::ClientWorld& world, glm::vec3 centre, float power,
                                   float stamp) {
    std::vector<ChunkPos> touched;
    const float r = reach_of(power);
    // The extra block on the low side is there because a block's far corners lie at +1: with
    // centre 0.5 and reach 1.5, block -2 still has a corner at -1, just at the edge.
    const std::int32_t lo[3] = {floor_i32(centre.x - r - 1.0f), floor_i32(centre.y - r - 1.0f), floor_i32(centre.z - r - 1.0f)};
    const std::int32_t hi[3] = {floor_i32(centre.x + r), floor_i32(centre.y + r), floor_i32(centre.z + r)};
    // Wide enough for any reach: the bounds are 64-bit so a box at the range's edge ends.
    for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
        for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
            for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
                // The block above is read at y + 1, which would overflow here.
                if (y >= std::numeric_limits<std::int32_t>::max()) continue;
                const voxel_core::BlockPos p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
                const auto block = world.block_at(p);
                if (!block || !voxel_core::block_is_solid(*block)) continue;
                const auto above = world.block_at({p.x, p.y + 1, p.z});
                // A top face counts as exposed only if the block above is known, of a valid kind
                // and not solid; the kind is checked before block_is_solid is asked.
                if (!above || *above >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*above)) continue;
                const std::uint32_t corners = scorch_corners(p.x, p.y, p.z, centre, power);
                // The box holds blocks beyond the round reach; their four corners all come out
                // zero and they get no mark.
                if (corners == 0) continue;
                const ChunkPos key = voxel_core::chunk_pos_of(p);
                const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
                const auto cell = static_cast<std::uint16_t>(voxel_core::cell_index(l));
                if (std::find(touched.begin(), touched.end(), key) == touched.end()) touched.push_back(key);
                store.add_cell(key, BurnMark{corners, stamp, cell, *block, FACE_TOP, MARK_SCORCH});
            }
    return touched;
}

bool apply_due_scorch(double now, BurnStore& store, const game::mirror::ClientWorld& world, std::vector<ChunkPos>& touched,
                      const PendingScorch& event) {
    // True means keep waiting, so the caller erases on false.
    if (!(now >= event.due)) return true;
    const std::vector<ChunkPos> keys = scorch_cells(store, world, event.centre, event.power, event.start);
    // Keys are unique within one blast, but two blasts can list the same chunk twice.
    touched.insert(touched.end(), keys.begin(), keys.end());
    return false;
}

void scorch_after_blasts(engine::World& world) {
    auto* scorches = world.get_resource_mut<BlastScorches>();
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    const auto* real = world.get_resource<engine::RealTime>();
    if (scorches == nullptr || mirror == nullptr || real == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    // The delay runs on real time, while the mark's stamp is the fire clock at the moment the
    // event is read, not when the mark is added.
    const double now = real->elapsed_secs();
    if (world.get_resource<engine::Messages<game::mirror::FxEvent>>() != nullptr) {
        const auto* time = world.get_resource<engine::Time>();
        const float start = fire_clock(world.get_resource<visuals::LightClock>(), time != nullptr ? time->elapsed_secs() : 0.0);
        for (const game::mirror::FxEvent& e : world.read<game::mirror::FxEvent>()) {
            if (e.kind != 0 || e.second_list) continue;
            const glm::vec3 centre(static_cast<float>(e.pos.x) + 0.5f, static_cast<float>(e.pos.y), static_cast<float>(e.pos.z) + 0.5f);
            scorches->pending.push_back({now + SCORCH_DELAY_S, centre, static_cast<float>(e.extra), start});
        }
    }
    auto* store = world.get_resource_mut<BurnStore>();
    if (store == nullptr) {
        // Without a store the waiting blasts are dropped, so they don't show up late if one
        // appears.
        scorches->pending.clear();
        return;
    }
    // The predicate does the work as well as the test; erase_if calls it once per element, so each
    // due blast is applied once.
    std::erase_if(scorches->pending,
                  [&](const PendingScorch& e) { return !apply_due_scorch(now, *store, *mirror, scorches->chunks, e); });
    auto* meshing = world.get_resource_mut<render::ChunkMeshing>();
    if (meshing == nullptr) {
        // With no mesher to refresh them, the chunks are dropped rather than left to pile up.
        scorches->chunks.clear();
    } else {
        // A chunk's foliage reads its marks once the rescan merged them and no mesh job runs.
        std::erase_if(scorches->chunks,
                      [&](const ChunkPos& c) { return store->decals_idle(c) && meshing->refresh_chunk_foliage(c); });
    }
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

namespace {
bool firefx_on(engine::World& world) {
    const auto* s = world.get_resource<visuals::FeatureSwitches>();
    return s == nullptr || s->is_on(visuals::Feature::FireFx);
}
}  // namespace

void ScorchPlugin::build(engine::App& app) const {
    // The system returns early without this resource, so it is created before the system is added.
    app.world().init_resource<BlastScorches>();
    app.add_message<game::mirror::FxEvent>();
    app.add_systems(engine::Update,
                    engine::system("client::fire::scorch_after_blasts", scorch_after_blasts).in_set(FIRE_SYSTEMS).run_if(firefx_on));
}

}  // namespace client::fire
