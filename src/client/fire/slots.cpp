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

}  // namespace client::fire
