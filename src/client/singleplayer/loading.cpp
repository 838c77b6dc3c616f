/*
 * Works out how far loading has come and ends the loading screen. While Loading is the state,
 * update_far_coverage first measures how much far terrain is shown, then UpdateLoadProgress
 * gathers the server, connection, chunk, mesh, water and far figures into LoadProgress and derives
 * the fraction. Once chunks, meshes and water are complete it asks for the Playing state; far
 * terrain is reported but never holds that up. Shares, stages and labels are derived from the
 * figures alone, without the world.
 */
#include "client/singleplayer/loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/render/chunk_meshing.hpp"
#include "client/lod/coverage.hpp"
#include "client/render/water_meshing.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/loading_view.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/client_net/config.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/lod/build.hpp"

namespace client::singleplayer {
using engine::World;

namespace {

// A negative duration becomes 0 instead of wrapping to a huge unsigned number.
std::uint64_t ms_of(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Chunks waiting for their first mesh, queued or on a job.
std::uint64_t meshes_pending(const World& w) {
    const auto* m = w.get_resource<render::ChunkMeshing>();
    if (!m) return 0;
    std::uint64_t n = m->pending_chunk_meshes();
    // A job for a chunk that already has a mesh entity is a remesh and does not hold up loading.
    for (const auto& pos : m->in_flight) n += m->mesh_entities.contains(pos) ? 0 : 1;
    return n;
}

std::uint64_t water_pending(const World& w) {
    const auto* m = w.get_resource<render::WaterMeshing>();
    return m ? lod::count_unsettled_chunks(*m) : 0;
}

bool server_ok(const LoadProgress& p) { return !std::holds_alternative<ServerStarting>(p.server); }
bool all_in(const ChunkCounts& c, const LoadProgress& p) { return c.received >= c.needed && p.water_pending == 0; }

}  // namespace

// Received chunks less those awaiting a mesh, out of the needed ones. With 100 needed, 80 received
// and 30 pending it gives 50; the comparison keeps the unsigned subtraction from wrapping when
// more are pending than received.
std::uint64_t meshed_count(const ChunkCounts& c, std::uint64_t meshes_pending) {
    const std::uint64_t have = std::min(c.needed, c.received);
    return have > meshes_pending ? have - meshes_pending : 0;
}

double meshed_share(const ChunkCounts& c, std::uint64_t meshes_pending) {
    if (c.needed == 0) return 1.0;
    return std::min(1.0, static_cast<double>(meshed_count(c, meshes_pending)) / static_cast<double>(c.needed));
}

// False until chunk counts exist, so missing counts are not taken for nothing left to do. Zero
// needed chunks count as complete once no mesh or water is pending.
bool loading_complete(const LoadProgress& p) {
    return p.chunks && p.chunks->received >= p.chunks->needed && p.meshes_pending == 0 && p.water_pending == 0;
}

// A weighted sum divided by the weights that apply, so joining without a local server can still
// fill the bar: its total is 0.95, not 1. Connected with 100 chunks needed, 80 received and 30
// meshes pending, the value is 0.05 + 0.4 + 0.15 = 0.6, and 0.6 / 0.95 is about 0.63. The 0.99 cap
// leaves 1 to loading_complete.
float loading_fraction(const LoadProgress& p) {
    if (loading_complete(p)) return 1.0f;
    float value = 0.0f, weight = 0.0f;
    if (!std::holds_alternative<ServerNone>(p.server)) {
        weight += 0.05f;
        if (std::holds_alternative<ServerReady>(p.server)) value += 0.05f;
    }
    weight += 0.05f;
    if (p.connected) value += 0.05f;
    weight += 0.5f + 0.3f + 0.1f;
    if (p.chunks) {
        const ChunkCounts& c = *p.chunks;
        const double received = c.needed == 0 ? 1.0 : std::min(1.0, static_cast<double>(c.received) / static_cast<double>(c.needed));
        value += static_cast<float>(0.5 * received);
        value += static_cast<float>(0.3 * meshed_share(c, p.meshes_pending));
        if (all_in(c, p)) value += 0.1f;
    }
    return std::min(value / weight, 0.99f);
}

// The first unfinished stage in order, or ENTERING_INDEX when none is left. A server still
// starting wins over everything else. 2 and 5 are never returned; stage_state tests Far by itself.
std::uint8_t current_stage_index(const LoadProgress& p) {
    const bool ok = server_ok(p);
    if (!p.chunks) {
        if (!p.connected) return ok ? 1 : 0;
        return ok ? 3 : 0;
    }
    const ChunkCounts& c = *p.chunks;
    if (!(p.connected && ok)) return ok ? 1 : 0;
    if (c.needed > 0) {
        if (static_cast<double>(c.received) / static_cast<double>(c.needed) < 1.0) return 3;
        if (meshed_share(c, p.meshes_pending) < 1.0) return 4;
        return all_in(c, p) ? ENTERING_INDEX : 6;
    }
    return all_in(c, p) ? ENTERING_INDEX : 6;
}

StageState stage_state(const LoadProgress& p, LoadStage stage) {
    const auto id = static_cast<std::uint8_t>(stage);
    bool done = false;
    switch (stage) {
        case LoadStage::Starting: done = std::holds_alternative<ServerReady>(p.server); break;
        case LoadStage::Connecting: done = p.connected; break;
        case LoadStage::Materials: done = true; break;
        case LoadStage::Chunks: done = p.chunks && (p.chunks->needed == 0 || p.chunks->received >= p.chunks->needed); break;
        case LoadStage::Meshes: done = p.chunks && meshed_share(*p.chunks, p.meshes_pending) >= 1.0; break;
        case LoadStage::Far: done = !p.far || p.far->covered_m >= p.far->radius_m; break;
        case LoadStage::Water: done = p.chunks && all_in(*p.chunks, p); break;
    }
    if (done) return StageState::Done;
    if (current_stage_index(p) == id) return StageState::Active;
    // Far can be Active beside the current stage, for example while water is still settling.
    if (stage == LoadStage::Far && p.chunks && meshed_share(*p.chunks, p.meshes_pending) >= 1.0) return StageState::Active;
    return StageState::Pending;
}

std::string_view stage_label(const LoadProgress& p) {
    if (loading_complete(p)) return ENTERING;
    const std::uint8_t c = current_stage_index(p);
    return c < STAGE_COUNT ? STAGE_TEXTS[c] : ENTERING;
}

void UpdateLoadProgress::operator()(World& w) {
    const Clock::time_point now = Clock::now();
    LoadProgress next = w.resource<LoadProgress>();
    const auto* target = w.has_resource<game::mirror::ServerWelcome>() ? w.get_resource<game::mirror::LoadTarget>() : nullptr;
    if (target) next.chunks = ChunkCounts{target->loaded, target->target};
    else next.chunks.reset();
    // Set once. connect_ms grows with the clock until then and stays fixed afterwards, as the
    // server's time does once listening_at is set.
    if (!welcome_ && next.chunks) welcome_ = now;
    if (const auto* attempt = w.get_resource<shell::ConnectTarget>()) {
        next.connect_ms = ms_of(welcome_.value_or(now) - attempt->started);
    } else {
        next.connect_ms = 0;
    }
    if (const auto* start = w.get_resource<LocalStart>()) {
        const std::uint64_t ms = ms_of(start->listening_at.value_or(now) - start->started);
        if (start->listening_at) next.server = ServerReady{ms};
        else next.server = ServerStarting{ms};
    } else {
        next.server = ServerNone{};
    }
    next.connected = welcome_.has_value();
    // The block material sets are prepared before the first frame; no resource counts them yet.
    next.material_sets = 0;
    next.meshes_pending = meshes_pending(w);
    next.water_pending = water_pending(w);
    const FarCoverage& far = w.resource<FarCoverage>();
    if (far.radius_m > 0) next.far = FarPart{far.covered_m, far.radius_m};
    else next.far.reset();

    const LoadProgress& stored = w.resource<LoadProgress>();
    // The fraction is left out because it is computed from the other fields; the resource is
    // written only when one of them differs.
    const bool same = next.chunks == stored.chunks && next.connect_ms == stored.connect_ms &&
                      next.connected == stored.connected && next.server == stored.server &&
                      next.material_sets == stored.material_sets && next.meshes_pending == stored.meshes_pending &&
                      next.water_pending == stored.water_pending && next.far == stored.far;
    if (!same) {
        const float f = loading_fraction(next);
        // The bar never moves back: if the needed count grows and the new value is 0.5 after 0.63,
        // 0.63 stays.
        next.fraction = std::isnan(f) ? stored.fraction : std::max(stored.fraction, f);
        w.resource_mut<LoadProgress>() = next;
    }
    const LoadProgress& p = w.resource<LoadProgress>();
    if (!loading_complete(p)) return;
    const double secs = welcome_ ? std::chrono::duration<double>(now - *welcome_).count() : 0.0;
    // chunks is set here, since loading_complete requires it. The log line is written once, but
    // the state request repeats on each run until Loading is left.
    if (!std::exchange(logged_, true)) engine::log::info("loading complete", "{} chunks, {:.2f} s after Welcome", p.chunks->received, secs);
    w.resource_mut<engine::NextState<shell::Screen>>().set(shell::Screen::Playing);
}

// Distance from the player to the first expected tile that is not shown, capped at the radius. The
// search stops at that tile, so expected must run from near to far for it to be the nearest gap.
// With nothing missing, or an empty list, the result is the whole radius.
std::uint32_t far_coverage_distance(const std::vector<voxel_core::lod::LodTileKey>& expected, std::int32_t cx,
                                    std::int32_t cz, const game::mirror::LodStore* shown, std::uint32_t radius) {
    const bool none_shown = !shown || shown->tiles.empty();
    for (const voxel_core::lod::LodTileKey& k : expected) {
        if (!none_shown && shown->tiles.contains(game::mirror::TileKey{k.level, k.tx, k.tz})) continue;
        const std::int64_t size = voxel_core::lod::lod_tile_size(k.level);
        // Zero inside the tile's span, else the distance to its nearer edge: for size 64 and c
        // 100, tile 2 gives 128 - 100 = 28 and tile 0 gives 100 - 64 = 36.
        const auto gap = [&](std::int64_t tile, std::int64_t c) {
            return std::max({tile * size - c, c - (tile * size + size), std::int64_t{0}});
        };
        const double dx = double(gap(k.tx, cx)), dz = double(gap(k.tz, cz));
        const double d = std::sqrt(dx * dx + dz * dz);
        const auto metres = d >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(d);
        return std::min(radius, metres);
    }
    return radius;
}

namespace {
// Floors instead of truncating, so -0.5 falls in block -1. NaN gives 0, and the clamp keeps the
// cast within range.
std::int32_t block_of(float v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(double(v));
    return static_cast<std::int32_t>(std::clamp(f, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}
}  // namespace

void update_far_coverage(World& w) {
    const auto* cfg = w.get_resource<game::client_net::ClientNetConfig>();
    const std::uint32_t radius = cfg ? std::min<std::uint32_t>(cfg->lod_horizon_m, MAX_FAR_RADIUS_M) : 0;
    const auto* granted = w.get_resource<game::mirror::GrantedRadius>();
    const auto* welcome = w.get_resource<game::mirror::ServerWelcome>();
    const auto* store = w.get_resource<game::mirror::LodStore>();
    FarCoverage& cov = w.resource_mut<FarCoverage>();
    cov.radius_m = radius;
    if (radius == 0) return;
    const std::uint8_t view = granted ? granted->value : 0;
    // Planned when the welcome is there and again if the granted view radius changes. A missing
    // grant counts as 0, so a plan made before it is redone when a nonzero one comes.
    if (welcome && (!cov.planned || view != cov.view_radius)) {
        cov.planned = true;
        // The plan the server makes for this client, from where the player stands.
        cov.view_radius = view;
        cov.cx = block_of(welcome->spawn.x);
        cov.cz = block_of(welcome->spawn.z);
        cov.expected = voxel_core::lod::lod_wanted_keys(cov.cx, cov.cz, radius, view);
        cov.covered_m = far_coverage_distance(cov.expected, cov.cx, cov.cz, store, radius);
    } else if (cov.planned && store && w.resource_changed<game::mirror::LodStore>()) {
        cov.covered_m = far_coverage_distance(cov.expected, cov.cx, cov.cz, store, radius);
    }
}

void LoadingPlugin::build(engine::App& app) const {
    using engine::system;
    app.insert_resource(LoadProgress{});
    app.insert_resource(FarCoverage{});
    add_loading_view(app);
    app.add_systems(engine::PostUpdate, engine::chain(system("client::singleplayer::update_far_coverage", update_far_coverage),
                                                      system("client::singleplayer::update_load_progress", UpdateLoadProgress{}))
                                            .run_if(engine::in_state(shell::Screen::Loading)));
}

}  // namespace client::singleplayer
