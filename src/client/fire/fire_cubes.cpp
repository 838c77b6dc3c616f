#include "client/fire/fire_cubes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>

#include "base/float_order.hpp"
#include "base/numeric.hpp"
#include "client/app/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/wind/wind.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/renderer.hpp"

namespace client::fire {

float tier_scale(std::uint32_t view_height) { return std::clamp(static_cast<float>(view_height) / 1440.0f, 0.5f, 1.5f); }

std::uint8_t distance_tier(float d, float scale) { return d < 32.0f * scale ? 0 : (d < 96.0f * scale ? 1 : 2); }

std::uint8_t banded_tier(float d, float scale, std::optional<std::uint8_t> previous) {
    const float near = 32.0f * scale, far = 96.0f * scale;
    if (!previous) return distance_tier(d, scale);
    const std::uint8_t l = *previous;
    if (d - 4.0f >= near) {
        const std::uint8_t t = d - 4.0f < far ? 1 : 2;
        if (t > l) return t;
    }
    if (d + 4.0f < near) return 0;
    if (d + 4.0f < far) return std::min<std::uint8_t>(l, 1);
    return l;
}

std::uint32_t fire_cube_budget(float scale, std::uint32_t cube_budget, std::uint32_t burst_cubes) {
    const std::uint32_t scaled = base::saturating_cast<std::uint32_t>(std::trunc(std::min(scale * scale, 1.0f) * float(cube_budget)));
    return scaled > burst_cubes ? scaled - burst_cubes : 0;
}

std::uint32_t rank_fire_cubes(std::vector<CubeRank>& ranked, std::uint32_t budget) {
    std::sort(ranked.begin(), ranked.end(), [](const CubeRank& a, const CubeRank& b) {
        const std::int32_t da = base::total_order_key(a.distance), db = base::total_order_key(b.distance);
        return std::tie(da, a.chunk.x, a.chunk.y, a.chunk.z) < std::tie(db, b.chunk.x, b.chunk.y, b.chunk.z);
    });
    std::uint64_t sum = 0;
    for (CubeRank& r : ranked) {
        if (r.tier == 0 && sum + r.cost[0] <= budget) {
            r.assigned = 0;
            sum += r.cost[0];
        } else if (r.tier <= 1) {
            r.assigned = 1;
            sum += r.cost[1];
        } else {
            r.assigned = 2;
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

void FireCubes::mark(ChunkPos chunk) {
    wanted.insert(chunk);
    if (queued.insert(chunk).second) queue.push_back(chunk);
}

FlameCubeCell flame_cell_of(const BurningCell& c) {
    FlameCubeCell f;
    f.around = c.around;
    f.x = c.x;
    f.y = c.y;
    f.z = c.z;
    f.anchor = glm::vec3(static_cast<float>(c.x) + 0.5f, static_cast<float>(c.y), static_cast<float>(c.z) + 0.5f);
    f.seed = c.seed;
    f.start = c.start;
    f.burnout = c.burnout;
    f.fuel = c.fuel;
    f.drop = c.drop;
    return f;
}

std::vector<FlameCubeCell> chunk_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells,
                                            std::span<const std::array<std::int32_t, 3>> magma_tops,
                                            const FireClusters& clusters) {
    std::vector<FlameCubeCell> out;
    out.reserve(cells.size() + magma_tops.size());
    const auto bins = clusters.chunks.find(chunk);
    for (const BurningCell& c : cells) {
        FlameCubeCell f = flame_cell_of(c);
        f.flags = c.flags & (FLAME_STEADY | FLAME_IGNITING);
        if (bins != clusters.chunks.end()) {
            const Int3 at{voxel_core::chunk_origin(chunk.x) + c.x, voxel_core::chunk_origin(chunk.y) + c.y,
                          voxel_core::chunk_origin(chunk.z) + c.z};
            const Int3 bin = bin_of(at);
            for (const FireBin& b : bins->second.bins) {
                if (b.bin == bin && b.cluster != NO_CLUSTER && b.cluster < clusters.clusters.size()) {
                    f.cls = cluster_class(clusters.clusters[b.cluster].count);
                    break;
                }
            }
        }
        out.push_back(f);
    }
    for (const auto& m : magma_tops) {
        FlameCubeCell f;
        f.x = m[0];
        f.y = m[1];
        f.z = m[2];
        f.anchor = glm::vec3(static_cast<float>(m[0]) + 0.5f, static_cast<float>(m[1]) + 1.0f, static_cast<float>(m[2]) + 0.5f);
        f.seed = cell_seed(voxel_core::chunk_origin(chunk.x) + m[0], voxel_core::chunk_origin(chunk.y) + m[1],
                           voxel_core::chunk_origin(chunk.z) + m[2]) ^
                 0x4d41474dU;
        f.burnout = INFINITY;
        f.flags = FLAME_STEADY | FLAME_MAGMA;
        out.push_back(f);
    }
    return out;
}

namespace {

glm::vec3 chunk_origin(ChunkPos p) {
    const auto w = [](std::int32_t v) { return float(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 32u)); };
    return {w(p.x), w(p.y), w(p.z)};
}

}  // namespace

FlameLightInputs fire_light_inputs(const engine::World& w, const renderer::RenderAssets& assets) {
    FlameLightInputs in;
    const auto* chunk = w.get_resource<render::ChunkMaterial>();
    const renderer::Material* m = chunk != nullptr ? assets.material(chunk->handle) : nullptr;
    namespace cb = render::chunk_block;
    if (m != nullptr && m->uniforms.size() >= cb::SIZE) {
        const auto at = m->uniforms.begin() + static_cast<std::ptrdiff_t>(cb::LIGHT_PARAMS);
        in.light_params.assign(at, at + static_cast<std::ptrdiff_t>(FLAME_LIGHT_PARAMS_BYTES));
        std::memcpy(&in.ground_albedo[0], m->uniforms.data() + cb::GROUND_ALBEDO, 16);
    } else {
        in.light_params = render::encode_light_params(render::default_light_params(render::light_law_on(), render::contact_on()));
    }
    in.ground_albedo.w = 0.0f;
    if (const auto* b = w.get_resource<render::OccupancyBuffer>()) in.occupancy = b->handle;
    if (const auto* b = w.get_resource<render::SkyLevelsBuffer>()) in.sky_levels = b->handle;
    if (const auto* b = w.get_resource<render::BlockLightBuffer>()) in.block_light = b->handle;
    if (const auto* dbg = w.get_resource<FireDebug>()) in.fixed_seed = dbg->sync;
    return in;
}

glm::vec2 current_fire_lean(const engine::World& world) {
    const auto* dbg = world.get_resource<FireDebug>();
    const auto* wind = world.get_resource<wind::Wind>();
    return fire_lean(wind != nullptr ? std::optional<glm::vec3>(wind->velocity) : std::nullopt,
                     dbg != nullptr ? dbg->wind : std::nullopt);
}

namespace {

// The light clock's lanes of a fire material: running flag, then the frozen time.
void stamp_clock(std::vector<std::uint8_t>& uniforms, const visuals::LightClock* clock) {
    float lanes[2] = {0.0f, 0.0f};
    if (clock != nullptr && std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        lanes[0] = 1.0f;
    } else if (clock != nullptr) {
        const float t = std::get<visuals::LightClock::Pinned>(clock->value).seconds;
        lanes[1] = std::isfinite(t) ? wrap_fire(t) : 0.0f;
    }
    if (uniforms.size() >= flame_block::CLOCK_Y + 8) std::memcpy(uniforms.data() + flame_block::CLOCK_Y, lanes, 8);
}

void keep_spare(FireCubes& fc, FlameCubeBuild&& b) {
    if (fc.spare_builds.size() < FIRE_JOB_LIMIT) fc.spare_builds.push_back(std::move(b));
}

// A replaced mesh's buffers go to a spare build that has none, else make one; either way that
// spare goes last, the first taken among the roomiest.
void keep_spare_mesh(FireCubes& fc, renderer::MeshData&& mesh) {
    if (mesh.vertices.capacity() == 0) return;
    const auto bare = std::find_if(fc.spare_builds.begin(), fc.spare_builds.end(), [](const FlameCubeBuild& b) { return !b.mesh; });
    if (bare != fc.spare_builds.end()) {
        bare->mesh = std::move(mesh);
        std::rotate(bare, bare + 1, fc.spare_builds.end());
        return;
    }
    FlameCubeBuild b;
    b.mesh = std::move(mesh);
    keep_spare(fc, std::move(b));
}

// The spare with the most vertex room, the last kept of those.
FlameCubeBuild take_spare(FireCubes& fc) {
    if (fc.spare_builds.empty()) return {};
    const auto room = [](const FlameCubeBuild& b) { return b.mesh ? b.mesh->vertices.capacity() : 0; };
    auto best = fc.spare_builds.begin();
    for (auto it = fc.spare_builds.begin(); it != fc.spare_builds.end(); ++it)
        if (room(*it) >= room(*best)) best = it;
    FlameCubeBuild b = std::move(*best);
    if (best != fc.spare_builds.end() - 1) *best = std::move(fc.spare_builds.back());
    fc.spare_builds.pop_back();
    return b;
}

void drop_shown(engine::World& world, FireCubes& fc, ChunkPos p) {
    auto it = fc.shown.find(p);
    if (it == fc.shown.end()) return;
    if (const render::MeshDraw* d = world.get<render::MeshDraw>(it->second.entity))
        if (auto* store = world.get_resource_mut<render::MeshAssets>(); store != nullptr && store->assets != nullptr)
            keep_spare_mesh(fc, store->assets->take_mesh(d->mesh));
    world.commands().entity(it->second.entity).despawn();
    fc.spare_materials.push_back(it->second.material);
    fc.shown.erase(it);
}

double elapsed_of(const engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->elapsed_secs() : 0.0;
}

// A chunk's cube cells into `out` (emptied first).
void gather_chunk_cells(const BurningCells& burning, const FlameMeshing& flames, const FireClusters& clusters,
                        ChunkPos p, std::vector<FlameCubeCell>& out) {
    const auto cells = burning.chunks.find(p);
    const auto tops = flames.magma_tops.find(p);
    out = chunk_cube_cells(p, cells != burning.chunks.end() ? std::span<const BurningCell>(cells->second) : std::span<const BurningCell>{},
                           tops != flames.magma_tops.end() ? std::span(*tops->second) : std::span<const std::array<std::int32_t, 3>>{},
                           clusters);
}

std::optional<glm::vec3> camera_of(engine::World& world) {
    std::optional<glm::vec3> camera;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        if (!camera) camera = t.translation;
    });
    return camera;
}

float chunk_distance(glm::vec3 camera, ChunkPos p) {
    const glm::vec3 lo = chunk_origin(p), hi = lo + 32.0f;
    return glm::length(glm::max(glm::max(lo - camera, glm::vec3(0.0f)), camera - hi));
}

}  // namespace

