#include "client/fire/slots.hpp"

#include <algorithm>

#include "base/hash.hpp"
#include "client/fire/fire_state.hpp"

namespace client::fire {

using base::lowbias32;

float unit_hash(std::uint32_t x) { return static_cast<float>(lowbias32(x) >> 8) * 0x1p-24f; }

std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

float slot_envelope(const FlameCubeCell& source, float t) {
    BurningCell c;
    c.seed = source.seed;
    c.start = source.start;
    c.burnout = source.burnout;
    c.flags = source.flags & CELL_STEADY;
    return cell_heat(c, t);
}

namespace {

constexpr std::array<std::uint32_t, MAX_IGNITION_POPS> IGNITION_SALTS{0xAF05F18D, 0x745394B2, 0x737D13A8, 0x3E64DDD0,
                                                                     0x707EE118, 0x9ECF07EB, 0x90CE2581, 0xD0F041CB};

std::uint32_t count_of(float v) { return saturate_u32(std::ceil(v - 0.001f)); }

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
        s.sources = std::min(count_of(3.0f * q), 3u);
        s.rate = 0.8f;
        s.height = 0.9f;
    }
    if ((source.flags & FLAME_IGNITING) != 0) s.ignition = std::min(count_of(8.0f * q), 8u);
    for (std::size_t k = 0; k < MAX_IGNITION_POPS; ++k) s.delays[k] = 0.3f * unit_hash(s.seed ^ IGNITION_SALTS[k]);
    for (std::uint32_t h = 0; h < s.sources; ++h) {
        const float phase = POP_PERIOD * unit_hash(pop_source_key(h) ^ s.seed ^ 0x33CAD8BAu);
        const float u = t + phase;
        const float periods = std::floor(u / POP_PERIOD);
        s.cycle[h] = saturate_u32(periods);
        s.began[h] = t - (u - POP_PERIOD * periods);
    }
    return s;
}

PopTest pop_cycle_test(const PopSchedule& s, std::uint32_t h, std::uint32_t i) {
    const float tau = s.began[h] - POP_PERIOD * static_cast<float>(i);
    if (tau <= s.p) return PopTest::Done;
    const bool flat = (s.source.flags & (FLAME_TORCH | FLAME_MAGMA)) != 0;
    const float e = flat ? 1.0f : slot_envelope(s.source, tau);
    const std::uint32_t cycle = s.cycle[h] - i;
    const float draw = unit_hash(s.seed ^ lowbias32(cycle) ^ pop_source_key(h) ^ 2u);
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
    const float f = std::floor(g);
    const auto i = static_cast<std::size_t>(f);
    return STOPS[i] + (STOPS[i + 1] - STOPS[i]) * (g - f);
}

glm::vec3 ember_arc(glm::vec3 o, glm::vec3 v, bool bounce, float ground, float t) {
    const auto free_flight = [&](float a) {
        const float d = (1.0f - std::exp(-0.4f * a)) / 0.4f;
        return glm::vec3(o.x + v.x * d, o.y + v.y * a - 4.9f * a * a, o.z + v.z * d);
    };
    if (!bounce) return free_flight(t);
    const float g = std::sqrt(std::max(0.0f, 19.6f * (o.y - ground) + v.y * v.y));
    const float land = (v.y + g) / 9.8f;
    if (t < land) return free_flight(t);
    const float tau = std::min(t - land, 2.0f * 0.45f * g / 9.8f);
    const float kept = std::exp(-0.4f * land);
    const float d0 = (1.0f - kept) / 0.4f, d1 = 0.7f * kept * (1.0f - std::exp(-0.4f * tau)) / 0.4f;
    return {o.x + v.x * d0 + v.x * d1, ground + std::max(0.0f, 0.45f * g * tau - 4.9f * tau * tau), o.z + v.z * d0 + v.z * d1};
}

SlotSample blast_slot_light(const FlameCubeCell& s, std::uint32_t j, std::uint32_t count, float t, glm::vec2 wind) {
    SlotSample out;
    if ((s.flags & FLAME_BLAST) == 0 || s.cls < 1 || s.cls > 3) return out;
    const float e = wrapdiff(t, s.start);
    const BlastCounts c = blast_slot_counts(s.cls);
    const std::uint64_t g = c.total(), b = count;
    const std::uint32_t key = s.seed ^ lowbias32(j | 0x50000u);
    const auto r = [&](std::uint32_t k) { return unit_hash(key ^ k); };
    constexpr float TAU = 6.28318530718f;
    const glm::vec3 a = s.anchor;
    if (j < (b * c.sparks + g / 2) / g) {
        const float life = 0.9f + 0.6f * r(1);
        if (!(e >= 0.0f && e < life)) return out;
        const float phi = 1.3f * r(4), theta = TAU * r(3);
        constexpr float SPEED[3] = {0.5f, 1.0f, 1.26f};
        const float d = (4.0f + 5.0f * r(5)) * SPEED[s.cls - 1];
        const float u = 1.0f - std::exp(-2.0f * e), n = e / life;
        out.position = a + glm::vec3(0.5f * u * d * std::cos(theta) * std::cos(phi),
                                     0.5f * u * (d * std::sin(phi) + 2.5f) - 1.5f * e + 1.2f,
                                     0.5f * u * d * std::sin(theta) * std::cos(phi));
        out.size = (1.0f - 0.5f * n) * (0.14f + 0.06f * r(6));
        out.colour = glow(std::min(4.0f * std::clamp(1.0f - n, 0.0f, 0.999f), 3.999f)) * 0.55f * 1.2f;
        out.kind = 0;
    } else if (j < (b * (c.sparks + c.smoke) + g / 2) / g) {
        const float e2 = e - (0.4f + 0.6f * r(2));
        const float life = 3.0f + 2.5f * r(1);
        if (!(e2 >= 0.0f && e2 < life)) return out;
        const float rho = 1.8f * std::sqrt(r(3)), theta = TAU * r(4), n = e2 / life;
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
        out.position = ember_arc(a + glm::vec3(0.0f, 1.2f, 0.0f), v, true, a.y, e);
        out.size = 0.05f;
        const float f = 1.0f - e / life;
        out.colour = 1.6f * glm::vec3(1.2f + 3.8f * f, 0.2f + 2.2f * f * f, 0.03f + 0.6f * f * f * f);
        out.kind = 0;
    }
    return out;
}

}  // namespace client::fire
