/*
 * Keeps the foliage around the viewer in step with the world. Each frame the streaming step reads
 * chunk events, drops foliage out of reach and asks the chunk meshing for what is lacking; the
 * hook gives a mesh job its inputs and turns the result into an entity. They share the Foliage
 * resource, where done and behind decide whether a chunk is asked for again and blade_total
 * follows spawned. The start-up makes the one material, and two pushes write wind and light into
 * its uniforms. Streaming must run after finished meshes are applied and before new jobs are made.
 */
#include "client/foliage/foliage.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "base/numeric.hpp"
#include "client/admin/panel.hpp"
#include "client/app/render_hooks.hpp"
#include "client/fire/burn_store.hpp"
#include "client/light/light_plugin.hpp"
#include "client/foliage/material.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/live.hpp"
#include "client/wind/wind.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "voxel_core/chunk.hpp"

namespace client::foliage {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using render::ChunkPos;

// Chunk layers the streaming asks foliage for, both ends included; with 32-block chunks that is y
// -64 up to 191.
constexpr std::int32_t LOWEST_LAYER = -2, HIGHEST_LAYER = 5;

glm::vec3 chunk_origin(ChunkPos c) { return glm::vec3(float(c.x), float(c.y), float(c.z)) * float(voxel_core::CHUNK_SIZE); }

// The full level array wins, and the generated water is looked up only without one. A chunk with
// neither keeps both pointers empty, which means no water.
FoliageWater water_of(const ClientWorld& mirror, ChunkPos pos) {
    FoliageWater w;
    w.layer = pos.y;
    if (const auto it = mirror.levels.find(pos); it != mirror.levels.end()) {
        w.levels = it->second;
    } else if (const auto g = mirror.gen_water.find(pos); g != mirror.gen_water.end()) {
        w.gen = g->second;
    }
    return w;
}

// Takes an entry out of spawned together with its entity and its share of blade_total. `it` is
// invalid afterwards, so a caller walking the map must step past it first.
void forget(engine::World& world, Foliage& f, render::ChunkPosMap<FoliageEntry>::iterator it) {
    f.blade_total -= it->second.blades;
    render::retire_mesh_entity(world, it->second.entity);
    f.spawned.erase(it);
}

}  // namespace

// Clamps p into the box and measures how far that moved it. For chunk {1, 0, 0} and p (20, 5, 5)
// the nearest point is (32, 5, 5), so the distance is 12.
float chunk_distance(ChunkPos c, glm::vec3 p) {
    const glm::vec3 lo = chunk_origin(c);
    return glm::length(glm::max(lo, glm::min(p, lo + 32.0f)) - p);
}

std::shared_ptr<const render::FoliageJob> foliage_job_for(engine::World& world, ChunkPos pos) {
    const Foliage* f = world.get_resource<Foliage>();
    // Written as !(radius > 0) so that a NaN radius gives no job either; the distance test below
    // is turned round for the same reason.
    if (f == nullptr || !(f->radius > 0.0f) || !f->variants) return nullptr;
    const std::optional<glm::vec3> eye = render::find_viewer_eye(world);
    if (!eye || !(chunk_distance(pos, *eye) <= f->radius)) return nullptr;
    const ClientWorld& mirror = world.resource<ClientWorld>();
    BladeInputs in;
    in.variants = f->variants;
    in.water = water_of(mirror, pos);
    // Blades on the chunk's topmost blocks stand in the chunk above, so its water counts too. For
    // this reason stream_foliage_chunks also invalidates the chunk below a water change.
    in.water_above = water_of(mirror, {pos.x, pos.y + 1, pos.z});
    // Grass under the fire's scorch marks withers.
    if (const auto* burns = world.get_resource<fire::BurnStore>()) {
        for (const fire::BurnMark& m : burns->marks_of(pos)) in.scorch.add(fire::scorch_sample(m));
    }
    // The job shares ownership of its variants, so setup_foliage_material putting a new list in
    // the resource leaves a running job with the one it started with.
    return std::make_shared<const FoliageJobInputs>(std::move(in));
}

