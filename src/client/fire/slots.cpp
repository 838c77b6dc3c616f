/*
 * Works out embers, blast particles, sprite alphas and pop times as pure functions of a source
 * record, a number and the clock, keeping no state between calls. Hashes of seed, slot and cycle
 * stand in for random draws. ember_source gathers what a source's slots share; the ember_slot
 * template then decides whether a slot is alive, how far it has moved and, through
 * ember_face_point, where that puts it. blast_slot_light does the same for one-shot blasts.
 * pop_schedule must run before pop_cycle_test, which steps back from the cycle it recorded.
 */
#include "client/fire/slots.hpp"

#include <algorithm>
#include <bit>

#include "base/hash.hpp"
#include "client/fire/fire_state.hpp"

namespace client::fire {

using base::lowbias32;

// The shift leaves 24 bits, which a float holds exactly, so the largest result is 1 - 2^-24 and 1
// itself is never returned.
float unit_hash(std::uint32_t x) { return static_cast<float>(lowbias32(x) >> 8) * 0x1p-24f; }

// Casting a float outside the target's range is undefined, so both ends are handled before the
// cast. The negated comparison also catches NaN, for which v <= 0 would be false.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// Copies just the fields set here and masks the flags down to CELL_STEADY, so a record's flame
// flags do not reach cell_heat as cell flags.
float slot_envelope(const FlameCubeCell& source, float t) {
    BurningCell c;
    c.seed = source.seed;
    c.start = source.start;
    c.burnout = source.burnout;
    c.flags = source.flags & CELL_STEADY;
    return cell_heat(c, t);
}

namespace {

// Smoothstep: 0 at 0 and 1 at 1, with zero slope at both ends. It does not clamp, so callers pass
// f already held to 0..1.
float sm(float f) { return f * f * (3.0f - 2.0f * f); }

// Opposite directions sit side by side, so f ^ 1 is the face opposite f; pick_fuel_face depends on
// this order.
constexpr std::array<glm::ivec3, 6> FACE_DIRS{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
// The open sides of a word's bits 12-15, in their order.
constexpr std::array<glm::ivec3, 4> SIDE_DIRS{{{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}}};

// The index of the (key mod k)-th set bit of six bits, k their count; 32 when none is set.
std::uint32_t nth_set_bit(std::uint32_t bits, std::uint32_t key) {
    // Six bits at most: a table, as the baseline processor has no population count.
    static constexpr auto COUNTS = [] {
        std::array<std::uint8_t, 64> c{};
        for (std::uint32_t b = 0; b < c.size(); ++b) c[b] = static_cast<std::uint8_t>(std::popcount(b));
        return c;
    }();
    const std::uint32_t k = COUNTS[bits & 0x3Fu];
    // 32 lies outside both direction tables; callers compare the result with the table's size
    // before indexing.
    if (k == 0) return 32;
    // Each count its own constant divisor: a multiply instead of a division.
    std::uint32_t left = 0;
    switch (k) {
        case 1: break;
        case 2: left = key % 2; break;
        case 3: left = key % 3; break;
        case 4: left = key % 4; break;
        case 5: left = key % 5; break;
        default: left = key % 6; break;
    }
    // Example: bits 0b101001 and key 4 give k = 3 and left = 1; bit 0 uses up the one skip, so bit
    // 3 is returned.
    for (std::uint32_t b = 0; b < 6; ++b) {
        if ((bits >> b & 1u) == 0) continue;
        if (left == 0) return b;
        --left;
    }
    return 32;
}

// floor(u) for the cycle counts: below 2^23 a float's floor is its truncation.
float floor_of(float u) { return u >= 0.0f && u < 8388608.0f ? static_cast<float>(static_cast<std::uint32_t>(u)) : std::floor(u); }

}  // namespace

// The hash is chained axis by axis, so swapping two coordinates gives another key. The fast key is
// a hash of the slow one, which keeps the two tracks out of step.
FlickerKeys flicker_keys(glm::ivec3 c) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t h = lowbias32(lowbias32(lowbias32(u(c.z)) ^ u(c.y)) ^ u(c.x));
    return {h, lowbias32(h)};
}

// Each key both selects a noise track and, through its top 24 bits, shifts it by a fraction of a
// step. The weights 2/3 and 1/3 add up to 1, so the mix stays within the range of the noise.
float flicker_at(FlickerKeys k, float t) {
    const float slow = vnoise(k.slow, 3.0f * t + static_cast<float>(k.slow >> 8) * 0x1p-24f);
    const float fast = vnoise(k.fast, 7.0f * t + static_cast<float>(k.fast >> 8) * 0x1p-24f);
    return 0.6666667f * slow + 0.33333334f * fast;
}

float cell_flicker(glm::ivec3 c, float t) { return flicker_at(flicker_keys(c), t); }

// Starts at face key % 6 and takes the first one whose bit among bits 16-21 of around is set: key
// 8 tries faces 2, 3, 4, 5, 0, 1. The chosen cell lies two steps away, on the other side of the
// block between.
FuelFace pick_fuel_face(glm::ivec3 cell, std::uint64_t around, std::uint32_t key) {
    const auto through = static_cast<std::uint32_t>((around >> 16) & 0x3Fu);
    const std::uint32_t b = key % 6;
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t f = (b + i) % 6;
        if ((through >> f & 1u) == 0) continue;
        // The far cells' six-bit solid masks start at bits 22, 28, 34 and 40 for faces 0 to 3, but
        // at 48 and 54 for faces 4 and 5, so one formula does not fit all six.
        const std::uint64_t solid = f < 4 ? (around >> (22 + 6 * f)) & 0x3Fu : (around >> (f == 4 ? 48 : 54)) & 0x3Fu;
        // Seen from the far cell, the fuel lies back the way we came: going through face 0 (+x)
        // sets its bit 1 (-x). Its solid faces go to bits 6-11, as in a cell's own word.
        std::uint32_t word = (1u << (f ^ 1u)) | static_cast<std::uint32_t>(solid) << 6;
        // Open sides matter only to an ember whose fuel face is +y, and f ^ 1 gives +y only for f
        // = 3.
        if (f == 3) word |= static_cast<std::uint32_t>((around >> 60) & 0xFu) << 12;
        return {cell + 2 * FACE_DIRS[f], word};
    }
    return {cell, static_cast<std::uint32_t>(around & 0xFFFFu)};
}

