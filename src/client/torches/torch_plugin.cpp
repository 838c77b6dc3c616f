/*
 * Keeps the torch entities of the mirrored chunks in step with chunk events, the viewer's distance
 * and the wind. A position marked in TorchMeshing waits in the queue, moves to tasks and in_flight
 * while its job runs, and ends as a record in chunks once mesh_torches has applied the result.
 * That record is handed to the next job of the same chunk as its previous build, and it is what
 * the level of detail checks read. The materials and binding points the flames need are made in
 * the renderer setup that TorchPlugin registers.
 */
#include "client/torches/torch_plugin.hpp"

#include <algorithm>
#include <cstring>

#include "client/capture/render_plugin.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/fire/fire_material.hpp"
#include "client/visuals/profile.hpp"
#include "client/wind/wind.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/lit/material.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace client::torches {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

// The product is taken unsigned because signed overflow is undefined: x = -2 gives 0xFFFFFFC0,
// which converts back to -64.
glm::vec3 chunk_origin(ChunkPos p) {
    // Wrapping 32-bit products, as the chunk meshes are placed.
    const auto w = [](std::int32_t v) { return float(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 32u)); };
    return {w(p.x), w(p.y), w(p.z)};
}

// The mesh id is read from the entity's MeshDraw, so the mesh has to be freed before the despawn
// is queued. Without a draw or a store only the entity goes.
void remove_mesh_of(engine::World& w, engine::Entity e) {
    if (const render::MeshDraw* d = w.get<render::MeshDraw>(e))
        if (auto* store = w.get_resource_mut<render::MeshAssets>(); store != nullptr && store->assets != nullptr)
            store->assets->remove_mesh(d->mesh);
    w.commands().entity(e).despawn();
}

// Looks through the palette instead of the voxels, which keeps the test short enough to run before
// each job is spawned.
bool has_torch(const voxel_core::Chunk& c) {
    const auto& p = c.palette();
    return std::find(p.begin(), p.end(), voxel_core::blocks::TORCH) != p.end();
}

// The chunk material's light parameters and ground albedo as it holds them now (its clock lanes
// included), and the voxel light buffers; the defaults before the chunk material exists.
fire::FlameLightInputs flame_light_inputs(const engine::World& w, const renderer::RenderAssets& assets) {
    fire::FlameLightInputs in;
    const auto* chunk = w.get_resource<render::ChunkMaterial>();
    const renderer::Material* m = chunk != nullptr ? assets.material(chunk->handle) : nullptr;
    namespace cb = render::chunk_block;
    // Both reads below use fixed offsets into the raw uniform bytes, so a block shorter than
    // cb::SIZE takes the defaults, just as a missing material does.
    if (m != nullptr && m->uniforms.size() >= cb::SIZE) {
        const auto at = m->uniforms.begin() + static_cast<std::ptrdiff_t>(cb::LIGHT_PARAMS);
        in.light_params.assign(at, at + static_cast<std::ptrdiff_t>(fire::FLAME_LIGHT_PARAMS_BYTES));
        std::memcpy(&in.ground_albedo[0], m->uniforms.data() + cb::GROUND_ALBEDO, 16);
    } else {
        in.light_params = render::encode_light_params(render::default_light_params(render::light_law_on(), render::contact_on()));
    }
    // The copy above brings in four floats, so the fourth is cleared here to give the same value
    // on both paths.
    in.ground_albedo.w = 0.0f;
    if (const auto* b = w.get_resource<render::OccupancyBuffer>()) in.occupancy = b->handle;
    if (const auto* b = w.get_resource<render::SkyLevelsBuffer>()) in.sky_levels = b->handle;
    if (const auto* b = w.get_resource<render::BlockLightBuffer>()) in.block_light = b->handle;
    return in;
}

// Distance from a point to a box, zero inside it. On one axis with lo = 10 and hi = 14, p = 7
// gives 3, p = 16 gives 2 and p = 12 gives 0.
float distance_to(glm::vec3 p, glm::vec3 lo, glm::vec3 hi) {
    return glm::length(glm::max(glm::max(lo - p, glm::vec3(0.0f)), p - hi));
}

}  // namespace

