/*
 * Turns local weather into storms, and storms into rain, packed records, lightning and fires. A
 * storm's age in seconds drives its course: storm_life maps age to a phase and an envelope,
 * storm_radius maps it to a size, and the packer and the rain raster build on them. Random draws
 * are hashed from the seed and the caller's keys instead of coming from a running generator, so
 * the order of calls does not change them. The one state carried between calls is the id counter,
 * which the caller owns and next_storm_id advances.
 */
#include "weather/storms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/bytes.hpp"
#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace weather {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Each lane constant selects a separate draw from one strike's hash, so gap, kind, distance and
// angle do not share a value. LIGN is mixed into the ignition hash instead.
constexpr std::uint64_t LGAP = 0x4C474150;
constexpr std::uint64_t LKIN = 0x4C4B494E;
constexpr std::uint64_t LRAD = 0x4C524144;
constexpr std::uint64_t LANG = 0x4C414E47;
constexpr std::uint64_t LIGN = 0x4C49474E;

std::int32_t round_i32(double v) { return base::saturating_cast<std::int32_t>(std::round(v)); }

// Keeps the top 53 bits and scales them by 2^-53, which a double holds exactly. The result is at
// least 0 and below 1, so log(1 - u) in storm_strikes stays finite.
double unit53(std::uint64_t h, std::uint64_t lane) {
    return static_cast<double>(whash_draw(h, lane) >> 11) * 1.1102230246251565e-16;
}

}  // namespace

float smoothstep_unit(float e) { return (3.0f - 2.0f * e) * e * e; }

// Growth and decay last 600 s each, with hold seconds of full strength between them. With hold
// 900, age 1800 is past 1500 and short of 2100, so the storm is decaying with envelope 1 - 300 /
// 600 = 0.5. A NaN age fails every comparison and ends as Dead.
StormLife storm_life(float age, float hold) {
    if (age < 600.0f) return {StormPhase::Growing, age / 600.0f};
    if (age < 600.0f + hold) return {StormPhase::Mature, 1.0f};
    if (age < hold + 1200.0f) return {StormPhase::Decaying, 1.0f - (age - 600.0f - hold) / 600.0f};
    return {StormPhase::Dead, 0.0f};
}

// The disc starts at 30% of its full radius and reaches it at 600 s: strength 1 grows from 450 to
// 1500. It does not shrink during decay; only the envelope or the rain factor falls.
float storm_radius(float strength, float age) {
    return (1.0f + strength) * 750.0f * (0.3f + 0.7f * std::min(age / 600.0f, 1.0f));
}

float storm_top(float strength, bool thunder) {
    return thunder ? 600.0f + 2000.0f * (strength - 0.6f) : 260.0f + 140.0f * strength;
}

// The writes add up to 4 + 4 + 2 + 6 * 1 = 16 bytes, exactly the array's size. Their order is the
// record's layout, so any change must be mirrored in decode_packed_storm.
std::array<std::uint8_t, PACKED_STORM_BYTES> encode_packed_storm(const PackedStorm& s) {
    base::ByteWriter w;
    w.i32(s.x);
    w.i32(s.z);
    w.u16(s.id);
    w.i8(s.vx);
    w.i8(s.vz);
    w.u8(s.radius);
    w.u8(s.top);
    w.u8(s.phase);
    w.u8(s.strength);
    std::array<std::uint8_t, PACKED_STORM_BYTES> out{};
    std::copy(w.data().begin(), w.data().end(), out.begin());
    return out;
}

PackedStorm decode_packed_storm(std::span<const std::uint8_t, PACKED_STORM_BYTES> b) {
    base::ByteReader r(b);
    PackedStorm s;
    // Sixteen bytes always hold the record: no read here can run short.
    s.x = r.i32().value_or(0);
    s.z = r.i32().value_or(0);
    s.id = r.u16().value_or(0);
    s.vx = r.i8().value_or(0);
    s.vz = r.i8().value_or(0);
    s.radius = r.u8().value_or(0);
    s.top = r.u8().value_or(0);
    s.phase = r.u8().value_or(0);
    s.strength = r.u8().value_or(0);
    return s;
}

