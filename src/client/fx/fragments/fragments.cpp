/*
 * Simulates the chips and dust of broken blocks in a fixed ring and shows them through a pool of
 * entities, where ring slot i drives entity i. update_fragments does the frame's work in order: it
 * spawns from the break and effect messages, steps the physics against the mirrored world, then
 * copies each slot's look to its entity. SpringDust adds its dust before that, so it moves in the
 * same frame. Random values come from the ring's counter and a salt, so equal input in equal order
 * gives equal fragments. The entities are spawned once, after the lit renderer's setup has made
 * the mesh and materials.
 */
#include "client/fx/fragments/fragments.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/spring_feedback/spring_feedback.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/conditions.hpp"
#include "engine/messages.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/shapes.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fx {
namespace {

// The multiplier is odd, so different salts stay different after the multiplication wraps at 64
// bits.
constexpr std::uint64_t SALT_MUL = 0xA24BAED4963EE407ULL;
// The dust size factor: the single-precision value just below 0.2.
constexpr std::uint32_t DUST_SIZE_BITS = 0x3E4CCCCC;
constexpr float GRAVITY = 9.81f;
// A hit reverses the speed on that axis and keeps 30% of it: -5 becomes 1.5.
constexpr float BOUNCE = -0.3f;
constexpr float REST_SPEED = 0.3f;

float dust_size_factor() { return std::bit_cast<float>(DUST_SIZE_BITS); }

// Overwrites whatever the slot holds, even a live fragment. The mask wraps the head correctly only
// if the ring's length is a power of two and the mask is one less.
void put(Fragments& f, const Fragment& fr) {
    f.ring[f.head] = fr;
    f.head = (f.head + 1) & FRAGMENT_RING_MASK;
}

// The draws are taken in a fixed order, so adding or moving one changes all the values after it.
// Dust starts at up to 0.8 sideways and between -0.4 and 1.2 upwards, is 0.15 to 0.35 large and
// lives 0.6 to 1.2 seconds.
Fragment dust_fragment(glm::vec3 p, FragmentDraws& d) {
    Fragment fr;
    fr.position = p;
    const float u1 = d.next(), u2 = d.next(), u3 = d.next();
    fr.velocity = {1.6f * u1 - 0.8f, 1.6f * u2 - 0.4f, 1.6f * u3 - 0.8f};
    const float u4 = d.next(), u5 = d.next(), u6 = d.next();
    fr.rotation = rotation_from_scaled_axis({6.0f * u4 - 3.0f, 6.0f * u5 - 3.0f, 6.0f * u6 - 3.0f});
    const float u7 = d.next(), u8 = d.next(), u9 = d.next();
    fr.spin = {3.0f * u7 - 1.5f, 3.0f * u8 - 1.5f, 3.0f * u9 - 1.5f};
    fr.size = 0.15f + dust_size_factor() * d.next();
    fr.age = 0.0f;
    fr.life = 0.6f + 0.6f * d.next();
    fr.material = DUST_MATERIAL;
    fr.resting = false;
    return fr;
}

struct SpeedRange {
    float min, max;
};
SpeedRange speed_of(std::int32_t source) {
    if (source == -255) return {4.0f, 9.0f};
    if (source == -254 || source == -253) return {2.0f, 5.0f};
    return {1.0f, 3.0f};
}

// Breaks from this source throw slow dust instead of chips.
constexpr std::int32_t DUST_SOURCE = -251;

// The mirror's solid test (a missing chunk and below the world solid, above it empty) with the
// last chunk kept: the probes of one fragment mostly fall in one chunk.
class SolidProbe {
public:
    explicit SolidProbe(const game::mirror::ClientWorld* world) : world_(world) {}
    bool operator()(voxel_core::BlockPos p) {
        // Without a world everything is solid: moves are blocked on every axis and the fragments
        // stay where they are.
        if (world_ == nullptr) return true;
        if (p.y > voxel_core::MAX_BLOCK_Y) return false;
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
        // A missing chunk is remembered as null, so it is not looked up again either; `cached_`
        // tells that from no lookup yet. The pointer is borrowed from the world's map, so a probe
        // must not be kept across changes to the chunks.
        if (!cached_ || !(c == pos_)) {
            const auto it = world_->chunks.find(c);
            chunk_ = it == world_->chunks.end() ? nullptr : it->second.get();
            pos_ = c;
            cached_ = true;
        }
        return chunk_ == nullptr || voxel_core::block_is_solid(chunk_->block_at(voxel_core::local_pos_of(p)));
    }

private:
    const game::mirror::ClientWorld* world_;
    const voxel_core::Chunk* chunk_ = nullptr;
    voxel_core::ChunkPos pos_;
    bool cached_ = false;
};

// Rounds down rather than towards zero, so -0.3 lies in block -1. The saturating cast keeps
// far-off coordinates within the integer range.
voxel_core::BlockPos floor_block(glm::vec3 p) {
    return {base::saturating_cast<std::int32_t>(std::floor(p.x)), base::saturating_cast<std::int32_t>(std::floor(p.y)),
            base::saturating_cast<std::int32_t>(std::floor(p.z))};
}

}  // namespace

