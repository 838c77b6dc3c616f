/*
 * Leaves footprints and break marks on the ground as decals, kept in a ring where a new mark
 * overwrites the slot written longest ago. One chain of systems runs per frame: the clock
 * advances, marks are placed, marks whose ground changed are dropped, the optional scatter adds
 * more, ages become fade steps and last the decals are rewritten. These systems share the Marks
 * resource, and whoever changes a slot queues its index in the dirty list. write_mark_decals alone
 * turns that list into changes of the decal entities and then empties it. Slot i belongs to entity
 * i for the whole run, so a freed mark hides its decal instead of despawning it.
 */
#include "client/fx/marks/marks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/messages.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fx {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// Gives a position only when exactly one entity is a chunk viewer with a transform. With none, or
// with two or more, the result is empty and the placing systems add no mark that frame.
std::optional<glm::vec3> viewer_of(engine::World& w) {
    std::optional<glm::vec3> at;
    std::size_t n = 0;
    w.each<const visuals::ChunkViewer, const render::Transform>(
        [&](engine::Entity, const visuals::ChunkViewer&, const render::Transform& t) {
            ++n;
            at = t.translation;
        });
    return n == 1 ? at : std::nullopt;
}

// MARK_FREE doubles as the answer "not soft", which lets mark_at and place_break_marks compare
// against one value. Both sands share a surface and so a lifetime.
std::uint8_t soft_surface(std::uint16_t id) {
    switch (id) {
        case blocks::SAND:
        case blocks::RED_SAND: return SURFACE_SAND;
        case blocks::SNOW: return SURFACE_SNOW;
        case blocks::MUD: return SURFACE_MUD;
        default: return MARK_FREE;
    }
}

// A known kind that is not solid.
bool open_block(std::uint16_t id) { return id < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(id); }

// A reversed smoothstep: 1 for t at or below 0, falling to 0 at t of 1 and beyond. For example t =
// 0.25 gives 1 - 2.5 * 0.0625 = 0.84. The shapes below pass (distance - start) / width, so they
// are full up to the start and gone at start + width.
float smooth_out(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return 1.0f - (3.0f - 2.0f * t) * t * t;
}

// Grain between 0.6 and 1.0, hashed from the bits of the coordinates. It depends on u and v alone,
// so the textures of all fade steps carry the same grain and a fading mark does not flicker.
float mask_noise(float u, float v) {
    const std::uint32_t a = std::bit_cast<std::uint32_t>(u * 4099.0f);
    // The rotation moves v's sign and exponent bits away from u's. Coordinates of similar size
    // share those bits, and the xor would otherwise cancel them.
    const std::uint32_t b = std::rotl(std::bit_cast<std::uint32_t>(v * 7919.0f), 16);
    const std::uint32_t h0 = a ^ b;
    const std::uint32_t h1 = (h0 >> 15) ^ (h0 * 0x9E3779B9U);
    const std::uint32_t h = h1 * 0x85EBCA6BU;
    return 0.6f + 0.4f * static_cast<float>(h >> 8) / 16777216.0f;
}

// Without a Time resource the step is 0, so the mark clock stands still and nothing ages.
float frame_dt(const engine::World& w) {
    return w.has_resource<engine::Time>() ? w.resource<engine::Time>().delta_secs() : 0.0f;
}

}  // namespace

float mark_lifetime(std::uint8_t surface) {
    switch (surface) {
        case SURFACE_SNOW: return 90.0f;
        case SURFACE_MUD: return 120.0f;
        default: return 30.0f;
    }
}

// Cuts the last third of the lifetime into eight equal parts. For sand, 30 s, the last third
// starts at 20 s and a part lasts 1.25 s: age 24 gives 0.4 * 8 = 3.2, so step 3, and step 1 begins
// at 21.25 s. The max holds younger marks at 0, the min holds an overdue one at 7, the last
// texture there is.
std::uint8_t mark_step(float age, float lifetime) {
    const float into = std::max((age - 2.0f * lifetime / 3.0f) / (lifetime / 3.0f), 0.0f);
    return static_cast<std::uint8_t>(std::min(std::floor(into * 8.0f), 7.0f));
}