std::optional<Storm> try_spawn_storm(std::uint32_t seed, std::int32_t cx, std::int32_t cz, std::uint32_t k,
                                     const SpawnInputs& in, const Sun& sun, float drift_u, float drift_v) {
    // The daily swing peaks at day fraction 0.625 with 5 degrees under a clear sky; full cover
    // leaves 30% of it.
    const float heated =
        in.surface_temp + 5.0f * (1.0f - 0.7f * in.cover) *
                              static_cast<float>(std::cos(TWO_PI * static_cast<double>(sun.day_fraction - 0.625f)));
    // Either warm ground or cool_excess can make the air unstable: 10 degrees gives 0 and 25 gives
    // 1, while a cool_excess of 2 gives 1 alone.
    const float instability = std::clamp(std::max((heated - 10.0f) / 15.0f, in.cool_excess / 2.0f), 0.0f, 1.0f);
    const float potential = (1.0f - in.cover) * std::max(sun.elevation_sine, 0.0f) * in.humidity * instability;
    // Written as a negated test so that a NaN potential is turned away too.
    if (!(potential > 0.15f)) return std::nullopt;
    const std::uint64_t h = whash_s(whash_s(std::uint64_t{seed} ^ k) ^ whash_halves(cz, cx));
    // The chance grows with the excess over 0.15: a potential of 0.65 gives 0.0005 for this cell
    // and k. The other draws reuse h with different lanes, so they are not biased by having passed
    // this test.
    if (!(whash_unit(h, 0x20) < 0.001f * (potential - 0.15f))) return std::nullopt;
    Storm s;
    s.x = (static_cast<double>(cx) + static_cast<double>(whash_unit(h, 0x23))) * 1000.0;
    s.z = (static_cast<double>(cz) + static_cast<double>(whash_unit(h, 0x24))) * 1000.0;
    s.vx = drift_u;
    s.vz = drift_v;
    s.age = 0.0f;
    s.hold = 600.0f + 600.0f * whash_unit(h, 0x22);
    // The first factor reaches 1 at potential 0.2625, and the draw then scales it from one half
    // upwards. At potential 0.195 it is 0.4, too weak for thunder whatever the draw. The id and
    // phase stay 0 here.
    s.strength = std::min((potential - 0.15f) / 0.1125f, 1.0f) * (0.5f + 0.5f * whash_unit(h, 0x21));
    s.thunder = (s.strength >= 0.6f && in.humidity >= 0.6f && heated >= 18.0f) ? 1 : 0;
    return s;
}