// The generator would stay at zero forever if it started there, so the lowest bit is forced on.
FragmentDraws::FragmentDraws(std::uint64_t counter, std::uint64_t salt)
    : x_(base::splitmix64_mix((counter ^ (salt * SALT_MUL)) + base::SPLITMIX64_GAMMA) | 1ULL) {}

float FragmentDraws::next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    // The top 24 bits fit a float exactly, so the result runs from 0 up to but not including 1:
    // 0x800000 gives 0.5.
    return static_cast<float>(x_ >> 40) * 0x1p-24f;
}

// The vector's direction is the axis and its length the angle in radians. A zero vector has no
// direction, so it gives the identity rather than a division by zero.
glm::quat rotation_from_scaled_axis(glm::vec3 v) {
    const float len2 = glm::dot(v, v);
    if (len2 == 0.0f) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const float len = std::sqrt(len2);
    return glm::angleAxis(len, v / len);
}

// A chip takes the material of the block's first listed face. Ids outside the table, or without a
// definition, fall back to material 0.
std::uint8_t chip_material(std::uint16_t block) {
    const voxel_core::BlockDef* def = block < voxel_core::BLOCK_KIND_COUNT ? voxel_core::block_def(block) : nullptr;
    return def != nullptr ? def->faces[0] : 0;
}

// Six puffs of dust low in the block. The counter moves on by one for each, so the next call
// starts from another seed even with the same salt.
void spawn_block_fragments(Fragments& f, voxel_core::BlockPos block, std::uint16_t salt) {
    const std::uint64_t entry = f.counter;
    FragmentDraws d(entry, salt);
    const glm::vec3 base(static_cast<float>(block.x) + 0.5f, static_cast<float>(block.y) + 0.2f,
                         static_cast<float>(block.z) + 0.5f);
    for (std::uint64_t k = 1; k <= 6; ++k) {
        const float a = d.next(), b = d.next(), c = d.next();
        // The height varies by only a quarter of the sideways spread: 0.1 to 0.3 above the block's
        // floor.
        const glm::vec3 p = base + glm::vec3(0.8f * a - 0.4f, (0.8f * b - 0.4f) * 0.25f, 0.8f * c - 0.4f);
        put(f, dust_fragment(p, d));
        f.counter = entry + k;
    }
}

