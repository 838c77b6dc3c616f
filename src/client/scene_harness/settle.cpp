/*
 * Works out, from one frame's snapshot of client state, the first thing that still keeps a scene
 * from being captured, and phrases it for the log. The tests run in a fixed order, from world data
 * through meshes and light to the scene's own content, and the first that holds hides those after
 * it. Nothing is remembered between calls, so the caller gathers fresh inputs each frame and
 * counts the settled frames itself. The numbers put into a WaitReason are read back by kind when
 * the text is made, so both places must agree on what `count` means.
 */
#include "client/scene_harness/settle.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

using voxel_core::CHUNK_SIZE;

// Blocks to chunks: floor, NaN to 0, the 32-bit range saturated, then floor division.
std::int32_t chunk_coord(float v) {
    const std::int32_t block = std::isnan(v) ? 0 : base::saturating_cast<std::int32_t>(std::floor(v));
    // Floor division keeps negative positions in the right chunk: -0.5 floors to block -1 and so
    // to chunk -1, where plain integer division would give chunk 0.
    return base::floor_div(block, CHUNK_SIZE);
}

// Queued work counts as well as running work, so a mesher between tasks is not taken for an idle
// one. An absent mesher is idle.
bool busy(const std::optional<MesherCounts>& m) { return m && (m->in_flight != 0 || m->pending != 0); }
std::uint64_t in_flight(const std::optional<MesherCounts>& m) { return m ? m->in_flight : 0; }

std::uint64_t sum(const std::array<std::uint64_t, 3>& a) { return a[0] + a[1] + a[2]; }

// Needs the player's position and the granted radius first, since both later tests measure from
// them. The view is tested before the chunks are counted because a view outside the radius would
// stay empty however long the run waited.
std::optional<WaitReason> streaming_reason(const SettleInputs& in, std::optional<glm::vec3> view) {
    if (!in.own_player || !in.granted_radius) return WaitReason{.kind = WaitKind::NotWelcomed};
    const std::int32_t px = chunk_coord(in.own_player->x), pz = chunk_coord(in.own_player->z);
    const std::int32_t r = *in.granted_radius;
    if (view) {
        const std::int32_t dx = chunk_coord(view->x) - px, dz = chunk_coord(view->z) - pz;
        const std::int64_t d2 = std::int64_t{dx} * dx + std::int64_t{dz} * dz;
        // Compares squared distances, so the limit is a circle: with radius 8, an offset of (6, 6)
        // gives 72 > 64 and lies outside, though neither axis exceeds 8. The products are 64-bit
        // because a distant view could overflow 32 bits.
        if (d2 > std::int64_t{r} * r) {
            return WaitReason{.kind = WaitKind::ViewOutside,
                              .count = static_cast<std::uint32_t>(d2),
                              .radius = *in.granted_radius,
                              .dx = dx,
                              .dz = dz};
        }
    }
    // Counts the chunks wanted in the disc round the player and those held. Radius 1 keeps 5
    // columns, so `total` is 40; radius 0 still wants 8. A null or empty world skips the lookups
    // but not the total, so it reports 0 held of the full number.
    std::uint64_t total = 0, held = 0;
    const bool any = in.world && !in.world->chunks.empty();
    for (std::int32_t i = -r; i <= r; ++i) {
        for (std::int32_t j = -r; j <= r; ++j) {
            if (i * i + j * j > r * r) continue;
            total += 8;
            if (!any) continue;
            // Layers -2 to 5 are the 8 chunks added to `total` for the column; the two must change
            // together or the wait never ends or ends early.
            for (std::int32_t y = -2; y <= 5; ++y) held += in.world->chunks.contains(voxel_core::ChunkPos{px + i, y, pz + j});
        }
    }
    if (held < total) {
        return WaitReason{.kind = WaitKind::ChunksMissing, .count = held, .radius = *in.granted_radius, .total = total};
    }
    return std::nullopt;
}

}  // namespace