// Picks the cell, then a fuel face in it, places the ember against that face, and last clamps it
// away from solid neighbours. The clamps must come last, as wobble, motion and creep can each push
// the ember into a block.
glm::vec3 ember_face_point(const FlameCubeCell& s, std::uint32_t key, float n, float wobble_x, float wobble_z, float lift,
                           glm::vec3 m, float size) {
    if ((s.flags & FLAME_TORCH) != 0) return s.anchor + glm::vec3(m.x + wobble_x, m.y + lift, m.z + wobble_z);
    // A burning cell's embers crawl on the surfaces instead of flying off.
    m.x = std::clamp(m.x, -0.06f, 0.06f);
    m.z = std::clamp(m.z, -0.06f, 0.06f);
    m.y = std::clamp(m.y, 0.0f, 0.18f);
    // With no fuel face to crawl on, the ember keeps to the anchor, but with the clamped motion.
    if ((s.around & 0x3Fu) == 0) return s.anchor + glm::vec3(m.x + wobble_x, m.y + lift, m.z + wobble_z);
    const FuelFace far = pick_fuel_face({s.x, s.y, s.z}, s.around, key);
    const glm::vec3 c(far.cell);
    const std::uint32_t face = nth_set_bit(far.word & 0x3Fu, key);
    const glm::ivec3 d = face < 6 ? FACE_DIRS[face] : glm::ivec3(0);
    // Distance kept between the sprite's centre and a surface: half its size plus a small gap, so
    // it does not cut into the block.
    const float l = 0.5f * size + 0.01f;
    float x = c.x + 0.5f + wobble_x + m.x, y = 0.0f, z = c.z + 0.5f + wobble_z + m.z;
    // Moves the ember away from its face with the square of its age, by at most 0.025 blocks.
    const float sink = 0.025f * n * n;
    if (d.x != 0) {
        x = c.x + 0.5f + static_cast<float>(d.x) * (0.5f - l - sink);
        // For a burning cell lift runs from 0 to 0.15, so lift / 0.15 spreads embers over the
        // height of the face; a larger sprite gets a shorter span.
        y = c.y + l + m.y + std::max(0.8f - size, 0.0f) * lift / 0.15f;
    } else if (d.z != 0) {
        z = c.z + 0.5f + static_cast<float>(d.z) * (0.5f - l - sink);
        y = c.y + l + m.y + std::max(0.8f - size, 0.0f) * lift / 0.15f;
    } else {
        y = c.y + l + (d.y < 0 ? sink : m.y);
    }
    float over = 0.0f;
    if (d.y > 0) {
        // On top of the fuel: creep towards an open side and rise once past its edge.
        const std::uint32_t side = nth_set_bit((far.word >> 12) & 0xFu, key);
        const glm::vec3 sd = side < 4 ? glm::vec3(SIDE_DIRS[side]) : glm::vec3(0.0f);
        x += 0.65f * n * sd.x;
        z += 0.65f * n * sd.z;
        // How far the ember has passed the cell's edge, beyond its own margin l. With size 0.1, l
        // is 0.06, so over stays 0 until the ember is 0.56 from the centre along the open side.
        // Without an open side sd is zero and so is over.
        over = std::max(0.0f, (x - c.x - 0.5f) * sd.x + (z - c.z - 0.5f) * sd.z - 0.5f - l);
        // Held at l below the cell's top until it clears the edge; the upward motion then blends
        // in over the next quarter block instead of jumping.
        y = c.y + 1.0f - l + m.y * std::min(4.0f * over, 1.0f);
    }
    const std::uint32_t w = far.word;
    // Bits 6-11 follow the FACE_DIRS order, and each set bit keeps the ember l away from that
    // face. The +y limit is dropped for an ember already past an open edge, or it could not rise
    // there.
    if ((w & 1u << 6) != 0) x = std::min(x, c.x + 1.0f - l);
    if ((w & 1u << 7) != 0) x = std::max(x, c.x + l);
    if ((w & 1u << 8) != 0 && (over == 0.0f || d.y <= 0)) y = std::min(y, c.y + 1.0f - l);
    if ((w & 1u << 9) != 0) y = std::max(y, c.y + l);
    if ((w & 1u << 10) != 0) z = std::min(z, c.z + 1.0f - l);
    if ((w & 1u << 11) != 0) z = std::max(z, c.z + l);
    return {x, y, z};
}