// All records must share one source, as only the first one's is read; update_fragments groups them
// that way.
void spawn_fragments(Fragments& f, std::span<const BreakRecord> records) {
    if (records.empty()) return;
    const std::int32_t source = records.front().source;
    const std::uint64_t entry = f.counter;
    // Going through 32 bits stops the sign from filling the upper half: -255 becomes 4294967041.
    FragmentDraws d(entry, static_cast<std::uint64_t>(static_cast<std::uint32_t>(source)));
    const std::size_t n = records.size();
    glm::vec3 sum(0.0f);
    for (const BreakRecord& r : records)
        sum += glm::vec3(static_cast<float>(r.pos.x), static_cast<float>(r.pos.y), static_cast<float>(r.pos.z));
    const glm::vec3 m = sum / static_cast<float>(n);
    // Six chips for each block up to a total of 256: 42 blocks give 252, while 43 would give 258
    // and are capped.
    const std::size_t count = std::min<std::size_t>(6 * n, 256);
    const SpeedRange speed = speed_of(source);
    for (std::size_t k = 0; k < count; ++k) {
        // Spreads the chips evenly over the records. With 100 blocks and 256 chips, chip 255 takes
        // record 25500 / 256 = 99, the last one. The index stays below n because k is below count.
        const BreakRecord& r = records[k * n / count];
        const glm::vec3 cell(static_cast<float>(r.pos.x), static_cast<float>(r.pos.y), static_cast<float>(r.pos.z));
        const float a = d.next(), b = d.next(), c = d.next();
        const glm::vec3 p = cell + glm::vec3(0.5f) + glm::vec3(0.7f * a - 0.35f, 0.7f * b - 0.35f, 0.7f * c - 0.35f);
        if (source == DUST_SOURCE) {
            put(f, dust_fragment(p, d));
        } else {
            // Each draw gets a name so that the order is fixed and easy to follow; moving one
            // changes every later fragment of the call.
            const float dx = d.next(), dy = d.next(), dz = d.next();
            const float g = d.next();
            const float h = d.next(), i = d.next(), j = d.next();
            const float sk = d.next(), sl = d.next(), sm = d.next();
            const float sn = d.next();
            const float so = d.next();
            // Points away from the middle of the group, with some scatter and an upward lift of
            // 0.4 to 1.6. For a single block the distance from the middle is zero, so only scatter
            // and lift remain.
            glm::vec3 dir(cell.x - m.x + 1.2f * dx - 0.6f, cell.y - m.y + 0.4f + 1.2f * dy, cell.z - m.z + 1.2f * dz - 0.6f);
            const float inv = 1.0f / std::sqrt(glm::dot(dir, dir));
            // If the length is zero the inverse is infinite, and the chip goes straight up
            // instead.
            dir = std::isfinite(inv) && inv > 0.0f ? dir * inv : glm::vec3(0.0f, 1.0f, 0.0f);
            Fragment fr;
            fr.position = p;
            // With g = 0.5 and the range 4 to 9, the speed is 6.5.
            fr.velocity = dir * (speed.min + (speed.max - speed.min) * g);
            fr.rotation = rotation_from_scaled_axis({6.0f * h - 3.0f, 6.0f * i - 3.0f, 6.0f * j - 3.0f});
            fr.spin = {20.0f * sk - 10.0f, 20.0f * sl - 10.0f, 20.0f * sm - 10.0f};
            fr.size = 0.08f + 0.14f * sn;
            fr.age = 0.0f;
            fr.life = 1.0f + 2.0f * so;
            fr.material = chip_material(r.block);
            fr.resting = false;
            put(f, fr);
        }
        f.counter = entry + 1 + k;
    }
}