std::optional<WaitReason> settle_wait_reason(const SettleInputs& in, std::optional<glm::vec3> view) {
    // A run that generates its own world replaces the streaming tests with this flag. Once the
    // flag is true, control goes on to the meshers below.
    if (in.local_world_done) {
        if (!*in.local_world_done) return WaitReason{.kind = WaitKind::LocalWorldGenerating};
    } else if (auto streaming = streaming_reason(in, view)) {
        return streaming;
    }

    const bool meshing = in.chunk_meshing.in_flight != 0 || in.chunk_meshing.pending != 0 || in.chunk_meshes_unready ||
                         busy(in.water) || busy(in.flames) || busy(in.fire_cubes) || busy(in.torches);
    if (meshing) {
        // Only running tasks are counted, so the text can report 0 in flight while queued tasks or
        // an unready chunk mesh keep the wait going.
        return WaitReason{.kind = WaitKind::Meshing,
                          .count = in_flight(in.water) + in_flight(in.flames) + in_flight(in.fire_cubes) +
                                   in_flight(in.torches) + in.chunk_meshing.in_flight};
    }

    const auto& far = in.far_tiles;
    const auto& lod = in.lod_meshing;
    // A zero `pass_mark` has to count as busy: before the first sampling pass the pending counts
    // are zero too, and would look like finished work.
    const bool far_busy = (far && (far->pass_mark == 0 || far->pending_a != 0 || far->pending_b != 0 || far->busy)) ||
                          (lod && (lod->meshing_a != 0 || lod->meshing_b != 0 || lod->queued != 0));
    if (far_busy) return WaitReason{.kind = WaitKind::FarTiles, .count = lod ? lod->meshing_a + lod->meshing_b : 0};

    if (in.sky_light && sum(*in.sky_light) != 0) return WaitReason{.kind = WaitKind::SkyLevels, .count = sum(*in.sky_light)};
    if (in.block_light && sum(*in.block_light) != 0) {
        return WaitReason{.kind = WaitKind::LightPages, .count = sum(*in.block_light)};
    }
    if (in.debris_still_frames && *in.debris_still_frames < DEBRIS_STILL_FRAMES) {
        return WaitReason{.kind = WaitKind::DebrisMoving, .count = *in.debris_still_frames};
    }
    if (const auto& p = in.clouds_panorama) {
        // For example, `shared` 0x0000'0007'0000'000C means field 7 with 12 frames of its pass. It
        // is complete when `field_id` is 7, the panorama is enabled and no passes are pending.
        // With `field_id` 8 the 12 frames belong to another field, so the reported count is 0.
        const auto current_id = static_cast<std::uint32_t>(p->shared >> 32);
        const auto pass_frames = static_cast<std::uint32_t>(p->shared & 0xffff'ffffu);
        const bool ids_match = p->field_id == current_id;
        const bool complete = p->enabled && p->pending_passes == 0 && ids_match && pass_frames != 0;
        if (!complete) {
            return WaitReason{.kind = WaitKind::CloudsPanorama, .count = p->enabled && ids_match ? pass_frames : 0};
        }
    }
    const auto& s = in.support_view;
    // Any request that has left idle blocks until it is answered with at least one result and has
    // neither a refresh nor pending work outstanding.
    const bool support_busy =
        s && s->request_state != 0 && !(s->request_state == 3 && s->results != 0 && !s->refresh && s->pending == 0);
    const bool inspect_busy = in.inspect && in.inspect->requests != 0 && in.inspect->card_state == 2;
    if (support_busy || inspect_busy) return WaitReason{.kind = WaitKind::SupportOrInspect};
    // The comparison also protects the unsigned subtraction: more models ready than expected
    // passes instead of wrapping to a huge count.
    if (in.player_models && in.player_models->expected > in.player_models->ready) {
        return WaitReason{.kind = WaitKind::PlayerModels, .count = in.player_models->expected - in.player_models->ready};
    }
    if (in.hybrid_models_ready && *in.hybrid_models_ready < HYBRID_MODEL_COUNT) {
        return WaitReason{.kind = WaitKind::HybridModels, .count = HYBRID_MODEL_COUNT - *in.hybrid_models_ready};
    }
    // Waits only when both frame numbers are known. The count is the target frame itself, not the
    // frames left.
    if (in.fixed_start_frame && in.frame && *in.frame < *in.fixed_start_frame) {
        return WaitReason{.kind = WaitKind::FixedStart, .count = *in.fixed_start_frame};
    }
    return std::nullopt;
}

std::string wait_reason_text(const WaitReason& r) {
    switch (r.kind) {
        case WaitKind::LocalWorldGenerating: return "the local world to finish generating";
        case WaitKind::NotWelcomed: return "the server's Welcome and own player state";
        case WaitKind::ChunksMissing:
            return fmt::format("every chunk within the granted radius {} of the observer's player to be held ({} of {})",
                               r.radius, r.count, r.total);
        case WaitKind::ViewOutside:
            return fmt::format("the view within the granted radius {} of the observer's player (it lies [{}, {}] chunk "
                               "columns away, where the server streams nothing)",
                               r.radius, r.dx, r.dz);
        case WaitKind::Meshing: return fmt::format("meshing to go idle ({} mesh tasks in flight)", r.count);
        case WaitKind::FarTiles: return fmt::format("far-LOD tiles to be sampled and meshed ({} pending)", r.count);
        case WaitKind::DebrisMoving:
            return fmt::format("debris to stay still for {} frames (still for {})", DEBRIS_STILL_FRAMES, r.count);
        case WaitKind::CloudsPanorama:
            return fmt::format("the clouds panorama ({} frames of a full pass with the current field)", r.count);
        case WaitKind::SkyLevels:
            return fmt::format("the sky-light levels ({} sky jobs, dirty chunks and slot uploads pending)", r.count);
        case WaitKind::LightPages:
            return fmt::format("the block-light pages ({} dirty chunks, flood jobs and page uploads pending)", r.count);
        case WaitKind::SupportOrInspect: return "the support view's or inspect card's result";
        case WaitKind::PlayerModels: return fmt::format("the remote player models ({} not ready)", r.count);
        case WaitKind::HybridModels: return fmt::format("the hybrid object models ({} not ready)", r.count);
        case WaitKind::FixedStart: return fmt::format("the scene's fixed start, frame {}", r.count);
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new kind lacks its text.
    return "an unknown wait";
}

}  // namespace client::scene_harness