// The slots start out free. The entities list stays empty until spawn_mark_decals fills it at
// start-up.
Marks Marks::make(std::size_t n) {
    Marks m;
    m.slots.assign(n, Mark{});
    m.dirty.reserve(n);
    return m;
}

void Marks::put(const Mark& mark) {
    // An empty ring has no slot to index and would make the modulo below divide by zero.
    if (slots.empty()) return;
    Mark m = mark;
    // The caller's birth time and step are overwritten, so a mark starts its life when it enters
    // the ring, whatever the candidate held.
    m.born = clock;
    m.step = 0;
    slots[cursor] = m;
    // A slot can be queued more than once in a frame. The writer reads the slot's state at that
    // moment, so a repeat just writes the same values again.
    dirty.push_back(cursor);
    // With three slots the cursor runs 0, 1, 2, 0. It does not look for freed slots, so
    // replacement follows the order of writing.
    cursor = static_cast<std::uint32_t>((cursor + 1) % slots.size());
}

// Candidates refused by mark_at arrive here with surface MARK_FREE and are dropped, so callers can
// pass its result on untested. The distance is taken in three dimensions to the top face of the
// ground block, the height at which the decal will lie.
void Marks::push(glm::vec3 viewer, const Mark& m) {
    if (!m.used() || slots.empty()) return;
    const glm::vec3 at(m.x, static_cast<float>(m.ground.y) + 1.0f, m.z);
    const float d = glm::length(at - viewer);
    if (!(d <= MARK_RANGE_M)) return;  // NaN is too far as well
    put(m);
}

// Finds the block under p and decides whether a mark may lie on it. Both the ground block and the
// one above must be known to the mirror, and the one above must be open, or the mark comes back
// refused.
Mark mark_at(const game::mirror::ClientWorld& world, std::uint8_t kind, glm::vec3 p, float angle, std::uint8_t surface) {
    Mark m;
    m.x = p.x;
    m.z = p.z;
    // Half a block is taken off the height before rounding down, so feet a little above or below a
    // block's top still find that block: heights from 64.5 up to 65.5 give 64. A break mark passes
    // the bottom of the broken block, so 64 gives 63, the block beneath.
    m.ground = {base::saturating_cast<std::int32_t>(std::floor(p.x)), base::saturating_cast<std::int32_t>(std::floor(p.y - 0.5f)),
                base::saturating_cast<std::int32_t>(std::floor(p.z))};
    m.angle = angle;
    m.kind = kind;
    // Refused until a branch below accepts it, which lets the early return hand back m as it is.
    m.surface = MARK_FREE;
    const std::optional<std::uint16_t> ground = world.block_at(m.ground);
    // At the highest int32 value y + 1 would overflow, which is undefined for signed integers, so
    // y stays put there.
    const voxel_core::BlockPos up{m.ground.x, m.ground.y == INT32_MAX ? m.ground.y : m.ground.y + 1, m.ground.z};
    const std::optional<std::uint16_t> above = world.block_at(up);
    if (!ground || !above) return m;
    // Remembered so that drop_stale_marks can tell later whether the ground is still the same
    // block.
    m.ground_id = *ground;
    const bool open = open_block(*above);
    // With no surface given, the ground itself must be soft, so a footprint on stone is refused.
    // With a given surface the ground may be another solid block, and an id beyond the known kinds
    // is accepted too, without asking block_is_solid about it.
    if (surface == MARK_FREE) {
        const std::uint8_t s = soft_surface(*ground);
        if (s != MARK_FREE && voxel_core::block_is_solid(*ground) && open) m.surface = s;
    } else if (*ground >= voxel_core::BLOCK_KIND_COUNT) {
        if (open) m.surface = surface;
    } else if (voxel_core::block_is_solid(*ground) && open) {
        m.surface = surface;
    }
    return m;
}