EmberSource ember_source(const FlameCubeCell& s, const SlotContext& ctx) {
    EmberSource out;
    out.cell = s;
    // Replaced in the copy, so all later draws and the envelope use the shared seed without
    // testing the context again.
    if (ctx.fixed_seed) out.cell.seed = SYNC_SEED;
    // World blocks wrap as chunk origins do; the shift is arithmetic, so -1 lands in cluster -1.
    const auto world = [](std::int32_t o, std::int32_t c) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(o) + static_cast<std::uint32_t>(c)) >> 2;
    };
    // The cluster comes from world blocks, not chunk-local ones, so cells of one 4 x 4 x 4 cluster
    // flicker together.
    out.flicker = flicker_keys({world(ctx.origin.x, s.x), world(ctx.origin.y, s.y), world(ctx.origin.z, s.z)});
    out.enveloped = (s.flags & (FLAME_TORCH | FLAME_MAGMA)) == 0;
    return out;
}

SlotSample ember_slot_light(const FlameCubeCell& s, std::uint32_t j, std::uint32_t count, float t, const SlotContext& ctx) {
    return ember_slot_light(ember_source(s, ctx), j, count, t, ctx);
}

namespace {

// The hashes of the first slot numbers, taken once: every source's slots start from them.
constexpr std::array<std::uint32_t, 64> SLOT_HASHES = [] {
    std::array<std::uint32_t, 64> h{};
    for (std::uint32_t j = 0; j < h.size(); ++j) h[j] = lowbias32(j);
    return h;
}();

// Slots beyond the table take the same hash directly, so the table's size changes speed but not
// results.
std::uint32_t slot_hash(std::uint32_t j) { return j < SLOT_HASHES.size() ? SLOT_HASHES[j] : lowbias32(j); }

// One ember slot; without its colour when only its place is asked for, which skips the flicker
// and the glow ramp.
template <bool COLOUR>
[[gnu::always_inline]] inline SlotSample ember_slot(const EmberSource& src, std::uint32_t j, std::uint32_t count, float t,
                                                    const SlotContext& ctx) {
    // Starts as kind 2, so each early return below means that the slot shows nothing.
    SlotSample out;
    const FlameCubeCell& s = src.cell;
    const bool torch = (s.flags & FLAME_TORCH) != 0;
    const float period = torch ? 0.75f : 0.9f, shortest = torch ? 0.4f : 0.55f;
    const float rate = torch ? 16.0f : ((s.cls & 8) != 0 ? 9.0f : 22.0f);
    const std::uint32_t seed = s.seed;
    // The flicker hangs on the cell and the time only: taken first, it runs beside the slot's
    // chain of hashes instead of after it.
    [[maybe_unused]] const float flicker = COLOUR ? flicker_at(src.flicker, t) : 0.0f;
    const std::uint32_t slot = slot_hash(j);
    const float phase = unit_hash(slot ^ seed ^ 0x33CAD8BAu);
    // Each slot runs through endless cycles shifted by its own phase. Example: period 0.9, phase
    // 0.5 and t = 10 give u = 10.45, cycle 11 and v = 0.55 seconds into it.
    const float u = phase * period + t;
    const float periods = floor_of(u / period);
    const std::uint32_t cycle = saturate_u32(periods);
    const float v = u - period * periods;
    // Mixing in the cycle redraws every property at each restart, while within one cycle the draws
    // stay fixed and the ember moves smoothly. r(k) gives a separate draw for each k.
    const std::uint32_t key = seed ^ slot ^ lowbias32(cycle);
    const auto r = [&](std::uint32_t k) { return unit_hash(key ^ k); };
    const float life = shortest + (period - shortest) * r(1);
    if (v >= life) return out;
    // The envelope at the cycle's start (looked at only for a slot still alive). In step every
    // source wanders alike, so alike cells spawn alike.
    const float a = src.enveloped ? slot_envelope(s, t - v) : 1.0f;
    // Spreads the expected embers of a period over the slots: 0.9 * 22 * 1 over 40 slots is a
    // chance of 0.495 each. With too few slots the chance passes 1 and each of them spawns. The
    // lower bound of 1 on count avoids dividing by zero.
    if (!(r(2) < period * rate * std::min(a, 1.3f) / static_cast<float>(std::max(count, 1u)))) return out;
    const float heat = torch ? 0.45f : 0.7f + 0.15f * static_cast<float>(std::min<std::uint8_t>(s.fuel, 6));
    const glm::vec2 wind = torch ? 0.35f * ctx.wind : ctx.wind;
    const float wobble = torch ? 0.22f : 0.4f, lift_scale = torch ? 0.5f : 1.0f, grow = torch ? 0.1f : 0.28f;
    const float n = v / life;
    // The floor of 0.6 keeps embers of a dying fire rising, though fewer of them spawn.
    const float ah = std::clamp(a, 0.6f, 1.3f) * heat;
    // Integral of a decaying exponential: sideways speed starts at 0.5 times the wind and settles
    // at 1.6 times. The rise below works alike, settling at 2 * ah from its own starting speed.
    const float side = (1.0f - std::exp(-1.5f * v)) / 1.5f;
    const float root_lift = torch ? 0.70710677f : 1.0f;  // the square root of lift_scale, rounded as sqrt rounds it
    const float rise = (root_lift * (1.4f + 0.8f * r(6)) * ah - 2.0f * ah) * (1.0f - std::exp(-0.6f * v)) / 0.6f;
    const glm::vec3 motion(1.6f * wind.x * v + (0.5f * wind.x - 1.6f * wind.x) * side, 2.0f * ah * v + rise,
                           1.6f * wind.y * v + (0.5f * wind.y - 1.6f * wind.y) * side);
    const float wobble_x = (r(3) - 0.5f) * wobble * (1.0f - 0.8f * n);
    const float wobble_z = (r(5) - 0.5f) * wobble * (1.0f - 0.8f * n);
    const float lift = 0.15f * lift_scale * r(4);
    constexpr float FADE = 1.0f - 0.8f;  // just under 0.2, as the shader computes it
    // Grows in over the first 12 % of the life and fades over the last fifth, so the size is 0 at
    // both ends and embers neither pop in nor vanish abruptly.
    const float size = sm(std::clamp(n / 0.12f, 0.0f, 1.0f)) * sm(std::clamp((1.0f - n) / FADE, 0.0f, 1.0f)) * (1.0f - 0.72f * n) *
                       (0.8f + 0.4f * r(7)) * grow * (ctx.mode == 1 ? 1.73f : 1.0f);
    // An enclosed cell's embers move to another far cell every cycle.
    const std::uint32_t face_key = ((s.around >> 16) & 0x3Fu) != 0 ? j + cycle : j;
    out.position = ember_face_point(s, face_key, n, wobble_x, wobble_z, lift, motion, size);
    out.size = size;
    if constexpr (COLOUR) {
        // Cools evenly with age: n = 0.25 gives g = 3. The cap keeps g below the last stop of the
        // ramp.
        float g = 1.0f - n > 0.999f ? 3.996f : 4.0f * std::max(0.0f, 1.0f - n);
        g = std::min(g, 3.999f);
        out.colour = glow(g) * 0.55f * (1.0f + 0.2f * flicker);
    }
    out.kind = 0;
    return out;
}

}  // namespace