bool apply_foliage_outcome(engine::World& world, ChunkPos pos, render::FoliageOutcome&& outcome) {
    Foliage* f = world.get_resource_mut<Foliage>();
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (f == nullptr || store == nullptr || store->assets == nullptr) return false;
    const auto old = f->spawned.find(pos);
    // Erasing also tells whether the chunk was in behind. If it was, the job read data from before
    // a change: its blades are shown, but the chunk stays out of done and streaming asks again.
    const bool current = f->behind.erase(pos) == 0;
    if (!outcome.computed) {
        // Blades of the chunk's earlier blocks would float over whatever changed since.
        f->done.erase(pos);
        if (old != f->spawned.end()) forget(world, *f, old);
        return false;
    }
    // Recorded before looking for a mesh, so a chunk that grew no blades also counts as done and
    // is not asked for every frame.
    if (current) f->done.insert(pos);
    if (!outcome.mesh) {
        if (old != f->spawned.end()) forget(world, *f, old);
        return false;
    }
    render::FoliageMesh& built = *outcome.mesh;
    // The built centre is relative to the chunk; the entry keeps it in world space because
    // streaming measures it against the eye.
    const glm::vec3 center = chunk_origin(pos) + built.center;
    const renderer::MeshId id = store->assets->add_mesh(std::move(built.mesh));
    engine::Commands commands = world.commands();
    if (old != f->spawned.end()) {
        FoliageEntry& e = old->second;
        // Removed while MeshDraw still names the old mesh; once the new component is in, its id is
        // no longer at hand.
        if (const render::MeshDraw* d = world.get<render::MeshDraw>(e.entity)) store->assets->remove_mesh(d->mesh);
        commands.entity(e.entity).insert(render::MeshDraw{id, f->material}).insert(render::Bounds{built.center, built.half_extents});
        // The total still holds the old count, so it comes off first: 5000 with 2000 blades
        // replaced by 2300 becomes 5300. The entry's range stays as set at spawn.
        f->blade_total = f->blade_total - e.blades + built.blades;
        e.blades = built.blades;
        e.center = center;
        return true;
    }
    const engine::Entity e =
        commands.spawn(FoliageChunk{pos}, render::MeshDraw{id, f->material}, render::Transform{chunk_origin(pos)},
                       render::Bounds{built.center, built.half_extents}, render::BoxedDraw{SWAY_REACH_M}, render::NoShadow{},
                       visuals::Visibility{true});
    // At a radius of 64 the range is 92.5, measured from the eye to the middle of the mesh's
    // bounds.
    f->spawned.emplace(pos, FoliageEntry{e, built.blades, center, f->radius + RANGE_MARGIN});
    f->blade_total += built.blades;
    return true;
}