TorchView torch_view(engine::World& w) {
    TorchView v;
    std::optional<std::uint32_t> height;
    w.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](engine::Entity e, const visuals::Transform& t) {
        // The first viewer met wins; later ones are passed over, so camera and height come from
        // the same entity.
        if (v.camera) return;
        v.camera = t.translation;
        height = fire::viewer_height(w, e);
    });
    // The height the fire cubes scale their tiers by; a viewer drawing into nothing known keeps 1.
    v.scale = height ? torch_scale(*height) : 1.0f;
    if (const auto* q = w.get_resource<fire::FireQuality>()) v.fire_value = q->detail;
    // Without the switches resource the three effects count as on.
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    v.fire_effects = switches == nullptr || switches->is_on(visuals::Feature::FireFx);
    v.smoke = switches == nullptr || switches->is_on(visuals::Feature::Smoke);
    v.embers = switches == nullptr || switches->is_on(visuals::Feature::Embers);
    return v;
}

// wanted says that a chunk needs a build, queued that it has an entry in the queue. An unload
// clears only wanted; if the chunk comes back before the old entry is popped, that entry serves it
// and no second one is added.
void TorchMeshing::mark(ChunkPos p) {
    wanted.insert(p);
    if (queued.insert(p).second) queue.push_back(p);
}

// Does nothing for a chunk without a record. Only a flame material of the chunk's own goes to the
// spares: the far glow draws with the shared FarFlame handle, and recycling that would let one
// chunk overwrite the look of them all.
void drop_chunk_torches(engine::World& world, TorchMeshing& m, ChunkPos p) {
    auto it = m.chunks.find(p);
    if (it == m.chunks.end()) return;
    remove_mesh_of(world, it->second.stick);
    if (it->second.flame) remove_mesh_of(world, *it->second.flame);
    if (it->second.flame_material) m.spare_flame_materials.push_back(*it->second.flame_material);
    m.chunks.erase(it);
    std::erase(m.torch_chunks, p);
}