// Flattened: the helpers it calls inline into it, which is most of its speed.
[[gnu::flatten]] SlotSample ember_slot_light(const EmberSource& src, std::uint32_t j, std::uint32_t count, float t,
                                             const SlotContext& ctx) {
    return ember_slot<true>(src, j, count, t, ctx);
}

// Shares the template with ember_slot_light, so place and size agree; the flicker left out here
// feeds the colour alone.
[[gnu::flatten]] SlotSample ember_slot_place(const EmberSource& src, std::uint32_t j, std::uint32_t count, float t,
                                             const SlotContext& ctx) {
    return ember_slot<false>(src, j, count, t, ctx);
}

// A short out limits which slots are tried, but the full count still sets each slot's spawn
// chance. Results are packed, so an index in out is not a slot number, and entries past the
// returned count are left untouched.
[[gnu::flatten]] std::uint32_t ember_slot_places(const EmberSource& src, std::uint32_t count, float t, const SlotContext& ctx,
                                                 std::span<glm::vec3> out) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, out.size()));
    std::uint32_t k = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const SlotSample s = ember_slot<false>(src, j, count, t, ctx);
        // A slot just starting its cycle is kind 0 with size 0, so testing the kind alone would
        // let it through.
        if (s.kind != 2 && s.size > 0.0f) out[k++] = s.position;
    }
    return k;
}