// The angle depends on the coordinates alone, so breaking the same block again turns its mark the
// same way.
float break_mark_angle(voxel_core::BlockPos b) {
    // The casts to 32 bits unsigned come first so that a negative x is not sign-extended over y's
    // half: x = -1 fills the low 32 bits and leaves the high ones to y.
    const std::uint64_t xy = std::uint64_t{static_cast<std::uint32_t>(b.x)} | (std::uint64_t{static_cast<std::uint32_t>(b.y)} << 32);
    const std::uint64_t h1 = base::splitmix64(xy ^ 0xE220A8397B1DCDAFULL);
    const std::uint64_t h2 = base::splitmix64(h1 ^ ((std::uint64_t{0x6D61726B} << 32) | static_cast<std::uint32_t>(b.z)));
    // The top 24 bits are used because a float holds an integer of that size exactly.
    return TWO_PI * static_cast<float>(h2 >> 40) / 16777216.0f;
}

// Strength of the mark at one texture point, before fading. A kind other than footprint or round
// gets the splat shape.
float mark_mask(std::uint8_t kind, float u, float v) {
    const float x = u - 0.5f, y = v - 0.5f;
    if (kind == MARK_FOOTPRINT) {
        // The print is a small disc around v = 0.75 and a longer oval around v = 0.36. Distances
        // are in units of each shape's own radii: full up to 0.8, gone at 1.25. The max joins the
        // two without brightening an overlap.
        const float d1 = std::hypot(x / 0.1f, (v - 0.75f) / 0.1f);
        const float d2 = std::hypot(x / 0.125f, (v - 0.36f) / 0.22f);
        const float shape = std::max(smooth_out((d1 - 0.8f) / 0.45f), smooth_out((d2 - 0.8f) / 0.45f));
        // The sine changes sign every pi / 90 = 0.035 of v, which lays about 28 bands across the
        // print, alternating between full and 0.6 strength.
        const float stripes = std::sin(90.0f * v) >= 0.0f ? 1.0f : 0.6f;
        return stripes * shape;
    }
    const float n = mask_noise(u, v);
    const float r = std::hypot(x, y);
    // Full out to a radius of 0.25 and gone at 0.5, just where the nearest texture edge lies, so
    // the disc is not cut off.
    if (kind == MARK_ROUND) return n * smooth_out((r - 0.25f) * 4.0f);
    // The fourth power of cos(7 * angle) peaks every pi / 7, which makes 14 narrow rays. They fade
    // out between radius 0.15 and 0.45, around a solid core that ends at 0.2.
    const float c = std::cos(7.0f * std::atan2(y, x));
    return n * std::max(smooth_out((r - 0.08f) / 0.12f), smooth_out((r - 0.15f) / 0.3f) * c * c * c * c);
}

std::uint8_t mark_alpha(float mask, std::uint8_t step) {
    // Holding the step at 7 keeps the factor above zero. A full mask gives 0.35 * 255 = 89 at step
    // 4 and still 22 at step 7; the mark disappears for good when fade_marks frees its slot.
    const float fade = 0.7f * static_cast<float>(8 - std::min<std::uint8_t>(step, 7)) * 0.125f;
    const float a = std::clamp(mask * fade, 0.0f, 1.0f) * 255.0f;
    return static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
}

std::vector<std::uint8_t> mark_mask_texture(std::uint8_t kind, std::uint8_t step) {
    std::vector<std::uint8_t> out(MARK_TEXTURE_SIZE * MARK_TEXTURE_SIZE * 4, 0);
    for (std::uint32_t i = 0; i < MARK_TEXTURE_SIZE * MARK_TEXTURE_SIZE; ++i) {
        // The half puts the sample at the texel's centre: the first column lies at 0.5 / 64 =
        // 0.0078 and the last at 0.9922, symmetric about the middle of the shapes.
        const float u = (static_cast<float>(i % MARK_TEXTURE_SIZE) + 0.5f) / static_cast<float>(MARK_TEXTURE_SIZE);
        const float v = (static_cast<float>(i / MARK_TEXTURE_SIZE) + 0.5f) / static_cast<float>(MARK_TEXTURE_SIZE);
        out[i * 4 + 3] = mark_alpha(mark_mask(kind, u, v), step);
    }
    return out;
}