std::array<float, TILE_CELLS> storm_rain_raster(std::span<const Storm> storms, TileKey tile) {
    // One plane for each moment 0, 15 and 30 s into the step. Overlapping storms take the maximum
    // within a plane, and only then are the planes averaged, so storms do not add up but their
    // movement is smeared.
    std::array<std::array<float, TILE_CELLS>, 3> planes{};
    const double ox = 16000.0 * tile.tx;
    const double oz = 16000.0 * tile.tz;
    constexpr std::array<float, 3> SUB = {0.0f, 15.0f, 30.0f};
    for (const Storm& s : storms) {
        for (std::size_t p = 0; p < 3; ++p) {
            const float o = SUB[p];
            const float a = s.age + o;
            float g = 0.0f;
            // With hold 600 and age 1790, the first moment still rains at half rate, while 1805
            // and 1820 are past the end and add nothing.
            if (a < 600.0f || a < s.hold + 600.0f) g = 1.0f;
            else if (a < s.hold + 1200.0f) g = 0.5f;
            else continue;
            const double cxm = s.x + static_cast<double>(s.vx * o);
            const double czm = s.z + static_cast<double>(s.vz * o);
            const float radius = storm_radius(s.strength, a);
            auto& plane = planes[p];
            // The edge formula below divides by the radius, so only a positive, finite one may go
            // on.
            if (!(radius > 0.0f) || !std::isfinite(radius)) {
                for (float& v : plane)
                    if (std::isnan(v)) v = 0.0f;
                continue;
            }
            const double r = radius;
            // The bounds pick the cells whose centres lie within the radius. For a centre 5200 m
            // into the tile and radius 1000, lo is ceil(3.7) = 4 and hi is floor(5.7) = 5. The
            // limits 16 and -1 lie outside the tile on purpose: a disc that misses it gives an
            // empty loop.
            const auto lo = [&](double c, double origin) {
                return std::clamp(std::ceil((c - origin - r) / 1000.0 - 0.5), 0.0, 16.0);
            };
            const auto hi = [&](double c, double origin) {
                return std::clamp(std::floor((c - origin + r) / 1000.0 - 0.5), -1.0, 15.0);
            };
            const double x0 = lo(cxm, ox), x1 = hi(cxm, ox), z0 = lo(czm, oz), z1 = hi(czm, oz);
            const float peak = 6.0f + 34.0f * s.strength;
            for (double lz = z0; lz <= z1; lz += 1.0) {
                for (double lx = x0; lx <= x1; lx += 1.0) {
                    const double dx = ox + lx * 1000.0 + 500.0 - cxm;
                    const double dz = oz + lz * 1000.0 + 500.0 - czm;
                    const float d = static_cast<float>(std::sqrt(dx * dx + dz * dz));
                    // Rain is full out to three quarters of the radius and fades over the last
                    // quarter. At radius 1000 and distance 875, e is 125 / 250 = 0.5.
                    const float e = std::clamp((radius - d) / (0.25f * radius), 0.0f, 1.0f);
                    const std::size_t n = static_cast<std::size_t>(lz) * 16 + static_cast<std::size_t>(lx);
                    plane[n] = std::max(plane[n], smoothstep_unit(e) * g * peak);
                }
            }
        }
    }
    std::array<float, TILE_CELLS> out{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n) out[n] = (planes[0][n] + planes[1][n] + planes[2][n]) / 3.0f;
    return out;
}

std::vector<PackedStorm> pack_storms(std::span<const Storm> storms) {
    std::vector<PackedStorm> out;
    for (const Storm& s : storms) {
        const StormLife life = storm_life(s.age, s.hold);
        if (life.phase == StormPhase::Dead) continue;
        PackedStorm p;
        p.x = round_i32(s.x);
        p.z = round_i32(s.z);
        p.id = s.id;
        // Speeds travel in quarter units, so anything beyond 31.75 either way is clamped.
        p.vx = static_cast<std::int8_t>(round_clamp(4.0f * s.vx, -127, 127));
        p.vz = static_cast<std::int8_t>(round_clamp(4.0f * s.vz, -127, 127));
        p.radius = static_cast<std::uint8_t>(round_clamp(storm_radius(s.strength, s.age) / 16.0f, 0, 255));
        const float top = storm_top(s.strength, s.thunder != 0);
        // The top rises from 225 to its full height with the envelope and is stored in steps of 8
        // above 200. A mature top of 1400 gives 1200 / 8 = 150.
        p.top = static_cast<std::uint8_t>(round_clamp((225.0f + (top - 225.0f) * life.envelope - 200.0f) / 8.0f, 0, 255));
        // The phase comes from the age, not from s.phase. It fills the low two bits and thunder
        // the third, so a mature thunderstorm packs as 5.
        p.phase = static_cast<std::uint8_t>(static_cast<std::uint8_t>(life.phase) + 4 * s.thunder);
        p.strength = static_cast<std::uint8_t>(round_clamp(255.0f * s.strength, 0, 255));
        out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const PackedStorm& a, const PackedStorm& b) { return a.id < b.id; });
    return out;
}