// Finished jobs are applied before new ones start, so the slots they free can be used in the same
// frame. The level of detail check sits between, where it sees the fresh records and its marks
// still reach this frame's queue pass.
void mesh_torches(engine::World& world) {
    TorchMeshing& m = world.resource_mut<TorchMeshing>();
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        if (ev.kind == ChunkEventKind::Unloaded) {
            // A running job is left alone here; its result is thrown away later if the mirror
            // still lacks the chunk.
            m.wanted.erase(ev.pos);
            drop_chunk_torches(world, m, ev.pos);
        } else if (ev.kind != ChunkEventKind::WaterChanged) {
            m.mark(ev.pos);
        }
    }
    const TorchView view = torch_view(world);
    const auto& mirror = world.resource<game::mirror::ClientWorld>();
    const auto* store = world.get_resource<render::MeshAssets>();
    const auto* material = world.get_resource<render::ChunkMaterial>();
    const auto* glow = world.get_resource<FarFlame>();
    const auto* cells = world.get_resource<FlameCells>();
    // While the store or the chunk material is missing, finished jobs stay in tasks and go on
    // counting against the budget.
    const bool can_apply = store != nullptr && store->assets != nullptr && material != nullptr;

    for (std::size_t i = 0; can_apply && i < m.tasks.size();) {
        std::optional<TorchResult> r = m.tasks[i].second.poll();
        if (!r) {
            ++i;
            continue;
        }
        const ChunkPos p = m.tasks[i].first;
        // The last task fills the gap, so i stays put to poll it next. The test avoids moving the
        // last task onto itself.
        if (i + 1 != m.tasks.size()) m.tasks[i] = std::move(m.tasks.back());
        m.tasks.pop_back();
        m.in_flight.erase(p);
        if (std::holds_alternative<TorchUnchanged>(*r) || !mirror.chunks.contains(p)) continue;
        ++m.builds;
        // The old build goes first, which lets its flame material be taken from the spares again a
        // few lines below. A TorchEmpty result ends after this drop.
        drop_chunk_torches(world, m, p);
        auto* built = std::get_if<TorchBuilt>(&*r);
        if (built == nullptr) continue;
        engine::Commands commands = world.commands();
        const render::Transform at{chunk_origin(p)};
        const engine::Entity stick = commands.spawn(TorchProp{}, at,
                                                    render::MeshDraw{store->assets->add_mesh(std::move(built->stick)), material->handle});
        // The bounds start inside out, so the first flame point sets both corners. A single torch
        // at local (0, 0, 0) in chunk (1, 0, 0) gives min = max = (32.5, 0.6, 0.5).
        TorchChunk c{built->torches, stick, glm::vec3(1e30f), glm::vec3(-1e30f), std::nullopt, std::nullopt, built->fire_value, built->lod};
        for (const auto& t : *built->torches) {
            c.bounds_min = glm::min(c.bounds_min, flame_point(p, t));
            c.bounds_max = glm::max(c.bounds_max, flame_point(p, t));
        }
        if (built->glow && glow != nullptr)
            c.flame = commands.spawn(TorchProp{}, at, render::NoShadow{},
                                     render::MeshDraw{store->assets->add_mesh(std::move(*built->glow)), glow->handle});
        if (built->flames && built->flames->mesh && cells != nullptr) {
            // The current lean is baked in here because refresh_torch_flame_wind touches materials
            // only when the lean moves; a new flame would otherwise wait for the next change of
            // wind.
            renderer::Material flame = fire::fire_material_params(*built->flames, built->lod, built->fire_value, m.lean,
                                                            flame_light_inputs(world, *store->assets), cells->points);
            renderer::MaterialId id;
            if (!m.spare_flame_materials.empty()) {
                id = m.spare_flame_materials.back();
                m.spare_flame_materials.pop_back();
                *store->assets->edit_material(id) = std::move(flame);
            } else {
                id = store->assets->add_material(std::move(flame));
            }
            c.flame_material = id;
            const fire::FlameBounds& b = built->flames->bounds;
            c.flame = commands.spawn(TorchProp{}, at, render::NoShadow{}, render::Bounds{b.centre, b.half},
                                     render::MeshDraw{store->assets->add_mesh(std::move(*built->flames->mesh)), id});
        }
        // The drop above removed any earlier entry of p, so a chunk is listed once.
        m.torch_chunks.push_back(p);
        m.chunks.insert_or_assign(p, std::move(c));
    }

    if (view.camera && !m.torch_chunks.empty()) {
        // The cap at the list's size keeps a chunk from being checked twice in one frame. With 200
        // torch chunks and 64 checks a full round takes four frames.
        const std::size_t n = std::min(m.torch_chunks.size(), TORCH_LOD_CHECKS);
        for (std::size_t k = 0; k < n; ++k) {
            m.lod_cursor = (m.lod_cursor + 1) % m.torch_chunks.size();
            const ChunkPos p = m.torch_chunks[m.lod_cursor];
            const auto it = m.chunks.find(p);
            if (it == m.chunks.end()) continue;
            const float d = distance_to(*view.camera, it->second.bounds_min, it->second.bounds_max);
            // The level in use is passed in for the hysteresis. A changed fire value also asks for
            // a rebuild, since it went into the flames when they were built.
            if (torch_lod(d, view.scale, it->second.lod) != it->second.lod || it->second.fire_value != view.fire_value) m.mark(p);
        }
    }

    // Torch jobs share the fire's job limit with the flame scans and the fire cubes.
    const auto* flames = world.get_resource<fire::FlameMeshing>();
    const auto* share = world.get_resource<fire::FireJobShare>();
    const std::size_t others = (flames != nullptr ? flames->inflight.size() : 0) + (share != nullptr ? share->cube_jobs : 0);
    // Three flame scans and two cube jobs leave room for 3 torch jobs. From 8 others on the budget
    // is 0, as the unsigned subtraction would wrap.
    const std::size_t budget = others >= TORCH_JOB_BUDGET ? 0 : TORCH_JOB_BUDGET - others;
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    // The length is fixed beforehand because chunks that must wait are put back at the end;
    // without it the loop would pop and requeue them for ever.
    const std::size_t q = m.queue.size();
    for (std::size_t k = 0; k < q && !m.queue.empty(); ++k) {
        const ChunkPos p = m.queue.front();
        m.queue.pop_front();
        // This has to come before the mark below, which adds no entry while p still counts as
        // queued.
        m.queued.erase(p);
        if (m.wanted.erase(p) == 0) continue;
        // One job at a time per chunk keeps an older result from arriving after a newer one.
        if (m.in_flight.contains(p) || m.tasks.size() >= budget) {
            m.mark(p);
            continue;
        }
        auto chunk = mirror.chunks.find(p);
        if (chunk == mirror.chunks.end()) continue;
        if (!has_torch(*chunk->second)) {
            drop_chunk_torches(world, m, p);
            continue;
        }
        std::optional<PreviousBuild> previous;
        if (auto it = m.chunks.find(p); it != m.chunks.end())
            previous = PreviousBuild{it->second.torches, it->second.lod, it->second.fire_value};
        // The captures are by value, so the job reads neither the mirror's map nor TorchMeshing
        // while the systems go on changing them.
        m.tasks.emplace_back(p, pool.spawn([c = chunk->second, p, previous, view] {
            return rescan_chunk_fire(*c, p, previous, view);
        }));
        m.in_flight.insert(p);
    }
    if (auto* mine = world.get_resource_mut<fire::FireJobShare>()) mine->torch_jobs = m.tasks.size();
}