// Drawing the fade steps in advance means a fading mark changes a layer number and never uploads a
// texture.
std::vector<renderer::TextureId> mark_texture_rows(std::span<const std::uint8_t> kinds, renderer::RenderAssets& images) {
    std::vector<renderer::TextureId> out;
    out.reserve(kinds.size() * MARK_FADE_STEPS);
    for (const std::uint8_t kind : kinds)
        for (std::uint8_t step = 0; step < MARK_FADE_STEPS; ++step) {
            renderer::TextureData data;
            data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Srgba8, MARK_TEXTURE_SIZE, MARK_TEXTURE_SIZE, 1, 1};
            data.uploads.push_back({0, 0, mark_mask_texture(kind, step)});
            out.push_back(images.add_texture(std::move(data)));
        }
    return out;
}

std::optional<glm::vec3> stride_step(Stride& s, glm::vec3 feet, float yaw, bool on_ground) {
    if (!s.valid) {
        // The first call just sets the starting point and keeps the side, so a player who comes
        // into view leaves no print on the spot.
        s = {true, feet.x, feet.z, s.side};
        return std::nullopt;
    }
    // In the air the reference point travels along with the player. Without this a landing after a
    // long jump would print at once; so a full stride on the ground is needed first.
    if (!on_ground) {
        s.last_x = feet.x;
        s.last_z = feet.z;
        return std::nullopt;
    }
    // This is the straight horizontal distance from the last reference point, not the path walked.
    // A frame that covers several strides still leaves one print.
    if (std::hypot(feet.x - s.last_x, feet.z - s.last_z) < STRIDE_M) return std::nullopt;
    s.last_x = feet.x;
    s.last_z = feet.z;
    // The print is moved sideways, at right angles to the yaw, by 0.12 m to alternating sides. At
    // yaw 0 the whole offset goes into x.
    const float o = s.side ? FOOT_OFFSET_M : -FOOT_OFFSET_M;
    s.side = !s.side;
    return glm::vec3(feet.x + std::cos(yaw) * o, feet.y, feet.z - std::sin(yaw) * o);
}

void spawn_mark_decals(engine::World& w) {
    MarkTextures textures;
    if (auto* store = w.get_resource<render::MeshAssets>(); store != nullptr && store->assets != nullptr) {
        // The order must follow the values of the MARK_ constants, because write_mark_decals looks
        // a texture up by kind * 8 + step.
        constexpr std::uint8_t KINDS[] = {MARK_FOOTPRINT, MARK_ROUND, MARK_SPLAT};
        textures.images = mark_texture_rows(KINDS, *store->assets);
    }
    w.insert_resource(std::move(textures));
    Marks& marks = w.resource_mut<Marks>();
    marks.entities.clear();
    marks.entities.reserve(marks.size());
    // One hidden decal per slot, in slot order. The index is the only link between a mark and its
    // entity, so this list must not be reordered.
    for (std::size_t i = 0; i < marks.size(); ++i)
        marks.entities.push_back(w.spawn(MarkDecal{}, render::Transform{}, visuals::Visibility{false}));
}

// Ages are differences against this clock, so a pause freezes fading without touching a single
// mark.
void advance_mark_clock(engine::World& w) {
    Marks& m = w.resource_mut<Marks>();
    if (!m.paused) m.clock += frame_dt(w);
}