void stream_foliage_chunks(engine::World& world) {
    Foliage& f = world.resource_mut<Foliage>();
    render::ChunkMeshing* meshing = world.get_resource_mut<render::ChunkMeshing>();
    const ClientWorld* mirror = world.get_resource<ClientWorld>();
    // Foliage stands on the chunk meshes: without them there is nothing to stream.
    if (meshing == nullptr || mirror == nullptr || world.get_resource<engine::Messages<ChunkEvent>>() == nullptr) return;
    // The jobs that came back this frame were taken before this point; the ones left are still out.
    std::erase_if(f.behind, [&](const ChunkPos& c) { return !meshing->in_flight.contains(c); });
    // Read before the viewer check below, so a change made while there is no viewer still takes
    // its chunk out of done.
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        if (ev.kind != ChunkEventKind::SoftChanged && ev.kind != ChunkEventKind::WaterChanged) continue;
        for (const ChunkPos c : {ev.pos, ChunkPos{ev.pos.x, ev.pos.y - 1, ev.pos.z}}) {
            f.done.erase(c);
            // A job already out read the water and blocks from before this change.
            if (meshing->in_flight.contains(c)) f.behind.insert(c);
        }
    }
    const std::optional<glm::vec3> eye = render::find_viewer_eye(world);
    if (!eye) return;
    const glm::vec3 p = *eye;
    // The margin keeps chunks from coming and going at the edge: with a radius of 64 a chunk is
    // asked for up to 64 blocks away and let go beyond 80.
    const float keep = f.radius + KEEP_MARGIN;
    const auto stays = [&](ChunkPos c) { return chunk_distance(c, p) <= keep && mirror->chunks.contains(c); };
    for (auto it = f.spawned.begin(); it != f.spawned.end();) {
        if (stays(it->first)) {
            ++it;
            continue;
        }
        // Steps on before forget erases the entry, which would leave `it` invalid.
        const auto gone = it++;
        forget(world, f, gone);
    }
    // Chunks without blades are in done but not in spawned, so done needs its own sweep. A chunk
    // left behind would otherwise still count as finished when the viewer returns, with its blades
    // gone.
    std::erase_if(f.done, [&](const ChunkPos& c) { return !stays(c); });

    // Beyond the radius it had at spawn an entity is hidden, without fading.
    engine::Commands commands = world.commands();
    for (const auto& [_, e] : f.spawned) {
        const bool shown = glm::length(e.center - p) <= e.range;
        const visuals::Visibility* v = world.get<visuals::Visibility>(e.entity);
        // Written only when the value flips, so a chunk that stays shown or hidden costs no
        // command.
        if (v != nullptr && v->visible != shown) commands.entity(e.entity).insert(visuals::Visibility{shown});
    }

    const float r = f.radius;
    if (!(r > 0.0f)) return;
    // Floors twice so negative positions land in the right chunk: -0.5 becomes block -1 and chunk
    // -1, not 0. The saturating cast keeps a huge coordinate within the integer's range.
    const auto chunk_of = [](float v) {
        return base::floor_div(base::saturating_cast<std::int32_t>(std::floor(v)), std::int32_t{32});
    };
    // With the eye at x 10 and a radius of 64, x runs from chunk -2 to 2. If the clamped lo.y ends
    // up above hi.y, as for an eye far over the world, the loops do nothing.
    const ChunkPos lo{chunk_of(p.x - r), std::max(chunk_of(p.y - r), LOWEST_LAYER), chunk_of(p.z - r)};
    const ChunkPos hi{chunk_of(p.x + r), std::min(chunk_of(p.y + r), HIGHEST_LAYER), chunk_of(p.z + r)};
    for (std::int32_t y = lo.y; y <= hi.y; ++y)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t x = lo.x; x <= hi.x; ++x) {
                const ChunkPos c{x, y, z};
                // The loops cover a box; the distance test drops the corners outside the sphere.
                if (!(chunk_distance(c, p) <= r) || f.done.contains(c)) continue;
                // Asked again every frame until a job for it is back; the meshing keeps one request a chunk.
                meshing->refresh_chunk_foliage(c);
            }
}

// Replaces the grey variants from build with coloured ones when the layer colours exist. Without a
// mesh store it stops there and the material stays the default handle.
void setup_foliage_material(engine::World& world) {
    Foliage& f = world.resource_mut<Foliage>();
    f.variants = std::make_shared<const FoliageVariants>(build_foliage_variants(world.get_resource<render::LayerMeanColors>()));
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    const render::DeviceLimitsSeen* seen = world.get_resource<render::DeviceLimitsSeen>();
    auto table = foliage_binding_table(seen ? seen->limits : renderer::DeviceLimits{});
    if (!table) engine::fatal("startup: foliage material bindings: " + table.error().message);
    // A buffer whose resource is absent keeps the default handle.
    FoliageLightBuffers buffers;
    if (const auto* b = world.get_resource<render::OccupancyBuffer>()) buffers.occupancy = b->handle;
    if (const auto* b = world.get_resource<render::SkyLevelsBuffer>()) buffers.sky_levels = b->handle;
    if (const auto* b = world.get_resource<render::BlockLightBuffer>()) buffers.block_light = b->handle;
    f.material = store->assets->add_material(foliage_material_defaults(buffers, foliage_points(*table)));
}

void push_foliage_wind(engine::World& world) {
    const wind::Wind* wind = world.get_resource<wind::Wind>();
    const Foliage* f = world.get_resource<Foliage>();
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (wind == nullptr || f == nullptr || store == nullptr || store->assets == nullptr) return;
    const renderer::Material* now = store->assets->material(f->material);
    if (now == nullptr) return;
    // A held wind passes its own time as the clock, a running one passes -1.
    const float clock = wind->held ? static_cast<float>(wind->time) : -1.0f;
    // Wrapped each hour so the float keeps its fine steps: 7205.5 seconds becomes 5.5.
    const float t = static_cast<float>(std::fmod(world.resource<engine::Time>().elapsed_secs(), 3600.0));
    const std::optional<SwayWrite> w =
        next_sway(read_lane(now->uniforms, foliage_block::SWAY), read_lane(now->uniforms, foliage_block::DRIFT),
                  glm::vec2(wind->velocity.x, wind->velocity.z), clock, f->radius, t);
    if (!w) return;
    // Fetched mutably only to write: each edit prepares the material again.
    renderer::Material* m = store->assets->edit_material(f->material);
    write_lane(m->uniforms, foliage_block::SWAY, w->sway);
    write_lane(m->uniforms, foliage_block::DRIFT, w->drift);
}