void update_fire_cubes(engine::World& world) {
    auto* fc = world.get_resource_mut<FireCubes>();
    auto* flames = world.get_resource_mut<FlameMeshing>();
    const auto* burning = world.get_resource<BurningCells>();
    const auto* clusters = world.get_resource<FireClusters>();
    const auto* quality = world.get_resource<FireQuality>();
    if (fc == nullptr || flames == nullptr || burning == nullptr || clusters == nullptr || quality == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    const bool on = switches == nullptr || switches->is_on(visuals::Feature::FireFx);

    // A switch or quality change builds every fire chunk again (or takes the cubes away).
    const bool requality = on != fc->effects_on || fc->built_for != *quality;
    if (requality) {
        fc->effects_on = on;
        fc->built_for = *quality;
        std::vector<ChunkPos> all;
        for (const auto& [p, _] : fc->shown) all.push_back(p);
        for (const auto& [p, _] : burning->chunks) all.push_back(p);
        for (const auto& [p, _] : flames->magma_tops) all.push_back(p);
        for (const ChunkPos p : all) fc->mark(p);
    }
    const bool fires_moved = !flames->changed.empty() || fc->ring.empty();
    for (const ChunkPos p : flames->changed) fc->mark(p);
    flames->changed.clear();

    auto* store = world.get_resource_mut<render::MeshAssets>();
    const auto* points = world.get_resource<FireMaterialPoints>();
    const bool can_draw = store != nullptr && store->assets != nullptr && points != nullptr;
    const std::optional<glm::vec3> camera = camera_of(world);
    const float scale = tier_scale(1440);

    // Up to 64 fire chunks a frame: a tier moved past its band builds the chunk again.
    if (fires_moved) {
        fc->ring.clear();
        for (const auto& [p, _] : burning->chunks) fc->ring.push_back(p);
        for (const auto& [p, _] : flames->magma_tops)
            if (!burning->chunks.contains(p)) fc->ring.push_back(p);
        std::sort(fc->ring.begin(), fc->ring.end());
        const auto gone = [&](const auto& e) { return !std::binary_search(fc->ring.begin(), fc->ring.end(), e.first); };
        std::erase_if(fc->tiers, gone);
        std::erase_if(fc->assigned, gone);
        std::erase_if(fc->built, gone);
    }
    if (camera && !fc->ring.empty()) {
        const std::size_t checks = std::min(fc->ring.size(), FIRE_RETIERS);
        for (std::size_t k = 0; k < checks; ++k) {
            fc->ring_cursor = (fc->ring_cursor + 1) % fc->ring.size();
            const ChunkPos p = fc->ring[fc->ring_cursor];
            const auto was = fc->tiers.find(p);
            if (was == fc->tiers.end()) continue;
            const std::uint8_t now = banded_tier(chunk_distance(*camera, p), scale, was->second);
            if (now != was->second) {
                was->second = now;
                fc->tiers_changed = true;
            }
        }
    }

    // The full ranking, when a fire or a tier moved and every half second of fire clock: the
    // nearest chunks that want full detail get it within the cube budget, the farther fall back.
    const float now = fire_clock(world.get_resource<visuals::LightClock>(), elapsed_of(world));
    if (fires_moved || requality) fc->tiers_changed = true;
    if (camera && (fc->tiers_changed || !fc->last_rank || wrap_fire(now - *fc->last_rank) >= FIRE_RANK_SECONDS)) {
        const bool smoke = switches == nullptr || switches->is_on(visuals::Feature::Smoke);
        const bool embers = switches == nullptr || switches->is_on(visuals::Feature::Embers);
        fc->ranked.clear();
        for (const ChunkPos p : fc->ring) {
            const float d = chunk_distance(*camera, p);
            const auto wanted = fc->tiers.try_emplace(p, distance_tier(d, scale)).first;
            gather_chunk_cells(*burning, *flames, *clusters, p, fc->gather);
            CubeRank r;
            r.cost = {count_flame_cubes(fc->gather, {0, quality->detail, smoke, embers}),
                      count_flame_cubes(fc->gather, {1, quality->detail, smoke, embers})};
            r.chunk = p;
            r.distance = d;
            r.tier = wanted->second;
            fc->ranked.push_back(r);
        }
        const auto* bursts = world.get_resource<BurstSlots>();
        const std::uint32_t burst = bursts != nullptr ? bursts->shown_cubes : 0;
        rank_fire_cubes(fc->ranked, fire_cube_budget(scale, quality->cube_budget, burst));
        for (const CubeRank& r : fc->ranked) {
            fc->assigned[r.chunk] = r.assigned;
            const auto was = fc->built.find(r.chunk);
            if (was == fc->built.end() || was->second != r.assigned) fc->mark(r.chunk);
        }
        fc->tiers_changed = false;
        fc->last_rank = now;
    }

    // Finished builds replace what the chunk showed.
    for (std::size_t i = 0; i < fc->jobs.size();) {
        std::optional<FlameCubeBuild> built = fc->jobs[i].second.poll();
        if (!built) {
            ++i;
            continue;
        }
        const ChunkPos p = fc->jobs[i].first;
        const std::uint8_t tier = fc->job_tiers[i].second;
        fc->jobs[i] = std::move(fc->jobs.back());
        fc->jobs.pop_back();
        fc->job_tiers[i] = fc->job_tiers.back();
        fc->job_tiers.pop_back();
        fc->busy.erase(p);
        if (!can_draw) {
            keep_spare(*fc, std::move(*built));
            continue;
        }
        drop_shown(world, *fc, p);
        if (!built->mesh || !fc->effects_on) {
            keep_spare(*fc, std::move(*built));
            continue;
        }
        if (!fc->material_sync) sync_fire_cube_materials(world);
        renderer::Material m = fire_material_params(*built, tier, quality->detail, fc->lean, fire_light_inputs(world, *store->assets),
                                                    points->points);
        stamp_clock(m.uniforms, world.get_resource<visuals::LightClock>());
        renderer::MaterialId id;
        if (!fc->spare_materials.empty()) {
            id = fc->spare_materials.back();
            fc->spare_materials.pop_back();
            *store->assets->edit_material(id) = std::move(m);
        } else {
            id = store->assets->add_material(std::move(m));
        }
        const FlameBounds b = built->bounds;
        const engine::Entity e = world.commands().spawn(
            render::Transform{chunk_origin(p)}, render::NoShadow{}, render::Bounds{b.centre, b.half},
            render::MeshDraw{store->assets->add_mesh(std::move(*built->mesh)), id});
        fc->shown[p] = FireCubeChunk{e, id, built->bytes, built->boxes, tier};
        built->mesh.reset();
        keep_spare(*fc, std::move(*built));
    }

    // Start builds within the shared limit; the others' running jobs count against it.
    auto* share = world.get_resource_mut<FireJobShare>();
    const std::size_t others = flames->inflight.size() + (share != nullptr ? share->torch_jobs : 0);
    const std::size_t budget = others >= FIRE_JOB_LIMIT ? 0 : FIRE_JOB_LIMIT - others;
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    const std::size_t n = fc->queue.size();
    for (std::size_t k = 0; k < n && !fc->queue.empty(); ++k) {
        const ChunkPos p = fc->queue.front();
        fc->queue.pop_front();
        fc->queued.erase(p);
        if (fc->wanted.erase(p) == 0) continue;
        if (fc->busy.contains(p) || fc->jobs.size() >= budget) {
            fc->mark(p);
            continue;
        }
        const auto cells = burning->chunks.find(p);
        const auto tops = flames->magma_tops.find(p);
        const bool any = cells != burning->chunks.end() || tops != flames->magma_tops.end();
        // The ranking's tier; a chunk it has not seen yet goes by its distance.
        std::uint8_t tier = 0;
        if (const auto a = fc->assigned.find(p); a != fc->assigned.end()) {
            tier = a->second;
        } else if (camera) {
            std::optional<std::uint8_t> previous;
            if (auto was = fc->tiers.find(p); was != fc->tiers.end()) previous = was->second;
            tier = banded_tier(chunk_distance(*camera, p), scale, previous);
            if (any) fc->tiers[p] = tier;
        }
        if (any) fc->built[p] = tier;
        if (!any || !fc->effects_on || tier == 2) {
            drop_shown(world, *fc, p);
            continue;
        }
        CubeJobInput in;
        gather_chunk_cells(*burning, *flames, *clusters, p, in.cells);
        in.mode.mode = tier;
        in.mode.scale = quality->detail;
        in.mode.with_kind1 = switches == nullptr || switches->is_on(visuals::Feature::Smoke);
        in.mode.with_kinds23 = switches == nullptr || switches->is_on(visuals::Feature::Embers);
        fc->jobs.emplace_back(p, pool.spawn([in = std::move(in), out = take_spare(*fc)]() mutable {
            build_flame_cubes_into(in.cells, in.mode, out);
            return std::move(out);
        }));
        fc->job_tiers.emplace_back(p, tier);
        fc->busy.insert(p);
    }
    if (share != nullptr) share->cube_jobs = fc->jobs.size();

    std::uint32_t cubes = 0;
    std::uint64_t bytes = 0;
    for (const auto& [_, c] : fc->shown) {
        cubes += c.boxes;
        bytes += c.bytes;
    }
    if (auto* stats = world.get_resource_mut<FireStats>()) {
        stats->cubes = cubes;
        stats->mesh_kb = static_cast<std::uint32_t>(bytes / 1024);
    }
    if (auto* spans = world.get_resource_mut<app::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void sync_fire_clock(engine::World& world) {
    const auto* clock = world.get_resource<visuals::LightClock>();
    auto* fc = world.get_resource_mut<FireCubes>();
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (clock == nullptr || fc == nullptr || store == nullptr || store->assets == nullptr) return;
    if (!world.resource_changed<visuals::LightClock>()) return;
    for (const auto& [_, c] : fc->shown) {
        const renderer::Material* now = store->assets->material(c.material);
        if (now == nullptr) continue;
        std::vector<std::uint8_t> uniforms = now->uniforms;
        stamp_clock(uniforms, clock);
        // Fetched mutably only when a lane differs: each write prepares the material again.
        if (uniforms != now->uniforms) store->assets->edit_material(c.material)->uniforms = std::move(uniforms);
    }
}

void sync_fire_cube_materials(engine::World& world) {
    auto* fc = world.get_resource_mut<FireCubes>();
    if (fc == nullptr) return;
    const auto* time = world.get_resource<engine::Time>();
    const double now = time != nullptr ? time->elapsed_secs() : 0.0;
    if (fc->material_sync && now - *fc->material_sync < 1.0) return;
    fc->material_sync = now;
    const glm::vec2 lean = current_fire_lean(world);
    if (!lean_moved(fc->lean, lean)) return;
    fc->lean = lean;
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    for (const auto& [_, c] : fc->shown) {
        const renderer::Material* m = store->assets->material(c.material);
        if (m == nullptr) continue;
        std::vector<std::uint8_t> uniforms = m->uniforms;
        if (put_flame_lean(uniforms, lean)) store->assets->edit_material(c.material)->uniforms = std::move(uniforms);
    }
}

std::vector<FlameCubeBuild> warm_flame_builds() {
    std::vector<FlameCubeBuild> out(FIRE_JOB_LIMIT);
    for (FlameCubeBuild& b : out) {
        // Written once and emptied: the room and its mapped pages stay.
        renderer::MeshData& mesh = b.mesh.emplace();
        mesh.vertices.resize(std::size_t{WARM_BOXES} * 8 * FLAME_VERTEX_BYTES);
        mesh.vertices.clear();
        mesh.indices.resize(std::size_t{WARM_BOXES} * 36);
        mesh.indices.clear();
        b.cells.resize(WARM_CELLS * FLAME_CELL_RECORD_BYTES);
        b.cells.clear();
    }
    return out;
}

void CubesPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<FireCubes>()) {
        FireCubes fc;
        fc.spare_builds = warm_flame_builds();
        app.insert_resource(std::move(fc));
    }
    engine::World* world = &app.world();
    app::add_render_setup(app, [world](renderer::Renderer& r) {
        auto table = flame_binding_table(r.device().limits());
        if (!table) engine::fatal("startup: fire material bindings: " + table.error().message);
        r.pipelines().add(FIRE_CUBES_PIPELINE, flame_pipeline_desc(*table));
        auto points = flame_points(*table);
        if (!points) engine::fatal("startup: fire material bindings: " + points.error().message);
        world->insert_resource(FireMaterialPoints{*points});
    });
    app.add_systems(engine::Update, engine::system("client::fire::update_fire_cubes", update_fire_cubes).after(FIRE_SYSTEMS));
    app.add_systems(engine::Update, engine::system("client::fire::sync_fire_cube_materials", sync_fire_cube_materials)
                                        .after(FIRE_SYSTEMS));
    app.add_systems(engine::PostUpdate, engine::system("client::fire::sync_fire_clock", sync_fire_clock));
}

}  // namespace client::fire