// Shape 0 joins two soft ellipses, a small tip around v = 0.75 and a body around v = 0.36, taking
// the stronger of the two; each is full within 0.8 of its radius and gone at 1.25. The sign of a
// sine then switches the brightness between 1 and 0.6 in bands along v.
float fire_sprite_mask(std::uint8_t shape, float u, float v) {
    if (shape == 0) {
        const float x = u - 0.5f;
        const float tip = std::sqrt(((u - 0.5f) / 0.1f) * ((u - 0.5f) / 0.1f) + ((v - 0.75f) / 0.1f) * ((v - 0.75f) / 0.1f));
        const float body = std::sqrt(((v - 0.36f) / 0.22f) * ((v - 0.36f) / 0.22f) + (8.0f * x) * (8.0f * x));
        const float a1 = std::clamp((tip - 0.8f) / 0.45f, 0.0f, 1.0f), a2 = std::clamp((body - 0.8f) / 0.45f, 0.0f, 1.0f);
        const float band = std::signbit(std::sin(90.0f * v)) ? -1.0f : 1.0f;
        return std::max(1.0f - sm(a1), 1.0f - sm(a2)) * (0.8f + 0.2f * band);
    }
    // The grain hashes the exact bits of u and v, so equal coordinates repeat their value, between
    // 0.6 and 1, and the tiniest change in either gives another.
    const std::uint32_t hbits = std::bit_cast<std::uint32_t>(u * 4099.0f) ^ std::rotl(std::bit_cast<std::uint32_t>(v * 7919.0f), 16);
    const std::uint32_t h = (hbits >> 15) ^ (hbits * 0x9E3779B9u);
    const float grain = 0.6f + 0.4f * static_cast<float>((h * 0x85EBCA6Bu) >> 8) * 0x1p-24f;
    const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
    // Full up to a radius of 0.25 and gone at 0.5, where the sprite's edge is.
    if (shape == 1) return (1.0f - sm(std::clamp(4.0f * (d - 0.25f), 0.0f, 1.0f))) * grain;
    const float c = std::cos(7.0f * std::atan2(v - 0.5f, u - 0.5f));
    // The core is full to radius 0.08 and gone at 0.2; the rays start to fade at 0.15, so the two
    // overlap and leave no dark ring.
    const float core = 1.0f - sm(std::clamp((d - 0.08f) / 0.12f, 0.0f, 1.0f));
    const float rays = c * c * c * c * (1.0f - sm(std::clamp((d - 0.15f) / 0.3f, 0.0f, 1.0f)));
    return std::max(core, rays) * grain;
}