// Moves and ages the fragments by one frame. The step is capped for both, so a long frame slows
// the effect down instead of letting fragments jump far in one go.
void step_fragments(Fragments& f, const SolidAt& solid, float frame_dt) {
    const float dt = std::min(frame_dt, FRAGMENT_MAX_STEP);
    for (Fragment& fr : f.ring) {
        if (!fr.alive()) continue;
        fr.age += dt;
        // Tested again after ageing, so a fragment whose life ends in this step is not moved any
        // more.
        if (!fr.alive()) continue;
        const float half = fr.size * 0.5f;
        if (fr.resting) {
            // Looks 0.02 below the bottom face. While that block is solid the fragment only ages;
            // once it is gone, the fragment falls from where it lies.
            if (solid(floor_block(fr.position - glm::vec3(0.0f, half + 0.02f, 0.0f)))) continue;
            fr.resting = false;
        }
        glm::vec3& v = fr.velocity;
        if (!fr.dust()) {
            v.y -= GRAVITY * dt;
        } else {
            // Dust slows down and drifts upwards. At a step of 0.05 the factor is 0.875; the lower
            // bound stops it from going negative, which would turn the motion round, for steps
            // over 0.4.
            const float drag = std::max(1.0f - 2.5f * dt, 0.0f);
            v.x *= drag;
            v.y = (v.y + 0.8f * dt) * drag;
            v.z *= drag;
        }
        bool landed = false;
        float vy_before = 0.0f;
        // Each axis is tried on its own, so a fragment blocked by a wall can still slide along it
        // or fall.
        for (int axis = 0; axis < 3; ++axis) {
            const float s = v[axis] * dt;
            if (s == 0.0f) continue;
            glm::vec3 probe = fr.position;
            // Tests the face in front, half a size beyond the centre, so the cube stops before its
            // centre reaches the block.
            probe[axis] = fr.position[axis] + s + std::copysign(half, s);
            if (solid(floor_block(probe))) {
                if (axis == 1 && s < 0.0f) {
                    landed = true;
                    // Saved before the bounce below changes it, since the friction depends on the
                    // speed of the impact.
                    vy_before = v.y;
                }
                v[axis] *= BOUNCE;
            } else {
                fr.position[axis] += s;
            }
        }
        if (landed) {
            // Friction in proportion to the impact, where 1.3 is the full stop plus the 0.3 thrown
            // back. Landing at 5 gives j = 3.9, so a sideways speed of 5 keeps 1.1 / 5 = 0.22 of
            // itself and anything up to 3.9 stops. The tiny lower bound avoids dividing by zero
            // when there is no sideways speed.
            const float j = 1.3f * 0.6f * std::fabs(vy_before);
            const float h = std::sqrt(v.x * v.x + v.z * v.z);
            const float keep = std::min(std::max(h - j, 0.0f) / std::max(h, 0x1p-23f), 1.0f);
            v.x *= keep;
            v.z *= keep;
            fr.spin *= 0.5f;
            // Ends the endless small bounces: after an impact slower than 1.0 the rebound is below
            // 0.3 and is dropped.
            if (std::fabs(v.y) < REST_SPEED) v.y = 0.0f;
            if (glm::length(v) < REST_SPEED) {
                v = glm::vec3(0.0f);
                fr.spin = glm::vec3(0.0f);
                fr.resting = true;
            }
        }
        const glm::vec3 w = fr.spin * dt;
        // Multiplied from the left, so the spin turns about the world's axes and not the
        // fragment's own.
        if (glm::dot(w, w) != 0.0f) fr.rotation = rotation_from_scaled_axis(w) * fr.rotation;
    }
}

// Dust grows from 0.6 to 1.4 times its size over its life, and every fragment shrinks to nothing
// in its last 0.4 seconds. Dust of size 0.2 and life 1.0 at age 0.8 has 0.2 * 1.24 * 0.5 = 0.124.
std::optional<FragmentLook> fragment_look(const Fragment& f) {
    if (!f.alive()) return std::nullopt;
    const float grow = f.dust() ? 0.6f + 0.8f * f.age / f.life : 1.0f;
    const float fade = std::clamp((f.life - f.age) / 0.4f, 0.0f, 1.0f);
    return FragmentLook{f.position, f.rotation, f.size * grow * fade};
}

// The position in the list is the material number, and the dust's colour comes last; the setup in
// FragmentsPlugin relies on that. Without layer colours every chip is plain grey.
std::vector<glm::vec4> fragment_colours(const std::array<std::array<float, 3>, FRAGMENT_MATERIALS>* layers) {
    std::vector<glm::vec4> out;
    out.reserve(FRAGMENT_MATERIALS + 1);
    for (std::size_t i = 0; i < FRAGMENT_MATERIALS; ++i) {
        if (layers != nullptr) {
            const auto& c = (*layers)[i];
            out.emplace_back(c[0], c[1], c[2], 1.0f);
        } else {
            out.emplace_back(0.3f, 0.3f, 0.3f, 1.0f);
        }
    }
    // The dust's grey is given in sRGB.
    const auto linear = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    out.emplace_back(linear(0.62f), linear(0.58f), linear(0.52f), 1.0f);
    return out;
}