std::uint16_t next_storm_id(std::uint16_t& counter, std::span<const Storm> storms,
                            std::span<const std::uint16_t> taken) {
    // Wider than an id, so the search can run past 65535 and the casts wrap it. If the counter is
    // 65535 and that id is used, the search goes on to 0, and the counter is left at 1.
    std::uint32_t value = counter;
    // 65536 ids and at most 300 storms: a free id is always within reach.
    for (std::uint32_t tries = 0; tries < 65536; ++tries, ++value) {
        const auto id = static_cast<std::uint16_t>(value);
        const bool used = std::find(taken.begin(), taken.end(), id) != taken.end() ||
                          std::any_of(storms.begin(), storms.end(), [id](const Storm& s) { return s.id == id; });
        if (!used) break;
    }
    counter = static_cast<std::uint16_t>(value + 1);
    return static_cast<std::uint16_t>(value);
}

void storm_strikes(std::uint32_t seed, const Storm& storm, std::uint32_t k, float radius,
                   std::vector<StrikePoint>& out) {
    if (storm.thunder != 1 || storm.phase != static_cast<std::uint8_t>(StormPhase::Mature)) return;
    const double rate = (1.5 * static_cast<double>(storm.strength) + 0.5) / 60.0;
    const std::uint64_t b = whash_s(std::uint64_t{seed} ^ k);
    double t = 0.0;
    for (std::uint64_t i = 0; i < STRIKES_PER_STORM_MAX; ++i) {
        const std::uint64_t h = whash_s(b ^ (std::uint64_t{storm.id} + (i << 32)));
        // Exponential gaps give strikes at a steady average rate: strength 1 means 2 a minute. The
        // loop ends at the first strike beyond the step or at the cap.
        t -= std::log(1.0 - unit53(h, LGAP)) / rate;
        if (!(t < STEP_S)) break;
        double distance = 0.0;
        double angle = 0.0;
        const double r = radius;
        // Most strikes fall inside the disc, where the square root spreads them evenly over its
        // area. The rest land between 1 and sqrt(2.56) = 1.6 radii out, within 90 degrees of the
        // direction of travel.
        if (unit53(h, LKIN) < 0.85) {
            distance = std::sqrt(unit53(h, LRAD)) * r;
            angle = TWO_PI * unit53(h, LANG);
        } else {
            distance = std::sqrt(1.0 + 1.56 * unit53(h, LRAD)) * r;
            angle = std::atan2(static_cast<double>(storm.vz), static_cast<double>(storm.vx)) +
                    (unit53(h, LANG) - 0.5) * std::numbers::pi;
        }
        StrikePoint p;
        p.x = storm.x + t * static_cast<double>(storm.vx) + distance * std::cos(angle);
        p.z = storm.z + t * static_cast<double>(storm.vz) + distance * std::sin(angle);
        p.tick_offset = base::saturating_cast<std::uint32_t>(t * 64.0);
        out.push_back(p);
    }
}

std::optional<Ignition> strike_ignition(std::uint32_t seed, std::uint64_t key, std::int32_t x, std::int32_t y,
                                        std::int32_t z, std::uint16_t block, float wetness) {
    namespace b = voxel_core::blocks;
    std::uint8_t kind = 0;
    if (block == b::PLANKS || block == b::LOG || block == b::LEAVES || block == b::TNT || block == b::LEAVES_DRY ||
        block == b::BIRCH_LOG) {
        kind = 0;
    } else if (block == b::GRASS || block == b::GRASS_DRY) {
        kind = 1;
    } else {
        return std::nullopt;
    }
    const std::uint64_t h = whash_s(whash_s(std::uint64_t{seed} ^ key) ^ whash_halves(y, x));
    // The unsigned cast stops a negative z from filling the upper half, which belongs to the lane.
    const std::uint64_t lane_word = std::uint64_t{static_cast<std::uint32_t>(z)} | (LIGN << 32);
    const float u = unit24(whash_s(h ^ lane_word));
    // A dry block catches in 10% of cases, wetness 0.5 halves that, and full wetness rules it out.
    if (!(u < 0.1f * (1.0f - std::clamp(wetness, 0.0f, 1.0f)))) return std::nullopt;
    // The fire goes in the cell above the struck block; at the highest y it stays put, as adding 1
    // would overflow.
    const std::int32_t above = y == std::numeric_limits<std::int32_t>::max() ? y : y + 1;
    return Ignition{kind, x, above, z};
}

}  // namespace weather