void place_footprints(engine::World& w) {
    const std::optional<glm::vec3> viewer = viewer_of(w);
    if (!viewer) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    std::vector<engine::Entity> fresh;
    // Missing strides are collected first and inserted after the loop, so the set of entities does
    // not change while it is being walked.
    w.each<const game::protocol::PlayerState, const game::mirror::RemoteBuffer>(
        [&](engine::Entity e, const game::protocol::PlayerState&, const game::mirror::RemoteBuffer&) {
            if (!w.has<Stride>(e)) fresh.push_back(e);
        });
    for (const engine::Entity e : fresh) w.insert(e, Stride{});
    std::vector<Mark> made;
    w.each<const game::protocol::PlayerState, const game::mirror::RemoteBuffer, Stride>(
        [&](engine::Entity e, const game::protocol::PlayerState& p, const game::mirror::RemoteBuffer&, Stride& s) {
            if (std::ranges::find(fresh, e) != fresh.end()) return;  // its stride starts next frame
            // Bit 0 must be set and bit 1 clear for the player to count as walking on the ground.
            const bool on_ground = (p.flags & 1U) != 0 && (p.flags & 2U) == 0;
            if (const auto foot = stride_step(s, {p.pos.x, p.pos.y, p.pos.z}, p.yaw, on_ground))
                made.push_back(mark_at(mirror, MARK_FOOTPRINT, *foot, p.yaw, MARK_FREE));
        });
    Marks& marks = w.resource_mut<Marks>();
    for (const Mark& m : made) marks.push(*viewer, m);
    const auto* own = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* input = w.get_resource<game::client_net::InputSource>();
    // The own player's prints come from the predicted state and the local input's yaw. When either
    // is absent, only the remote players' prints, pushed above, are made.
    if (own == nullptr || input == nullptr) return;
    Stride& s = w.resource_mut<OwnStride>().stride;
    const auto& c = own->current;
    const bool on_ground = c.grounded && !c.flying;
    if (const auto foot = stride_step(s, {c.pos.x, c.pos.y, c.pos.z}, input->yaw, on_ground))
        marks.push(*viewer, mark_at(mirror, MARK_FOOTPRINT, *foot, input->yaw, MARK_FREE));
}

void place_break_marks(engine::World& w) {
    const std::optional<glm::vec3> viewer = viewer_of(w);
    const auto broken = w.read<game::mirror::BlockBroken>();  // consumed with or without a viewer
    if (!viewer) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    Marks& marks = w.resource_mut<Marks>();
    for (const game::mirror::BlockBroken& b : broken) {
        // The middle of the broken block at its bottom face, from which mark_at picks the block
        // underneath as the ground.
        const glm::vec3 p(static_cast<float>(b.pos.x) + 0.5f, static_cast<float>(b.pos.y), static_cast<float>(b.pos.z) + 0.5f);
        const float angle = break_mark_angle(b.pos);
        const std::uint8_t soft = soft_surface(b.block);
        // A broken soft block leaves a round mark with its own surface on whatever solid block
        // lies below: sand broken off stone marks the stone and lasts 30 s. Another block leaves a
        // splat, and only where the ground below is itself soft.
        if (soft != MARK_FREE) {
            // The cell over the broken block must be known and open as well; mark_at checks the
            // broken cell itself.
            const std::optional<std::uint16_t> above = mirror.block_at({b.pos.x, b.pos.y + 1, b.pos.z});
            if (!above || !open_block(*above)) continue;
            marks.push(*viewer, mark_at(mirror, MARK_ROUND, p, angle, soft));
        } else {
            marks.push(*viewer, mark_at(mirror, MARK_SPLAT, p, angle, MARK_FREE));
        }
    }
}

// Runs after the placing systems, so a mark made this frame is checked too. One relevant event is
// enough to compare all used slots with the mirror, wherever the event's chunk lies.
void drop_stale_marks(engine::World& w) {
    bool changed = false;
    for (const ChunkEvent& e : w.read<ChunkEvent>())
        // A block edit may also come as a soft change: a mark must not outlive its ground.
        if (e.kind == ChunkEventKind::Changed || e.kind == ChunkEventKind::Unloaded || e.kind == ChunkEventKind::SoftChanged)
            changed = true;
    if (!changed) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    Marks& marks = w.resource_mut<Marks>();
    for (std::uint32_t i = 0; i < marks.slots.size(); ++i) {
        Mark& m = marks.slots[i];
        if (!m.used()) continue;
        const std::optional<std::uint16_t> now = mirror.block_at(m.ground);
        // An empty answer, as for ground the mirror no longer holds, drops the mark just as a
        // different block does.
        if (now && *now == m.ground_id) continue;
        m.surface = MARK_FREE;
        marks.dirty.push_back(i);
    }
}

