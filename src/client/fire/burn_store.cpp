/*
 * Remembers which cells fire has scorched and draws them as one decal mesh per chunk. Chunk events
 * and new marks put chunks into a queue; spawn_burn_rescans hands queued chunks to the async pool,
 * and update_burn_store collects the results, swaps mark lists and meshes, and enforces the record
 * budget. All of this shares the BurnStore resource, whose records count must follow every change
 * to a mark list. The decals share one material, created once its binding points and the mesh
 * store exist, and sync_burnt_clock keeps the time in its uniforms current.
 */
#include "client/fire/burn_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <variant>

#include "client/spans/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/fire/chunk_cells.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/replication/client.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fire {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

namespace {

// Numbers the 3 by 3 by 3 block round p with x fastest: 13 is p itself, 14 its +x neighbour, 16
// its +y neighbour. ChunkRing slots use the same numbering.
ChunkPos ring_neighbour(ChunkPos p, int i) { return {p.x + i % 3 - 1, p.y + (i / 3) % 3 - 1, p.z + i / 9 - 1}; }

glm::vec3 chunk_corner(ChunkPos p) { return glm::vec3(float(p.x), float(p.y), float(p.z)) * float(voxel_core::CHUNK_SIZE); }

// Gates the whole Update chain; without a switch resource the effects count as on.
bool firefx_on(engine::World& world) {
    const auto* s = world.get_resource<visuals::FeatureSwitches>();
    return s == nullptr || s->is_on(visuals::Feature::FireFx);
}

// Adds the time from its construction to the end of the scope to the fire span, whichever return
// is taken. It is declared after the resource checks, so runs that stop there add nothing.
struct SpanTimer {
    engine::World& world;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    ~SpanTimer() {
        if (auto* s = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*s, std::chrono::steady_clock::now() - begun);
    }
};

std::optional<glm::vec3> first_camera(engine::World& world) {
    std::optional<glm::vec3> camera;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        if (!camera) camera = t.translation;
    });
    return camera;
}

// The mesh goes first, since its id is read from the entity about to be despawned. Resetting the
// handle makes a second call do nothing.
void drop_decal(engine::World& world, ChunkBurns& e) {
    if (!e.decal) return;
    if (const render::MeshDraw* d = world.get<render::MeshDraw>(*e.decal))
        if (auto* store = world.get_resource_mut<render::MeshAssets>(); store != nullptr && store->assets != nullptr)
            store->assets->remove_mesh(d->mesh);
    world.commands().entity(*e.decal).despawn();
    e.decal.reset();
}

double elapsed_of(const engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->elapsed_secs() : 0.0;
}

}  // namespace

// Jobs still running are detached to finish unread. They own their inputs, so they do not need the
// store any more.
BurnStore::~BurnStore() {
    for (auto& [_, job] : inflight)
        if (job.valid()) job.detach();
}

// wanted says that a rescan is due, queue gives the order, and queued keeps a chunk from standing
// in the queue twice. Erasing a key from wanted cancels the request; its queue entry stays until
// spawn_burn_rescans reaches it and skips it.
void BurnStore::want(ChunkPos key) {
    wanted.insert(key);
    if (queued.insert(key).second) queue.push_back(key);
}

// New marks wait in added until the next rescan takes them along. They count towards the budget
// from now on.
void BurnStore::add_cell(ChunkPos key, const BurnMark& mark) {
    chunks[key].added.push_back(mark);
    ++records;
    want(key);
}

// A cancelled request still counts as pending until its queue entry has been taken out.
bool BurnStore::decals_idle(ChunkPos key) const { return !wanted.contains(key) && !queued.contains(key) && !busy.contains(key); }

// Returns a copy, with the marks of the last rescan first and the waiting ones after them, not
// merged. Marks that a running rescan has taken are in neither list until its result arrives.
std::vector<BurnMark> BurnStore::marks_of(ChunkPos key) const {
    std::vector<BurnMark> out;
    const auto it = chunks.find(key);
    if (it == chunks.end()) return out;
    out = *it->second.marks;
    out.insert(out.end(), it->second.added.begin(), it->second.added.end());
    return out;
}