// Compares what the material holds with the light clock and night vision, and edits it only when
// one of them differs.
void push_foliage_light(engine::World& world) {
    const Foliage* f = world.get_resource<Foliage>();
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (f == nullptr || store == nullptr || store->assets == nullptr) return;
    const renderer::Material* now = store->assets->material(f->material);
    if (now == nullptr) return;
    namespace fb = foliage_block;
    // The second four-float lane of the light parameters, 16 bytes in. It is changed as a copy, so
    // x and w go back as they were.
    const glm::vec4 params = read_lane(now->uniforms, fb::LIGHT_PARAMS + 16);
    glm::vec4 next_params = params;
    if (const auto* clock = world.get_resource<visuals::LightClock>())
        std::tie(next_params.y, next_params.z) = light::stamped_clock(*clock);
    glm::vec4 aid = read_lane(now->uniforms, fb::AID);
    const auto* vision = world.get_resource<admin::NightVision>();
    const float lift = vision != nullptr && vision->on ? NIGHT_VISION_LIFT : 0.0f;
    const bool clock_moved = next_params.y != params.y || next_params.z != params.z;
    if (!clock_moved && aid.x == lift) return;
    renderer::Material* m = store->assets->edit_material(f->material);
    if (clock_moved) write_lane(m->uniforms, fb::LIGHT_PARAMS + 16, next_params);
    aid.x = lift;
    write_lane(m->uniforms, fb::AID, aid);
}

float app_foliage_distance(const engine::World& world) {
    if (const auto* live = world.get_resource<visuals::LiveVisuals>()) return live->live.foliage_m;
    return visuals::GraphicsSettings{}.foliage_m;
}

// Without a live record the radius given to the plugin stands.
void follow_foliage_distance(engine::World& world) {
    const auto* live = world.get_resource<visuals::LiveVisuals>();
    if (live == nullptr) return;
    const float want = live->live.foliage_m;
    if (world.resource<Foliage>().radius != want) world.resource_mut<Foliage>().radius = want;
}

void FoliagePlugin::build(engine::App& app) const {
    app::add_render_setup(app, [](renderer::Renderer& r) {
        auto table = foliage_binding_table(r.device().limits());
        if (!table) engine::fatal("startup: foliage material bindings: " + table.error().message);
        const renderer::PipelineDesc desc = foliage_pipeline_desc(*table);
        r.pipelines().add(FOLIAGE_PIPELINE, desc);
        // The empty suffix is the plain pipeline added just above, so it is skipped here.
        for (const std::string& suffix : renderer::lit::frame_variants())
            if (!suffix.empty())
                r.pipelines().add(std::string(FOLIAGE_PIPELINE) + suffix, renderer::lit::frame_variant_pipeline(desc, suffix));
    });
    app.add_systems(engine::Startup, engine::system("client::foliage::setup_foliage_material", setup_foliage_material));
    app.add_systems(engine::Update, engine::system("client::foliage::push_foliage_wind", push_foliage_wind)
                                        .after_if_present("client::wind::update_wind"));
    app.add_systems(engine::PostUpdate, engine::system("client::foliage::push_foliage_light", push_foliage_light));
    Foliage f;
    // Grey variants to begin with, so foliage_job_for has a list even before the start-up system
    // runs.
    f.variants = std::make_shared<const FoliageVariants>(build_foliage_variants(nullptr));
    f.radius = radius;
    app.insert_resource(std::move(f));
    app.insert_resource(render::ChunkFoliageHook{foliage_job_for, apply_foliage_outcome});
    // Ahead of streaming, so a changed distance already governs this frame's requests and
    // removals.
    app.add_systems(engine::Update, engine::system("client::foliage::follow_foliage_distance", follow_foliage_distance)
                                        .before(STREAM_FOLIAGE_CHUNKS));
    // After the apply step, so finished jobs have left in_flight and done is up to date; before
    // the meshing step, so this frame's requests can be taken up at once.
    app.add_systems(engine::Update, engine::system(STREAM_FOLIAGE_CHUNKS, stream_foliage_chunks)
                                        .after_if_present(render::APPLY_CHUNK_MESHES)
                                        .before_if_present(render::MESH_DIRTY_CHUNKS));
}

}  // namespace client::foliage