// Drops random marks around the viewer, up to SCATTER_PER_FRAME a frame, and goes on overwriting
// once the ring is full. They go in through put, so neither the range test nor the soft ground
// test applies.
void scatter_marks(engine::World& w) {
    Marks& marks = w.resource_mut<Marks>();
    if (!marks.scatter || marks.slots.empty()) return;
    const std::optional<glm::vec3> viewer = viewer_of(w);
    if (!viewer) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    for (std::size_t k = 0; k < SCATTER_PER_FRAME; ++k) {
        // The state moves on by a fixed amount before each mix, so the same starting state yields
        // the same series of numbers. Bits 0 to 15 choose the angle, 16 to 31 the radius and the
        // upper half the kind.
        marks.scatter_state += base::SPLITMIX64_GAMMA;
        const std::uint64_t h = base::splitmix64_mix(marks.scatter_state);
        const float angle = static_cast<float>(h & 0xFFFF) / 65536.0f * TWO_PI;
        // The square root spreads the marks evenly over the disc's area. Without it half of them
        // would fall within half the radius, which is a quarter of the area.
        const float radius = std::sqrt(static_cast<float>((h >> 16) & 0xFFFF) / 65536.0f) * MARK_RANGE_M;
        const float x = viewer->x + radius * std::cos(angle), z = viewer->z + radius * std::sin(angle);
        const std::int32_t bx = base::saturating_cast<std::int32_t>(std::floor(x));
        const std::int32_t bz = base::saturating_cast<std::int32_t>(std::floor(z));
        const std::int32_t y0 = std::min(base::saturating_cast<std::int32_t>(std::floor(viewer->y)), voxel_core::MAX_BLOCK_Y);
        // Searches at most 256 cells downwards from the viewer's height. Known open blocks are
        // passed, a cell the mirror does not know ends the try, and an id beyond the known kinds
        // counts as ground.
        for (std::int32_t y = y0; y > y0 - 256; --y) {
            const std::optional<std::uint16_t> id = mirror.block_at({bx, y, bz});
            if (!id) break;
            if (*id < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(*id)) continue;
            Mark m;
            m.x = x;
            m.z = z;
            m.ground = {bx, y, bz};
            m.angle = angle;
            m.ground_id = *id;
            m.kind = static_cast<std::uint8_t>((h >> 32) % 3);
            m.surface = SURFACE_SAND;
            marks.put(m);
            break;
        }
    }
    // The flag is tested first, so the walk over the slots ends for good after the message has
    // been logged once.
    if (!marks.ring_full_logged && std::ranges::all_of(marks.slots, [](const Mark& m) { return m.used(); })) {
        marks.ring_full_logged = true;
        engine::log::info("client::fx", "marks: ring full ({} marks) around the viewer", marks.size());
    }
}

void fade_marks(engine::World& w) {
    Marks& marks = w.resource_mut<Marks>();
    for (std::uint32_t i = 0; i < marks.slots.size(); ++i) {
        Mark& m = marks.slots[i];
        if (!m.used()) continue;
        const float life = mark_lifetime(m.surface);
        // The subtraction is done in double and narrowed afterwards, so an age stays exact enough
        // however large the clock has grown.
        const auto age = static_cast<float>(marks.clock - m.born);
        if (age >= life) {
            m.surface = MARK_FREE;
            marks.dirty.push_back(i);
            continue;
        }
        const std::uint8_t step = mark_step(age, life);
        // Queued only when the step changes, so a mark in its long first phase costs no entity
        // write.
        if (step != m.step) {
            m.step = step;
            marks.dirty.push_back(i);
        }
    }
}