// The column is the low bits of the cell index, a mask that relies on CHUNK_COLUMNS being a power
// of two. The level packs four bytes, lowest first: 0x04030201 gives intensities 1, 2, 3 and 4.
render::BurnSample scorch_sample(const BurnMark& m) {
    render::BurnSample s;
    s.column = m.cell & (voxel_core::CHUNK_COLUMNS - 1);
    s.tag = {m.face, m.kind};
    for (std::size_t k = 0; k < 4; ++k) s.intensity[k] = static_cast<std::uint8_t>(m.level >> (8 * k));
    s.block = m.block;
    return s;
}

base::Result<std::vector<renderer::BindingAssignment>> burnt_binding_table(const renderer::DeviceLimits& limits) {
    using renderer::BindingKind;
    return renderer::assign_bindings({{BURNT_ALBEDO_BINDING, BindingKind::Texture},
                                      {BURNT_ARM_BINDING, BindingKind::Texture},
                                      {BURNT_OCCUPANCY_BINDING, BindingKind::Storage},
                                      {BURNT_SKY_LEVELS_BINDING, BindingKind::Storage},
                                      {BURNT_BLOCK_LIGHT_BINDING, BindingKind::Storage}},
                                     limits);
}

// The defines come from the same table as the binding points stored by BurntPlugin::build, so
// shader and material agree on the slots.
renderer::PipelineDesc burnt_pipeline_desc(const std::vector<renderer::BindingAssignment>& table) {
    renderer::PipelineDesc d;
    d.vertex = "fire/burnt.vert";
    d.fragment = "fire/burnt.frag";
    d.defines = renderer::binding_defines(table);
    // Laid over the faces it marks: blended, written to no depth, in no prepass.
    d.state.blend = renderer::BlendMode::Premultiplied;
    d.state.depth_write = false;
    d.state.cull = renderer::CullMode::Back;
    d.depth_fragment.clear();
    return d;
}

// Splits time into whole hours and a rest, so the uniforms need not change every frame. Live at
// 7300 s gives epoch 7200, which holds for an hour. Pinned at 3700 s gives frozen 100 and epoch
// 3600; pinned at -100 s gives 3500 and -3600. A missing clock or a pinned time that is not finite
// gives the default.
BurntClock burnt_clock(const visuals::LightClock* clock, double elapsed_secs) {
    if (clock != nullptr && std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        double wrapped = std::fmod(elapsed_secs, 3600.0);
        if (wrapped < 0.0) wrapped += 3600.0;
        return {1.0f, 0.0f, static_cast<float>(elapsed_secs - wrapped)};
    }
    if (clock == nullptr) return {};
    const float t = std::get<visuals::LightClock::Pinned>(clock->value).seconds;
    if (!std::isfinite(t)) return {};
    float r = std::fmod(t, 3600.0f);
    if (r < 0.0f) r += 3600.0f;
    // Adding 3600 to a tiny negative rest can round to exactly 3600, which would leave the range
    // [0, 3600).
    if (r >= 3600.0f) r = 0.0f;
    return {0.0f, r, t - r};
}

// Gives the time handed to rescans. The live branch makes the same split as burnt_clock and rounds
// each part to float before adding, while a pinned time is passed on whole.
float burn_stamp(const visuals::LightClock* clock, double elapsed_secs) {
    if (clock == nullptr) return 0.0f;
    if (std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        double wrapped = std::fmod(elapsed_secs, 3600.0);
        if (wrapped < 0.0) wrapped += 3600.0;
        return static_cast<float>(wrapped) + static_cast<float>(elapsed_secs - wrapped);
    }
    return std::get<visuals::LightClock::Pinned>(clock->value).seconds;
}

