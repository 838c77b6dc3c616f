/*
 * Turns effect events into short bursts and light flashes. update_bursts files each accepted event
 * as a burst slot and a flash slot in the shared BurstSlots resource, expires old bursts, then
 * brings one pooled entity per slot into line with its slot. update_flash_lights follows in the
 * same chain and fades the point lights from the flash slots. sync_burst_clocks writes the clock
 * state into the burst materials. A material's burst data is written once when its burst starts,
 * so the motion comes from the stored start time and the clock.
 */
#include "client/fire/bursts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/hash.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/slots.hpp"
#include "client/render/draw.hpp"
#include "client/shell/relaunch.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"

namespace client::fire {

namespace {

// Two triangles a face over corners 0 to 7. The four corners of a face agree in one bit of their
// number: the first six indices use 0, 2, 4 and 6, where bit 0 is clear, and the next six use 1,
// 3, 5 and 7.
constexpr std::uint32_t CUBE_INDICES[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                            2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};

// Burst starts, burst ages and flash ages all come from this one clock, so they can be subtracted
// from each other. Without a Time resource the elapsed time counts as 0.
float fire_time(const engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    return fire_clock(world.get_resource<visuals::LightClock>(), time != nullptr ? time->elapsed_secs() : 0.0);
}

// Run condition of the Update chain. A world without the switches resource counts as switched on.
bool firefx_on(engine::World& world) {
    const auto* s = world.get_resource<visuals::FeatureSwitches>();
    return s == nullptr || s->is_on(visuals::Feature::FireFx);
}

// Age is judged by serial, not by start: events of one frame share a start and the clock wraps,
// while serials are handed out once each. BURST_POOL as the result means that no slot is active.
std::size_t oldest_active(const BurstSlots& s) {
    std::size_t best = BURST_POOL;
    for (std::size_t i = 0; i < BURST_POOL; ++i)
        if (s.slots[i].active && (best == BURST_POOL || s.slots[i].serial < s.slots[best].serial)) best = i;
    return best;
}

// Builds the class meshes (again, in place) and the flash lights on the first run.
void prepare(engine::World& world, BurstSlots& b, renderer::RenderAssets& assets, const FireQuality& q) {
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    const bool smoke = switches == nullptr || switches->is_on(visuals::Feature::Smoke);
    const bool debris = switches == nullptr || switches->is_on(visuals::Feature::Embers);
    // Nothing is rebuilt until the quality or one of the two switches differs from what the meshes
    // were last built with.
    if (b.set_up && b.built_for == q && b.smoke == smoke && b.debris == debris) return;
    for (std::uint8_t c = 1; c <= 3; ++c) {
        auto [mesh, cubes] = build_blast_mesh(c, q.detail, smoke, debris);
        BurstClassMesh& m = b.class_meshes[c - 1];
        // A rebuild puts the new geometry under the old mesh id, so entities that already draw the
        // class need no new MeshDraw.
        if (b.set_up) {
            if (assets.mesh(m.mesh) != nullptr) (void)assets.set_mesh(m.mesh, std::move(mesh));
        } else {
            m.mesh = assets.add_mesh(std::move(mesh));
        }
        m.cube_count = cubes;
    }
    // Bursts in flight now draw the rebuilt mesh, so their counts must follow it, or the budget
    // sum and the stats would go by the old size. An active slot's class is 1 to 3, hence the
    // index less one.
    for (BurstSlot& s : b.slots)
        if (s.active) s.cube_count = b.class_meshes[s.cls - 1].cube_count;
    // The lights are spawned once, hidden and at zero intensity, and stay for good: a rebuild must
    // not spawn them again.
    if (!b.set_up) {
        engine::Commands commands = world.commands();
        for (std::uint8_t k = 0; k < FLASH_POOL; ++k) {
            visuals::PointLightC light;
            light.light.color = glm::vec3(1.0f, 0.82f, 0.55f);
            light.light.intensity = 0.0f;
            light.light.range = 20.0f;
            b.lights[k] = commands.spawn(FlashLight{k}, light, visuals::Transform{}, visuals::Visibility{false});
        }
    }
    b.set_up = true;
    b.built_for = q;
    b.smoke = smoke;
    b.debris = debris;
}

}  // namespace

// The power counts for blasts only: power 4 gives class 2, power 5 class 3, and a small burst is
// class 1 at any power.
std::uint8_t burst_class(std::uint8_t kind, std::uint8_t power) { return kind == 1 ? 1 : (power < 5 ? 2 : 3); }

std::pair<renderer::MeshData, std::uint32_t> build_blast_mesh(std::uint8_t cls, float fraction, bool smoke, bool debris) {
    const BlastCounts c = blast_slot_counts(cls);
    const std::uint32_t total = c.total();
    // The 0.001 keeps a product that rounding left just above a whole number from going up by one:
    // 20.0005 still gives 20 slots, while 20.5 gives 21.
    const std::uint32_t h = total == 0 ? 0 : std::min(total, saturate_u32(std::ceil(fraction * float(total) - 0.001f)));
    // The h slots are split in the proportions of the full class, rounded to nearest. With 10
    // sparks, 20 smoke and 10 debris and h = 20, s1 is 5 and s2 is 15: slots 0 to 4 are sparks, 5
    // to 14 smoke, 15 to 19 debris.
    const std::uint32_t s1 = total == 0 ? 0 : (c.sparks * h + total / 2) / total;
    const std::uint32_t s2 = total == 0 ? 0 : ((c.sparks + c.smoke) * h + total / 2) / total;
    renderer::MeshData mesh;
    mesh.layout.stride = FLAME_VERTEX_BYTES;
    mesh.layout.attributes = {{0, renderer::VertexFormat::Float3, 0}, {2, renderer::VertexFormat::Float2, 12}};
    std::uint32_t cubes = 0;
    for (std::uint32_t j = 0; j < h; ++j) {
        // A switched off slot is left out, but the slots after it keep their own j in the code.
        // Only the vertex numbering closes up, which is why `first` counts cubes and not slots.
        if ((j >= s1 && j < s2 && !smoke) || (j >= s2 && !debris)) continue;
        const std::uint32_t first = 8 * cubes++;
        for (std::uint32_t k = 0; k < 8; ++k) {
            // The position stays zero for all corners; the slot and corner travel in the first UV
            // lane, as whole numbers a float holds exactly.
            const float v[5] = {0.0f, 0.0f, 0.0f, float(BURST_CODE + 8 * j + k), 0.0f};
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(v);
            mesh.vertices.insert(mesh.vertices.end(), bytes, bytes + sizeof v);
        }
        for (const std::uint32_t x : CUBE_INDICES) mesh.indices.push_back(first + x);
    }
    return {std::move(mesh), cubes};
}

// At 1080 lines f is 0.75 and f^2 0.5625, so a cube budget of 8000 gives 4500, halved to 2250.
// From 1440 lines up the result is half the cube budget.
std::uint32_t burst_budget(std::uint32_t view_height, std::uint32_t cube_budget) {
    const float f = std::clamp(static_cast<float>(view_height) / 1440.0f, 0.5f, 1.5f);
    return saturate_u32(std::min(f * f, 1.0f) * static_cast<float>(cube_budget)) >> 1;
}

// Overwrites the serial and active flag of the burst handed in; the other fields are stored as
// given.
std::size_t allocate_burst_slot(BurstSlots& s, BurstSlot burst, std::uint32_t budget) {
    // Summed in 64 bits, so neither the sum nor the new burst's count added to it can wrap round.
    const auto used = [&] {
        std::uint64_t n = 0;
        for (const BurstSlot& b : s.slots) n += b.active ? b.cube_count : 0;
        return n;
    };
    // Stops when nothing is left to drop, so a burst larger than the whole budget is still stored,
    // alone.
    while (used() + burst.cube_count > budget) {
        const std::size_t old = oldest_active(s);
        if (old == BURST_POOL) break;
        s.slots[old].active = false;
    }
    std::size_t at = BURST_POOL;
    for (std::size_t i = 0; i < BURST_POOL && at == BURST_POOL; ++i)
        if (!s.slots[i].active) at = i;
    // Reached when the budget was met with all 16 slots active: the oldest burst is overwritten.
    if (at == BURST_POOL) at = oldest_active(s);
    // The fresh serial is how update_bursts sees that a slot holds another burst, even if the slot
    // never looked inactive in between.
    burst.serial = s.next_serial++;
    burst.active = true;
    s.slots[at] = burst;
    return at;
}

// Stamps are burst serials, so the smallest belongs to the earliest event.
std::size_t take_flash_slot(const BurstSlots& s) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < FLASH_POOL; ++i) {
        if (s.flash[i].state == 2) return i;
        if (s.flash[i].stamp < s.flash[best].stamp) best = i;
    }
    return best;
}