void write_mark_decals(engine::World& w) {
    Marks& marks = w.resource_mut<Marks>();
    if (marks.dirty.empty()) return;
    const auto* textures = w.get_resource<MarkTextures>();
    for (const std::uint32_t i : marks.dirty) {
        // Slots without a decal, or whose entity has gone, are passed over; their marks go on
        // ageing unseen.
        if (i >= marks.entities.size() || !w.is_alive(marks.entities[i])) continue;
        const engine::Entity e = marks.entities[i];
        if (!w.has<render::Transform>(e) || !w.has<MarkDecal>(e) || !w.has<visuals::Visibility>(e)) continue;
        const Mark& m = marks.slots[i];
        if (!m.used()) {
            w.get_mut<visuals::Visibility>(e)->visible = false;
            continue;
        }
        const float s = m.kind == MARK_FOOTPRINT ? 0.4f : 1.0f;
        // The right-hand turn applies first: a quarter turn about x points the decal's z axis
        // upwards, then the mark's angle turns it about the vertical. The 0.1 in the scale is
        // therefore its thickness, height-wise.
        const glm::quat turn = glm::angleAxis(m.angle, glm::vec3(0.0f, 1.0f, 0.0f)) *
                               glm::angleAxis(-0.5f * std::numbers::pi_v<float>, glm::vec3(1.0f, 0.0f, 0.0f));
        *w.get_mut<render::Transform>(e) =
            render::Transform{glm::vec3(m.x, static_cast<float>(m.ground.y) + 1.0f, m.z), turn, glm::vec3(s, s, 0.1f)};
        // A splat, kind 2, at step 3 gives 2 * 8 + 3 = 19. If no such texture exists the layer is
        // left empty.
        const std::uint32_t layer = std::uint32_t{m.kind} * MARK_FADE_STEPS + m.step;
        w.get_mut<MarkDecal>(e)->layer =
            textures != nullptr && layer < textures->images.size() ? std::optional<std::uint32_t>(layer) : std::nullopt;
        w.get_mut<visuals::Visibility>(e)->visible = true;
    }
    marks.dirty.clear();
}

namespace {

void register_marks(engine::App& app, std::uint64_t n) {
    // A count of 0 leaves no Marks resource behind, so none of the systems that require it may be
    // added either.
    if (n == 0) return;
    // Messages and the mirror are added only when no one else has done so, which keeps an existing
    // queue or world intact. An empty mirror lets the systems run without a session.
    if (app.world().get_resource<engine::Messages<game::mirror::BlockBroken>>() == nullptr) app.add_message<game::mirror::BlockBroken>();
    if (app.world().get_resource<engine::Messages<ChunkEvent>>() == nullptr) app.add_message<ChunkEvent>();
    if (!app.world().has_resource<game::mirror::ClientWorld>()) app.insert_resource(game::mirror::ClientWorld{});
    app.insert_resource(Marks::make(static_cast<std::size_t>(n)));
    app.insert_resource(OwnStride{});
    using engine::system;
    app.add_systems(engine::Startup, system("client::fx::spawn_mark_decals", spawn_mark_decals));
    // The order matters: new marks are checked against the mirror in the same frame, and the
    // writer comes last so that changes made earlier in the chain show at once.
    app.add_systems(engine::Update, engine::chain(system("client::fx::advance_mark_clock", advance_mark_clock),
                                                  system("client::fx::place_footprints", place_footprints),
                                                  system("client::fx::place_break_marks", place_break_marks),
                                                  system("client::fx::drop_stale_marks", drop_stale_marks),
                                                  system("client::fx::scatter_marks", scatter_marks),
                                                  system("client::fx::fade_marks", fade_marks),
                                                  system("client::fx::write_mark_decals", write_mark_decals)));
    add_mark_drawing(app);
}

}  // namespace

void MarksPlugin::build(engine::App& app) const {
    if (slots) register_marks(app, *slots);
}

// Handles just the case that build left alone, so the marks are registered once. Later sources
// win: the default count, then the live record, then a feature switch that is off.
void MarksPlugin::finish(engine::App& app) const {
    if (slots) return;
    // The live record carries "--disable marks" as a count of 0.
    std::uint64_t n = visuals::GraphicsSettings{}.marks;
    if (const auto* live = app.world().get_resource<visuals::LiveVisuals>()) n = live->live.marks;
    if (const auto* switches = app.world().get_resource<visuals::FeatureSwitches>(); switches && !switches->is_on(visuals::Feature::Marks))
        n = 0;
    register_marks(app, n);
}

}  // namespace client::fx