// Turns chunk events into rescan requests. A chunk that is held is requested itself; its
// neighbours are requested too when it has fire now or had it before, so that a fire going out is
// also noticed next door.
void note_burn_chunks(engine::World& world) {
    auto* store = world.get_resource_mut<BurnStore>();
    const auto* mirror = world.get_resource<ClientWorld>();
    if (store == nullptr || mirror == nullptr || world.get_resource<engine::Messages<ChunkEvent>>() == nullptr) return;
    SpanTimer timer{world};
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        if (ev.kind == ChunkEventKind::WaterChanged) continue;
        // One bit per side: bit 2a for the positive side of axis a, bit 2a + 1 for the negative.
        // Events other than Changed count as touching all six.
        const std::uint8_t mask = ev.kind == ChunkEventKind::Changed ? ev.faces & 63 : 63;
        const bool had_fire = store->fire_chunks.erase(ev.pos) > 0;
        bool has_fire = false;
        if (const auto it = mirror->chunks.find(ev.pos); it != mirror->chunks.end()) {
            has_fire = palette_holds(*it->second, blocks::FIRE);
            if (has_fire) store->fire_chunks.insert(ev.pos);
            store->want(ev.pos);
        } else {
            // The chunk is no longer held: its request and decal go, but its marks stay in chunks,
            // so the decal can be rebuilt when the chunk comes back.
            store->wanted.erase(ev.pos);
            if (auto e = store->chunks.find(ev.pos); e != store->chunks.end()) drop_decal(world, e->second);
        }
        if (!had_fire && !has_fire) continue;
        for (int i = 0; i < 27; ++i) {
            if (i == 13) continue;
            const std::int32_t d[3] = {i % 3 - 1, (i / 3) % 3 - 1, i / 9 - 1};
            // A diagonal neighbour needs the bit of every axis it is offset on. A mask of 5, for
            // +x and +y, keeps neighbours 14, 16 and 17 only.
            bool kept = true;
            for (int a = 0; a < 3; ++a) {
                if (d[a] == 1 && (mask & (1u << (2 * a))) == 0) kept = false;
                if (d[a] == -1 && (mask & (1u << (2 * a + 1))) == 0) kept = false;
            }
            if (kept) store->want(ring_neighbour(ev.pos, i));
        }
    }
}

// Empties the store when the connection state changes to anything but Connecting. A change to
// Connecting is recorded but clears nothing, so the old marks last until the state after it. A
// stored 255 counts as no earlier state, so the first state seen resets nothing.
void reset_burn_store(engine::World& world) {
    auto* store = world.get_resource_mut<BurnStore>();
    if (store == nullptr) return;
    const auto* link = world.get_resource<engine::State<game::replication::ClientState>>();
    if (link == nullptr) return;
    static_assert(sizeof(game::replication::ClientState) == 1);
    auto& seen = world.resource_mut<BurnResetSeen>();
    const std::uint8_t now = static_cast<std::uint8_t>(link->current), prev = seen.state;
    seen.state = now;
    if (link->current == game::replication::ClientState::Connecting || prev == 255 || now == prev) return;
    // Must come before the store is replaced, because the decal entities are known only through
    // these entries.
    for (auto& [_, e] : store->chunks) drop_decal(world, e);
    // The running rescans own their inputs: they are left to finish unread, not cancelled.
    for (auto& [_, job] : store->inflight)
        if (job.valid()) job.detach();
    *store = BurnStore{};
}