// A blast flash at age 0.15 gives 6000 * (1 - 0.5) = 3000. The end of the span is excluded, so the
// result stays above zero. A negative age gives none as well, and the caller tells that case from
// an ended flash.
std::optional<float> flash_intensity(const FlashSlot& f, float age) {
    const float d = f.state == 1 ? 0.1f : 0.3f;
    if (f.state == 2 || age < 0.0f || age >= d) return std::nullopt;
    return 6000.0f * (1.0f - age / d);
}

// The seed depends on the tag alone, so equal tags give equal seeds. The infinite burnout means
// the record never burns out by itself; BURST_LIFE_S ends the burst.
FlameCubeCell burst_source(const BurstSlot& b) {
    FlameCubeCell c;
    c.seed = base::lowbias32(b.tag);
    c.start = b.start;
    c.burnout = INFINITY;
    c.cls = b.cls;
    c.flags = FLAME_STEADY | FLAME_BLAST;
    return c;
}

void update_bursts(engine::World& world) {
    auto* slots = world.get_resource_mut<BurstSlots>();
    auto* store = world.get_resource_mut<render::MeshAssets>();
    const auto* quality = world.get_resource<FireQuality>();
    const auto* points = world.get_resource<FireMaterialPoints>();
    if (slots == nullptr || store == nullptr || store->assets == nullptr || quality == nullptr || points == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    // Has to come before the events are read: each new burst copies its cube count from the class
    // meshes, and the entities below take their mesh ids from them.
    prepare(world, *slots, *store->assets, *quality);
    const float t = fire_time(world);
    // The primary window's height; 1440 pixels without a window.
    const auto* window = world.get_resource<shell::WindowRecord>();
    // A window with a height of 0 is treated like no window.
    const std::uint32_t budget =
        burst_budget(window != nullptr && window->physical_height > 0 ? window->physical_height : 1440, quality->cube_budget);
    // A blast's scorch is queued by the scorch's own system from the same events.
    if (world.get_resource<engine::Messages<game::mirror::FxEvent>>() != nullptr) {
        for (const game::mirror::FxEvent& e : world.read<game::mirror::FxEvent>()) {
            if (e.second_list || e.kind > 1) continue;
            BurstSlot b;
            b.cls = burst_class(e.kind, e.extra);
            // The middle of the block across, its floor in height: block (3, 64, -2) gives (3.5,
            // 64, -1.5).
            b.centre = glm::vec3(float(e.pos.x) + 0.5f, float(e.pos.y), float(e.pos.z) + 0.5f);
            b.start = t;
            b.tag = e.value;
            b.cube_count = slots->class_meshes[b.cls - 1].cube_count;
            const std::size_t at = allocate_burst_slot(*slots, b, budget);
            const std::size_t f = take_flash_slot(*slots);
            // The serial is read back from the stored slot, since allocate_burst_slot assigns it
            // there and `b` is left without one.
            slots->flash[f] = FlashSlot{slots->slots[at].serial, b.centre, t, static_cast<std::uint8_t>(e.kind == 1 ? 1 : 0)};
        }
    }
    // Expiry runs before the entities are matched to the slots, so a burst that ends now is hidden
    // in this same update.
    for (BurstSlot& s : slots->slots)
        if (s.active && wrapdiff(t, s.start) >= BURST_LIFE_S) s.active = false;

    engine::Commands commands = world.commands();
    // Worked out at the first burst that needs it and shared by the rest; an update that starts no
    // burst skips it.
    std::optional<FlameLightInputs> light;
    for (std::uint8_t i = 0; i < BURST_POOL; ++i) {
        BurstEntity& rec = slots->entities[i];
        const BurstSlot& s = slots->slots[i];
        // Parking hides the entity but keeps it and its material for the slot's next burst.
        if (rec.state == 1 && !s.active) {
            commands.entity(rec.entity).insert(visuals::Visibility{false});
            rec.state = 0;
            continue;
        }
        // Skips empty slots and bursts already on show. A slot reused since the last update has
        // state 1 but another serial, so it goes on and is re-pointed.
        if (!s.active || (rec.state == 1 && rec.serial == s.serial)) continue;
        if (!light) light = fire_light_inputs(world, *store->assets);
        renderer::Material m = fire_material_params(std::vector<std::uint8_t>(FLAME_CELL_RECORD_BYTES, 0), 0, quality->detail,
                                                    current_fire_lean(world), *light, points->points);
        // The layout of the two 16-byte blocks: centre and start as floats, then class and tag as
        // integers. The tag goes in unhashed, unlike the seed in burst_source.
        const float burst[4] = {s.centre.x, s.centre.y, s.centre.z, s.start};
        const std::uint32_t id[4] = {s.cls, s.tag, 0, 0};
        std::memcpy(m.uniforms.data() + flame_block::BURST, burst, 16);
        std::memcpy(m.uniforms.data() + flame_block::BURST_ID, id, 16);
        const render::MeshDraw draw{slots->class_meshes[s.cls - 1].mesh, {}};
        // First use of this pool place: the material is added first, because the spawned MeshDraw
        // needs its id. The bounds are given by hand, as the mesh's own positions are all zero.
        if (rec.state == 2) {
            rec.material = store->assets->add_material(std::move(m));
            rec.entity = commands.spawn(BurstMesh{i}, render::MeshDraw{draw.mesh, rec.material}, render::Transform{s.centre},
                                        visuals::Visibility{true}, render::Bounds{glm::vec3(0.0f, 5.0f, 0.0f), glm::vec3(12.0f, 17.0f, 12.0f)},
                                        render::NoShadow{});
        } else {
            // The material is replaced under its old id, so the number of materials stays at one a
            // pool place.
            if (renderer::Material* old = store->assets->edit_material(rec.material)) *old = std::move(m);
            commands.entity(rec.entity)
                .insert(render::MeshDraw{draw.mesh, rec.material})
                .insert(render::Transform{s.centre})
                .insert(visuals::Visibility{true});
        }
        rec.state = 1;
        rec.serial = s.serial;
    }

    std::uint32_t cubes = 0, active = 0;
    for (const BurstSlot& s : slots->slots)
        if (s.active) {
            cubes += s.cube_count;
            ++active;
        }
    if (auto* stats = world.get_resource_mut<FireStats>()) {
        // Takes out the share added last time and puts in the new one: 500 cubes with 120 shown
        // before and 80 now gives 460. The min keeps the unsigned total from wrapping if it has
        // been set lower than the old share meanwhile.
        stats->cubes = stats->cubes - std::min(stats->cubes, slots->shown_cubes) + cubes;
        stats->burst_cubes = cubes;
        stats->bursts = active;
    }
    slots->shown_cubes = cubes;
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void update_flash_lights(engine::World& world) {
    auto* slots = world.get_resource_mut<BurstSlots>();
    // The light entities exist only once prepare has run.
    if (slots == nullptr || !slots->set_up) return;
    const auto begun = std::chrono::steady_clock::now();
    const float t = fire_time(world);
    engine::Commands commands = world.commands();
    std::uint32_t lit = 0;
    for (std::uint8_t k = 0; k < FLASH_POOL; ++k) {
        FlashSlot& f = slots->flash[k];
        const engine::Entity e = slots->lights[k];
        const visuals::Visibility* v = world.get<visuals::Visibility>(e);
        // Visibility is inserted only when it changes, so a dark light costs no command a frame.
        const auto hide = [&] {
            if (v != nullptr && v->visible) commands.entity(e).insert(visuals::Visibility{false});
        };
        if (f.state == 2) {
            hide();
            continue;
        }
        const float age = wrapdiff(t, f.start);
        const std::optional<float> i = flash_intensity(f, age);
        if (!i) {
            // An ended flash gives its slot back to take_flash_slot. A negative age, from a clock
            // set back, only hides the light and keeps the slot.
            if (age >= 0.0f) f.state = 2;
            hide();
            continue;
        }
        visuals::PointLightC light;
        light.light.color = glm::vec3(1.0f, 0.82f, 0.55f);
        light.light.intensity = *i;
        light.light.range = f.state == 1 ? 10.0f : 28.0f;
        // Inserted on each update while lit, since the intensity falls with age; the light sits
        // 1.5 above the burst's centre.
        commands.entity(e).insert(light).insert(visuals::Transform{f.centre + glm::vec3(0.0f, 1.5f, 0.0f)});
        if (v == nullptr || !v->visible) commands.entity(e).insert(visuals::Visibility{true});
        ++lit;
    }
    if (auto* stats = world.get_resource_mut<FireStats>()) stats->flash = lit;
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void sync_burst_clocks(engine::World& world) {
    const auto* clock = world.get_resource<visuals::LightClock>();
    const auto* slots = world.get_resource<BurstSlots>();
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (clock == nullptr || slots == nullptr || store == nullptr || store->assets == nullptr) return;
    // Live is (1, 0); pinned is (0, the wrapped seconds), with 0 for a pinned time that is not
    // finite.
    float lanes[2] = {0.0f, 0.0f};
    if (std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        lanes[0] = 1.0f;
    } else {
        const float s = std::get<visuals::LightClock::Pinned>(clock->value).seconds;
        lanes[1] = std::isfinite(s) ? wrap_fire(s) : 0.0f;
    }
    for (const BurstEntity& rec : slots->entities) {
        // Parked entities are kept up to date too, as their materials live on; only places never
        // used have no material.
        if (rec.state == 2) continue;
        const renderer::Material* m = store->assets->material(rec.material);
        if (m == nullptr || m->uniforms.size() < flame_block::CLOCK_Y + 8) continue;
        // Comparing first means a material is opened for editing only when its clock lanes really
        // differ.
        if (std::memcmp(m->uniforms.data() + flame_block::CLOCK_Y, lanes, 8) == 0) continue;
        std::memcpy(store->assets->edit_material(rec.material)->uniforms.data() + flame_block::CLOCK_Y, lanes, 8);
    }
}

void BurstsPlugin::build(engine::App& app) const {
    app.world().init_resource<BurstSlots>();
    app.add_message<game::mirror::FxEvent>();
    // Chained so that a flash taken from an event is lit in the same update. The clock sync below
    // does not depend on the switch.
    app.add_systems(engine::Update, engine::chain(engine::system("client::fire::update_bursts", update_bursts),
                                                  engine::system("client::fire::update_flash_lights", update_flash_lights))
                                        .in_set(FIRE_SYSTEMS)
                                        .run_if(firefx_on));
    app.add_systems(engine::PostUpdate, engine::system("client::fire::sync_burst_clocks", sync_burst_clocks));
}

}  // namespace client::fire