void update_fragments(engine::World& w) {
    const auto started = std::chrono::steady_clock::now();
    Fragments& f = w.resource_mut<Fragments>();
    // Breaks of the world's own sources (0 and the marked causes), grouped by source.
    f.scratch.clear();
    for (const game::mirror::BlockBroken& b : w.read<game::mirror::BlockBroken>()) {
        const auto source = static_cast<std::int32_t>(b.actor);
        // Breaks with a positive actor raise nothing here.
        if (source < -256 || source > 0) continue;
        f.scratch.push_back({b.pos, source, b.block});
    }
    // The stable sort keeps the order of arrival within a source, on which the draws and so the
    // fragments depend.
    std::ranges::stable_sort(f.scratch, {}, &BreakRecord::source);
    // Each run of one source becomes a call of its own: sources -255, -255, 0 give the runs [0, 2)
    // and [2, 3). Mixing them would blur the middle the chips fly away from.
    for (std::size_t i = 0; i < f.scratch.size();) {
        std::size_t end = i + 1;
        while (end < f.scratch.size() && f.scratch[end].source == f.scratch[i].source) ++end;
        spawn_fragments(f, std::span<const BreakRecord>(f.scratch).subspan(i, end - i));
        i = end;
    }
    for (const game::mirror::FxEvent& e : w.read<game::mirror::FxEvent>())
        if (e.kind == 3 && !e.second_list) spawn_block_fragments(f, e.pos, e.value);
    // While effects are frozen nothing moves or ages, but new fragments still enter the ring and
    // the entities are still updated.
    if (!w.has_resource<EffectsFrozen>()) {
        const float dt = w.has_resource<engine::Time>() ? w.resource<engine::Time>().delta_secs() : 0.0f;
        const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
        step_fragments(f, SolidProbe(mirror), dt);
    }
    if (const FragmentSlots* slots = w.get_resource<FragmentSlots>()) {
        const std::size_t n = std::min(FRAGMENT_RING, slots->entities.size());
        for (std::size_t i = 0; i < n; ++i) {
            const engine::Entity e = slots->entities[i];
            // An entity that was removed, or lacks one of the components, is skipped and its ring
            // slot goes on without a picture.
            if (!w.is_alive(e)) continue;
            const auto* t = w.get<render::Transform>(e);
            const auto* v = w.get<visuals::Visibility>(e);
            const auto* draw = w.get<render::MeshDraw>(e);
            if (t == nullptr || v == nullptr || draw == nullptr || !w.has<FragmentVisual>(e)) continue;
            const Fragment& fr = f.ring[i];
            const std::optional<FragmentLook> look = fragment_look(fr);
            if (!look) {
                // This and the writes below happen only when the value differs, so slots that stay
                // dead cost no writes.
                if (v->visible) w.get_mut<visuals::Visibility>(e)->visible = false;
                continue;
            }
            if (!v->visible) w.get_mut<visuals::Visibility>(e)->visible = true;
            const render::Transform next{look->translation, look->rotation, glm::vec3(look->scale)};
            if (!(*t == next)) *w.get_mut<render::Transform>(e) = next;
            // The dust marker, and any number beyond the list, takes the dust material, so the
            // index never leaves the list.
            const renderer::MaterialId material =
                fr.material < slots->materials.size() && fr.material != DUST_MATERIAL ? slots->materials[fr.material] : slots->dust;
            if (!(draw->material == material)) w.get_mut<render::MeshDraw>(e)->material = material;
        }
    }
    if (auto* spans = w.get_resource_mut<spans::FrameSpans>())
        spans->spans[EFFECTS_SPAN] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
}