void update_burn_store(engine::World& world) {
    auto* store = world.get_resource_mut<BurnStore>();
    const auto* mirror = world.get_resource<ClientWorld>();
    auto* meshes = world.get_resource_mut<render::MeshAssets>();
    auto* stats = world.get_resource_mut<FireStats>();
    if (store == nullptr || mirror == nullptr || stats == nullptr) return;
    SpanTimer timer{world};
    const auto* material = world.get_resource<BurntDecalMaterial>();
    const bool can_draw = meshes != nullptr && meshes->assets != nullptr && material != nullptr && material->handle.has_value();
    // Marks that rescans made for other chunks wait here until polling is done, because add_cell
    // may insert into chunks while e still refers to an entry in it.
    std::vector<ForeignMark> pending;
    for (std::size_t i = 0; i < store->inflight.size();) {
        std::optional<RescanResult> result = store->inflight[i].second.poll();
        if (!result) {
            ++i;
            continue;
        }
        const ChunkPos key = store->inflight[i].first;
        // The last job fills the gap, so i does not advance and the moved job is polled next.
        store->inflight[i] = std::move(store->inflight.back());
        store->inflight.pop_back();
        store->busy.erase(key);
        // An unchanged result leaves marks, decal and count as they are; only the busy mark had to
        // go.
        if (std::holds_alternative<RescanUnchanged>(*result)) continue;
        // The budget may have dropped this entry while the job ran, in which case it is created
        // anew. That is why the old length is read from the present entry and not from what the
        // job was given.
        ChunkBurns& e = store->chunks[key];
        const std::size_t old_len = e.marks->size();
        if (auto* empty = std::get_if<RescanEmpty>(&*result)) {
            pending.insert(pending.end(), empty->foreign.begin(), empty->foreign.end());
            e.marks = std::make_shared<const std::vector<BurnMark>>();
            drop_decal(world, e);
        } else {
            auto& decal = std::get<RescanDecal>(*result);
            pending.insert(pending.end(), decal.foreign.begin(), decal.foreign.end());
            e.marks = std::make_shared<const std::vector<BurnMark>>(std::move(decal.marks));
            // The chunk may have gone since the rescan began. The marks are kept even so, and the
            // mesh is never handed to the store.
            if (!mirror->chunks.contains(key) || !can_draw) {
                drop_decal(world, e);
            } else {
                const renderer::MeshId mesh = meshes->assets->add_mesh(std::move(decal.mesh));
                const render::MeshDraw draw{mesh, *material->handle};
                if (e.decal && world.get<render::MeshDraw>(*e.decal) != nullptr) {
                    // The old mesh has to be removed before the insert replaces the component that
                    // holds its id.
                    meshes->assets->remove_mesh(world.get<render::MeshDraw>(*e.decal)->mesh);
                    world.commands().entity(*e.decal).insert(draw);
                } else {
                    e.decal = world.commands().spawn(BurnDecal{key}, draw, render::Transform{chunk_corner(key)},
                                                     render::Bounds{glm::vec3(16.0f), glm::vec3(16.01f)}, render::NoShadow{});
                }
            }
        }
        // The waiting marks were taken off the count when the job started, so only the lists are
        // exchanged here: 500 records with an old list of 40 and a new one of 25 become 485.
        store->records = store->records + e.marks->size() - old_len;
        // An entry left behind empty would make spawn_burn_rescans scan this chunk on every
        // request, even with no fire near.
        if (e.added.empty() && e.marks->empty()) {
            drop_decal(world, e);
            store->chunks.erase(key);
        }
    }
    // This also requests the receiving chunks, whose own rescans then draw the marks.
    for (const auto& [key, mark] : pending) store->add_cell(key, mark);

    // Past the budget the chunks farthest from the camera go first.
    if (store->records > BURN_RECORD_BUDGET) {
        const glm::vec3 camera = first_camera(world).value_or(glm::vec3(0.0f));
        while (store->records > BURN_RECORD_BUDGET && !store->chunks.empty()) {
            auto far = store->chunks.begin();
            // Below any squared distance, so the first chunk is accepted whatever its place.
            // Without a camera, distances are measured from the world origin.
            float best = -1.0f;
            for (auto it = store->chunks.begin(); it != store->chunks.end(); ++it) {
                const glm::vec3 d = chunk_corner(it->first) + 16.0f - camera;
                const float d2 = glm::dot(d, d);
                if (d2 > best) {
                    best = d2;
                    far = it;
                }
            }
            drop_decal(world, far->second);
            // Cancels a waiting request. A rescan already running is not stopped, and its result
            // can bring the entry back.
            store->wanted.erase(far->first);
            // Counted before the erase, while both lists can still be read. Waiting marks are part
            // of the count as well.
            store->records -= far->second.added.size() + far->second.marks->size();
            store->chunks.erase(far);
        }
    }
    // Rounded up at 64 records a unit: 64 records give 1, 65 give 2 and none give 0.
    stats->burnt_kb = static_cast<std::uint32_t>((store->records + 63) / 64);
}