namespace {

// One salt for each ignition pop, so that pops sharing a seed draw different delays.
constexpr std::array<std::uint32_t, MAX_IGNITION_POPS> IGNITION_SALTS{0xAF05F18D, 0x745394B2, 0x737D13A8, 0x3E64DDD0,
                                                                     0x707EE118, 0x9ECF07EB, 0x90CE2581, 0xD0F041CB};

// Rounds up, with a little slack so that a product a hair above a whole number does not gain one:
// 3.0004 gives 3, 0.2 gives 1 and 0 gives 0.
std::uint32_t count_of(float v) { return saturate_u32(std::ceil(v - 0.001f)); }

// The added high bit keeps these inputs apart from the low slot numbers that embers hash as they
// are.
std::uint32_t pop_source_key(std::uint32_t h) { return lowbias32(h | 0x20000u); }

}  // namespace

PopSchedule pop_schedule(const FlameCubeCell& source, float p, float t, const SlotContext& context) {
    PopSchedule s;
    s.source = source;
    s.p = p;
    s.t = t;
    s.seed = context.fixed_seed ? SYNC_SEED : source.seed;
    // In step, the envelope's wander follows the one seed too, so alike cells pop alike.
    s.source.seed = s.seed;
    // Returning here leaves sources and ignition at 0, so walk_pops has nothing to visit.
    if (context.mode != 0) return s;
    const float q = context.scale;
    if ((source.flags & FLAME_TORCH) != 0) {
        s.sources = std::min(count_of(q), 1u);
        s.rate = 0.3f;
        s.height = (source.flags & FLAME_MAGMA) != 0 ? 0.0f : 0.45f;
    } else if ((source.flags & FLAME_MAGMA) != 0) {
        s.sources = count_of(q) != 0 ? 1u : 0u;
        s.rate = 0.05f;
        s.height = 0.0f;
    } else {
        // Lower quality gives fewer pop sources: a scale of 0.5 gives 2 and 0 gives none. The rate
        // stays, as pop_cycle_test divides it among the sources present.
        s.sources = std::min(count_of(3.0f * q), 3u);
        s.rate = 0.8f;
        s.height = 0.9f;
    }
    if ((source.flags & FLAME_IGNITING) != 0) s.ignition = std::min(count_of(8.0f * q), 8u);
    // Delays lie between 0 and 0.3 seconds and do not depend on the scale, so a lower quality
    // drops the later numbers without moving the pops that remain.
    for (std::size_t k = 0; k < MAX_IGNITION_POPS; ++k) s.delays[k] = 0.3f * unit_hash(s.seed ^ IGNITION_SALTS[k]);
    for (std::uint32_t h = 0; h < s.sources; ++h) {
        const float phase = POP_PERIOD * unit_hash(pop_source_key(h) ^ s.seed ^ 0x33CAD8BAu);
        const float u = t + phase;
        const float periods = std::floor(u / POP_PERIOD);
        s.cycle[h] = saturate_u32(periods);
        // Start of the cycle that contains t: with t = 10 and a phase of 1, u is 11, the cycle is
        // 4 and it began at 9.
        s.began[h] = t - (u - POP_PERIOD * periods);
    }
    return s;
}