void SpringDust::operator()(engine::World& w) {
    Fragments& f = w.resource_mut<Fragments>();
    for (const spring_feedback::Cue& c : w.read<spring_feedback::Cue>()) {
        if (c.kind != spring_feedback::LAUNCH && c.kind != spring_feedback::LAND) continue;
        // Counts only the launches and landings that raise dust, so two of them in a row get
        // different salts.
        ++salt_;
        const voxel_core::BlockPos feet{base::saturating_cast<std::int32_t>(std::floor(c.position[0])),
                                        base::saturating_cast<std::int32_t>(std::floor(c.position[1])),
                                        base::saturating_cast<std::int32_t>(std::floor(c.position[2]))};
        spawn_block_fragments(f, feet, salt_);
    }
}

// Spawns the whole pool at once, hidden and with zero scale. Later frames only change these
// entities, so a burst of breaks spawns none.
void spawn_fragment_slots(engine::World& w) {
    const FragmentAssets assets = w.resource<FragmentAssets>();
    engine::Commands commands = w.commands();
    FragmentSlots slots;
    slots.entities.reserve(FRAGMENT_RING);
    for (std::size_t i = 0; i < FRAGMENT_RING; ++i)
        slots.entities.push_back(commands.spawn(FragmentVisual{}, render::MeshDraw{assets.cube, assets.dust},
                                                render::Transform{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f)},
                                                visuals::Visibility{false}, render::NoShadow{}));
    slots.materials = assets.materials;
    slots.dust = assets.dust;
    commands.insert_resource(std::move(slots));
}

void FragmentsPlugin::build(engine::App& app) const {
    // Local-world modes have no networking plugin to register these.
    if (app.world().get_resource<engine::Messages<game::mirror::BlockBroken>>() == nullptr) app.add_message<game::mirror::BlockBroken>();
    if (app.world().get_resource<engine::Messages<game::mirror::FxEvent>>() == nullptr) app.add_message<game::mirror::FxEvent>();
    // Inserted only where absent, so a world or ring that is already there is not replaced by an
    // empty one.
    if (!app.world().has_resource<game::mirror::ClientWorld>()) app.insert_resource(game::mirror::ClientWorld{});
    if (!app.world().has_resource<Fragments>()) app.insert_resource(Fragments{});
    // Captured by pointer because the setup below runs later, when the local `app` reference is
    // gone.
    engine::World* world = &app.world();
    // The pool's mesh and materials are made with the lit renderer, from the layer colours the
    // block material preparation left by then.
    app::add_lit_setup(app, [world](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto* means = world->get_resource<render::LayerMeanColors>();
        const std::vector<glm::vec4> colours = fragment_colours(means ? &means->means : nullptr);
        FragmentAssets assets;
        assets.cube = r.assets().add_mesh(renderer::cube_mesh(0.5f));
        for (std::size_t i = 0; i < colours.size(); ++i) {
            renderer::lit::LitMaterial m;
            m.base_color = colours[i];
            m.perceptual_roughness = 0.9f;
            const renderer::MaterialId id = lit.add_material(m);
            if (i < FRAGMENT_MATERIALS)
                assets.materials.push_back(id);
            else
                assets.dust = id;
        }
        world->insert_resource(std::move(assets));
    });
    // The two conditions make it run once: not before the lit setup has left its assets, and not
    // again once the slots exist.
    app.add_systems(engine::Update, engine::system("client::fx::spawn_fragment_slots", spawn_fragment_slots)
                                        .run_if(engine::resource_exists<FragmentAssets>())
                                        .run_if([](engine::World& w) { return !w.has_resource<FragmentSlots>(); }));
    app.add_systems(engine::Update, engine::system(UPDATE_FRAGMENTS, update_fragments));
    // The spring boots' cues, where their feedback runs, before this frame's step.
    app.add_systems(engine::Update, engine::system("client::fx::raise_spring_dust", SpringDust{})
                                        .after_if_present("client::spring_feedback::spring_boots_step")
                                        .before(UPDATE_FRAGMENTS)
                                        .run_if([](engine::World& w) {
                                            // SpringDust reads this message queue, so it is
                                            // skipped where nothing registered it.
                                            return w.get_resource<engine::Messages<spring_feedback::Cue>>() != nullptr;
                                        }));
}

}  // namespace client::fx