void spawn_burn_rescans(engine::World& world) {
    auto* store = world.get_resource_mut<BurnStore>();
    const auto* mirror = world.get_resource<ClientWorld>();
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    if (store == nullptr || mirror == nullptr || pools == nullptr) return;
    SpanTimer timer{world};
    const float now = burn_stamp(world.get_resource<visuals::LightClock>(), elapsed_of(world));
    // Fixed before the loop, because chunks put off are pushed to the back of the same queue. Each
    // entry is looked at once a run.
    const std::size_t n = store->queue.size();
    for (std::size_t k = 0; k < n && !store->queue.empty(); ++k) {
        const ChunkPos key = store->queue.front();
        store->queue.pop_front();
        store->queued.erase(key);
        if (store->wanted.erase(key) == 0) continue;
        // One rescan per chunk at a time: a second would start from marks the first is about to
        // replace. The request stays queued until the first is collected.
        if (store->busy.contains(key)) {
            store->want(key);
            continue;
        }
        // Dropped without requeueing; note_burn_chunks requests the chunk again when an event
        // shows it is held.
        if (!mirror->chunks.contains(key)) continue;
        const auto entry = store->chunks.find(key);
        // A chunk with no marks is worth scanning only if it or one of its 26 neighbours holds
        // fire.
        if (entry == store->chunks.end()) {
            bool near_fire = false;
            for (int i = 0; i < 27 && !near_fire; ++i) near_fire = store->fire_chunks.contains(ring_neighbour(key, i));
            if (!near_fire) continue;
        }
        // Tested after the cheap rejections, so chunks that need no scan leave the queue even when
        // all the slots are taken.
        if (store->inflight.size() >= BURN_RESCAN_LIMIT) {
            store->want(key);
            continue;
        }
        std::vector<BurnMark> added;
        MarkList marks = std::make_shared<const std::vector<BurnMark>>();
        bool no_decal = false;
        if (entry != store->chunks.end()) {
            // The waiting marks move into the job and off the count, and come back with the length
            // of the resulting list. Marks added from here on wait for the next rescan.
            added = std::exchange(entry->second.added, {});
            store->records -= added.size();
            // The list is shared, not copied. Its contents are const and update_burn_store
            // replaces only the pointer, so the job can read it from another thread.
            marks = entry->second.marks;
            // True only for an entry without a decal; a chunk with no entry passes false.
            no_decal = !entry->second.decal.has_value();
        }
        ChunkRing ring;
        // Neighbours that are not held leave their slot as it was initialised. Slot 13 is filled,
        // as the chunk itself was checked above.
        for (int i = 0; i < 27; ++i)
            if (auto it = mirror->chunks.find(ring_neighbour(key, i)); it != mirror->chunks.end())
                ring[static_cast<std::size_t>(i)] = it->second;
        store->inflight.emplace_back(key, pools->async_compute.spawn([ring = std::move(ring), key, added = std::move(added),
                                                                      marks = std::move(marks), now, no_decal]() mutable {
            return rescan_chunk_burns(ring, key, *marks, std::move(added), now, no_decal);
        }));
        store->busy.insert(key);
    }
}

// Runs every frame but returns early until the binding points and the mesh store are there, and
// again once the handle is set.
void create_burnt_decal_material(engine::World& world) {
    auto* held = world.get_resource_mut<BurntDecalMaterial>();
    auto* meshes = world.get_resource_mut<render::MeshAssets>();
    if (held == nullptr || held->handle || meshes == nullptr || meshes->assets == nullptr) return;
    const auto* points = world.get_resource<BurntDecalPoints>();
    if (points == nullptr) return;
    const FlameLightInputs light = fire_light_inputs(world, *meshes->assets);
    renderer::Material m;
    m.pipeline = BURNT_DECAL_PIPELINE;
    m.phase = renderer::Phase::Transparent;
    m.uniforms.assign(burnt_block::SIZE, 0);
    // Copied only when the size matches exactly; otherwise this part of the block stays zero.
    if (light.light_params.size() == burnt_block::CLOCK) std::memcpy(m.uniforms.data(), light.light_params.data(), burnt_block::CLOCK);
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    const float look[4] = {0.0f, switches == nullptr || switches->is_on(visuals::Feature::CharLook) ? 1.0f : 0.0f, 0.0f, 0.0f};
    std::memcpy(m.uniforms.data() + burnt_block::CLOCK, look, 16);
    // Skips a buffer that has no binding point in the table or does not exist, so the material
    // lists only what can be bound.
    const auto share = [&](std::optional<std::uint32_t> point, std::optional<renderer::StorageId> id) {
        if (point && id) m.shared_storage.push_back({*point, *id});
    };
    share(points->occupancy, light.occupancy);
    share(points->sky_levels, light.sky_levels);
    share(points->block_light, light.block_light);
    // The wood's cavities and grain come from the blocks' own occlusion and albedo arrays, mapped
    // as the chunk material maps them; without the chunk material the table stays zero, nothing
    // glows and the char lies evenly.
    if (const auto* chunk = world.get_resource<render::ChunkMaterialState>()) {
        static_assert(sizeof(chunk->block.layers) == burnt_block::SIZE - burnt_block::LAYERS);
        std::memcpy(m.uniforms.data() + burnt_block::LAYERS, chunk->block.layers.data(), sizeof(chunk->block.layers));
        renderer::SamplerDesc arrays;
        arrays.max_anisotropy = 16.0f;
        if (points->arm) m.textures.push_back({*points->arm, chunk->block.arm, arrays});
        if (points->albedo) m.textures.push_back({*points->albedo, chunk->block.albedo, arrays});
    }
    held->handle = meshes->assets->add_material(std::move(m));
    // The clock lanes are written by the clock upkeep, from a clock it has not seen.
    world.resource_mut<BurntClockSeen>().clock.reset();
}