// A pop falls at the start of a cycle. Windows open at p and closed at t can be laid end to end
// without repeating or losing a pop. i must not exceed s.cycle[h], or the unsigned cycle number
// wraps; walk_pops keeps to that.
PopTest pop_cycle_test(const PopSchedule& s, std::uint32_t h, std::uint32_t i) {
    const float tau = s.began[h] - POP_PERIOD * static_cast<float>(i);
    if (tau <= s.p) return PopTest::Done;
    const bool flat = (s.source.flags & (FLAME_TORCH | FLAME_MAGMA)) != 0;
    // The heat is read at the candidate's own time, not at t, so the verdict does not depend on
    // when the window is asked for.
    const float e = flat ? 1.0f : slot_envelope(s.source, tau);
    const std::uint32_t cycle = s.cycle[h] - i;
    const float draw = unit_hash(s.seed ^ lowbias32(cycle) ^ pop_source_key(h) ^ 2u);
    // Chance for one cycle: a burning cell with three sources and e = 1 gets 0.8 * 2.5 / 3, about
    // 0.67.
    return draw < s.rate * POP_PERIOD * e / static_cast<float>(s.sources) ? PopTest::Pop : PopTest::Quiet;
}

BlastCounts blast_slot_counts(std::uint8_t cls) {
    switch (cls) {
        case 1: return {60, 20, 8};
        case 2: return {350, 120, 40};
        case 3: return {700, 240, 80};
        default: return {};
    }
}

glm::vec3 glow(float g) {
    constexpr std::array<glm::vec3, 5> STOPS{{{0.8f, 0.12f, 0.03f}, {2.2f, 0.4f, 0.06f}, {4.2f, 1.6f, 0.25f}, {6.0f, 4.0f, 1.2f},
                                              {7.0f, 6.2f, 4.5f}}};
    g = std::clamp(g, 0.0f, 3.999f);
    const float f = floor_of(g);
    const auto i = static_cast<std::size_t>(f);
    return STOPS[i] + (STOPS[i + 1] - STOPS[i]) * (g - f);
}

// Drag slows the horizontal motion only; the height follows plain gravity, which lets the landing
// time be solved directly.
glm::vec3 ember_arc(glm::vec3 o, glm::vec3 v, bool bounce, float ground, float t) {
    const auto free_flight = [&](float a) {
        const float d = (1.0f - std::exp(-0.4f * a)) / 0.4f;
        return glm::vec3(o.x + v.x * d, o.y + v.y * a - 4.9f * a * a, o.z + v.z * d);
    };
    if (!bounce) return free_flight(t);
    // Downward speed on reaching the ground. From 1.2 above it with v.y = 5, g is about 6.97 and
    // land about 1.22 seconds. The max keeps the root real for a start below ground.
    const float g = std::sqrt(std::max(0.0f, 19.6f * (o.y - ground) + v.y * v.y));
    const float land = (v.y + g) / 9.8f;
    if (t < land) return free_flight(t);
    // Capping tau at the length of the hop leaves the ember resting where it comes down the second
    // time.
    const float tau = std::min(t - land, 2.0f * 0.45f * g / 9.8f);
    const float kept = std::exp(-0.4f * land);
    // kept is the share of horizontal speed left at landing; the hop goes on with 70 % of it.
    const float d0 = (1.0f - kept) / 0.4f, d1 = 0.7f * kept * (1.0f - std::exp(-0.4f * tau)) / 0.4f;
    return {o.x + v.x * d0 + v.x * d1, ground + std::max(0.0f, 0.45f * g * tau - 4.9f * tau * tau), o.z + v.z * d0 + v.z * d1};
}