void refresh_torch_flame_wind(engine::World& world) {
    TorchMeshing& m = world.resource_mut<TorchMeshing>();
    const double t = world.resource<engine::Time>().elapsed_secs();
    // The stamp is empty at first, so the first call goes through.
    if (m.wind_stamp && t - *m.wind_stamp < 1.0) return;
    m.wind_stamp = t;
    const auto* wind = world.get_resource<wind::Wind>();
    const glm::vec2 lean = fire::flame_lean(wind != nullptr ? std::optional<glm::vec3>(wind->velocity) : std::nullopt);
    // The comparison is with the lean last written, not the last one seen, so a slow drift adds
    // up: two looks of 0.03 each pass the limit of 0.05 on the second.
    if (!fire::lean_moved(m.lean, lean)) return;
    m.lean = lean;
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    for (const auto& [_, chunk] : m.chunks) {
        if (!chunk.flame_material) continue;
        const renderer::Material* now = store->assets->material(*chunk.flame_material);
        if (now == nullptr) continue;
        // The bytes are changed in a copy, and edit_material is called only if the lean could be
        // put in, which spares the renderer a needless preparation.
        std::vector<std::uint8_t> uniforms = now->uniforms;
        if (fire::put_flame_lean(uniforms, lean)) store->assets->edit_material(*chunk.flame_material)->uniforms = std::move(uniforms);
    }
}

void TorchPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<TorchMeshing>()) app.insert_resource(TorchMeshing{});
    // The setup callback keeps this raw pointer, so the world must stay at its address until the
    // callback has run.
    engine::World* world = &app.world();
    // The far glow: a standard lit material, black and glowing, made once with the renderer.
    capture::add_render_setup(app, [world](renderer::Renderer& r) {
        renderer::lit::LitMaterial glow;
        glow.base_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        glow.emissive = glm::vec3(2.805f, 1.54f, 0.39875f);
        glow.perceptual_roughness = 1.0f;
        glow.metallic = 0.0f;
        glow.reflectance = 0.0f;
        glow.cast_shadows = false;
        glow.receive_shadows = false;
        // The pipeline's name and description are derived from the settings above, so these must
        // be complete by now.
        r.pipelines().add(renderer::lit::lit_pipeline_name(glow), renderer::lit::lit_pipeline_desc(glow));
        const auto fallback = renderer::lit::FallbackImages::add_to(r.assets());
        world->insert_resource(FarFlame{r.assets().add_material(renderer::lit::to_material(glow, fallback))});
        auto table = fire::flame_binding_table(r.device().limits());
        if (!table) engine::fatal("startup: torch flame bindings: " + table.error().message);
        r.pipelines().add(fire::FIRE_CUBES_PIPELINE, fire::flame_pipeline_desc(*table));
        auto points = fire::flame_points(*table);
        if (!points) engine::fatal("startup: torch flame bindings: " + points.error().message);
        world->insert_resource(FlameCells{*points});
    });
    // The wind goes first, so that flames built in the same frame start with the new lean.
    app.add_systems(engine::Update, engine::chain(engine::system("torches::refresh_torch_flame_wind", refresh_torch_flame_wind),
                                                  engine::system("torches::mesh_torches", mesh_torches)));
}

}  // namespace client::torches