// Runs in PostUpdate, outside the chain's switch, so the clock is kept up even with the fire
// effects off.
void sync_burnt_clock(engine::World& world) {
    const auto* held = world.get_resource<BurntDecalMaterial>();
    auto* meshes = world.get_resource_mut<render::MeshAssets>();
    if (held == nullptr || !held->handle || meshes == nullptr || meshes->assets == nullptr) return;
    const BurntClock c = burnt_clock(world.get_resource<visuals::LightClock>(), elapsed_of(world));
    auto& seen = world.resource_mut<BurntClockSeen>();
    // A live clock compares equal for a whole hour, as only its epoch moves, so most frames end
    // here.
    if (seen.clock == c) return;
    const renderer::Material* now = meshes->assets->material(*held->handle);
    // Returns before the clock is recorded as seen, so the next frame tries again.
    if (now == nullptr || now->uniforms.size() < burnt_block::SIZE) return;
    seen.clock = c;
    std::vector<std::uint8_t> uniforms = now->uniforms;
    const float lanes[2] = {c.running, c.frozen};
    std::memcpy(uniforms.data() + burnt_block::CLOCK_Y, lanes, 8);
    std::memcpy(uniforms.data() + burnt_block::CLOCK, &c.epoch, 4);
    // Fetched mutably only on a change: each edit prepares the material again.
    if (uniforms != now->uniforms) meshes->assets->edit_material(*held->handle)->uniforms = std::move(uniforms);
}

void BurntPlugin::build(engine::App& app) const {
    auto& w = app.world();
    w.init_resource<BurntDecalMaterial>();
    w.init_resource<BurntClockSeen>();
    w.init_resource<BurnResetSeen>();
    // A store or stats resource inserted before this plugin is kept, not overwritten.
    if (!w.has_resource<BurnStore>()) app.insert_resource(BurnStore{});
    if (!w.has_resource<FireStats>()) app.insert_resource(FireStats{});
    w.init_resource<ClientWorld>();
    engine::World* world = &w;
    // The bindings depend on the device limits, which are known only once there is a renderer. The
    // callback keeps a pointer to the world, which must still be at the same address when it runs.
    app::add_render_setup(app, [world](renderer::Renderer& r) {
        auto table = burnt_binding_table(r.device().limits());
        if (!table) engine::fatal("startup: burnt decal bindings: " + table.error().message);
        r.pipelines().add(BURNT_DECAL_PIPELINE, burnt_pipeline_desc(*table));
        BurntDecalPoints points;
        points.occupancy = renderer::binding_point(*table, BURNT_OCCUPANCY_BINDING, renderer::BindingKind::Storage);
        points.sky_levels = renderer::binding_point(*table, BURNT_SKY_LEVELS_BINDING, renderer::BindingKind::Storage);
        points.block_light = renderer::binding_point(*table, BURNT_BLOCK_LIGHT_BINDING, renderer::BindingKind::Storage);
        points.arm = renderer::binding_point(*table, BURNT_ARM_BINDING, renderer::BindingKind::Texture);
        points.albedo = renderer::binding_point(*table, BURNT_ALBEDO_BINDING, renderer::BindingKind::Texture);
        world->insert_resource(points);
    });
    // Collecting comes before spawning, so job slots freed and foreign marks received in a frame
    // can be used for new rescans in that same frame.
    app.add_systems(engine::Update,
                    engine::chain(engine::system("client::fire::create_burnt_decal_material", create_burnt_decal_material),
                                  engine::system("client::fire::note_burn_chunks", note_burn_chunks),
                                  engine::system("client::fire::reset_burn_store", reset_burn_store),
                                  engine::system("client::fire::update_burn_store", update_burn_store),
                                  engine::system("client::fire::spawn_burn_rescans", spawn_burn_rescans))
                        .in_set(FIRE_SYSTEMS)
                        .run_if(firefx_on));
    app.add_systems(engine::PostUpdate, engine::system("client::fire::sync_burnt_clock", sync_burnt_clock));
}

}  // namespace client::fire