SlotSample blast_slot_light(const FlameCubeCell& s, std::uint32_t j, std::uint32_t count, float t, glm::vec2 wind) {
    SlotSample out;
    // Must precede the rest: another class has a total of 0, which is divided by below, and would
    // index SPEED out of range.
    if ((s.flags & FLAME_BLAST) == 0 || s.cls < 1 || s.cls > 3) return out;
    const float e = wrapdiff(t, s.start);
    const BlastCounts c = blast_slot_counts(s.cls);
    const std::uint64_t g = c.total(), b = count;
    const std::uint32_t key = s.seed ^ lowbias32(j | 0x50000u);
    const auto r = [&](std::uint32_t k) { return unit_hash(key ^ k); };
    constexpr float TAU = 6.28318530718f;
    const glm::vec3 a = s.anchor;
    // Scales the class's proportions to count, rounding to nearest. For class 1 and count 44,
    // slots 0-29 are sparks, 30-39 smoke and 40-43 debris. The product is taken in 64 bits so it
    // cannot overflow.
    if (j < (b * c.sparks + g / 2) / g) {
        const float life = 0.9f + 0.6f * r(1);
        if (!(e >= 0.0f && e < life)) return out;
        const float phi = 1.3f * r(4), theta = TAU * r(3);
        constexpr float SPEED[3] = {0.5f, 1.0f, 1.26f};
        const float d = (4.0f + 5.0f * r(5)) * SPEED[s.cls - 1];
        const float u = 1.0f - std::exp(-2.0f * e), n = e / life;
        // u approaches 1, so a spark bursts outward and stalls, while the -1.5 * e term makes it
        // sink steadily.
        out.position = a + glm::vec3(0.5f * u * d * std::cos(theta) * std::cos(phi),
                                     0.5f * u * (d * std::sin(phi) + 2.5f) - 1.5f * e + 1.2f,
                                     0.5f * u * d * std::sin(theta) * std::cos(phi));
        out.size = (1.0f - 0.5f * n) * (0.14f + 0.06f * r(6));
        out.colour = glow(std::min(4.0f * std::clamp(1.0f - n, 0.0f, 0.999f), 3.999f)) * 0.55f * 1.2f;
        out.kind = 0;
    } else if (j < (b * (c.sparks + c.smoke) + g / 2) / g) {
        // Each puff waits 0.4 to 1 second after the blast; until then e2 is negative and the slot
        // shows nothing.
        const float e2 = e - (0.4f + 0.6f * r(2));
        const float life = 3.0f + 2.5f * r(1);
        if (!(e2 >= 0.0f && e2 < life)) return out;
        // The square root spreads puffs evenly over a disc of radius 1.8; without it they would
        // crowd the centre.
        const float rho = 1.8f * std::sqrt(r(3)), theta = TAU * r(4), n = e2 / life;
        // Smoke starts at rest and gathers speed towards three times the wind.
        const float drift = 3.0f * e2 - 3.0f * (1.0f - std::exp(-0.6f * e2)) / 0.6f;
        out.position = {a.x + rho * std::cos(theta) + wind.x * drift,
                        a.y + 1.0f + 3.0f * r(5) + 0.7f * e2 + 2.0f * (0.2f + 0.5f * r(6)) * (1.0f - std::exp(-0.5f * e2)),
                        a.z + rho * std::sin(theta) + wind.y * drift};
        out.size = (n > 0.75f ? 4.0f * (1.0f - n) : 1.0f) * (0.2f + 0.1f * r(7)) * (1.0f + 0.8f * n);
        const float q = 0.15f + 0.06f * r(8);
        out.colour = {q, 0.97f * q, 0.94f * q};
        out.kind = 1;
    } else {
        const float life = 1.5f + r(1);
        if (!(e >= 0.0f && e < life)) return out;
        const float theta = TAU * r(3), speed = 2.0f + 4.0f * r(4);
        const glm::vec3 v(speed * std::cos(theta), 3.0f + 4.0f * r(5), speed * std::sin(theta));
        // Thrown from 1.2 above the anchor and bouncing at the anchor's own height, not on the
        // terrain around it.
        out.position = ember_arc(a + glm::vec3(0.0f, 1.2f, 0.0f), v, true, a.y, e);
        out.size = 0.05f;
        const float f = 1.0f - e / life;
        // Green and blue fall with higher powers of f than red, so debris turns from yellow-white
        // to dull red as it cools.
        out.colour = 1.6f * glm::vec3(1.2f + 3.8f * f, 0.2f + 2.2f * f * f, 0.03f + 0.6f * f * f * f);
        out.kind = 0;
    }
    return out;
}

}  // namespace client::fire
