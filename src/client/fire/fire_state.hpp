#pragma once
// The fire state every fire feature shares: the fire clock and its wrapped
// difference, the hash behind every fire seed and flicker, the heat of a
// burning cell, the quality record, the test switches, the counters and the
// table of burning cells per chunk that the flame scans write.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/visuals/fire_quality.hpp"
#include "voxel_core/chunk.hpp"

namespace client::visuals {
struct LightClock;
}

namespace client::fire {

using ChunkPos = voxel_core::ChunkPos;

inline constexpr float FIRE_CLOCK_WRAP = 3600.0f;

// The fire clock in [0, 3600): the frame clock's elapsed seconds wrapped at an hour when the
// light clock runs, its pinned time reduced when it is frozen, 0 without a light clock.
float fire_clock(const visuals::LightClock* clock, double elapsed_secs);
// Euclidean remainder into [0, 3600) of a value outside it.
float wrap_fire_outside(float t);
// Euclidean remainder into [0, 3600). Inline: the heat of every burning cell wraps its clock
// twice, and a value already in range (the common case) is its own remainder, exactly.
inline float wrap_fire(float t) { return t >= 0.0f && t < FIRE_CLOCK_WRAP ? t : wrap_fire_outside(t); }
// The time from b to a on the fire clock, in [-1800, 1800); negative while b is still ahead.
inline float wrapdiff(float a, float b) { return wrap_fire(a - b + 1800.0f) - 1800.0f; }

// A value in [-1, 1) from a hash input. Inline, with the noise and the heat below: the particle
// slot evaluators call them several times a slot.
inline float signed_hash(std::uint32_t h) { return static_cast<float>(base::lowbias32(h) >> 8) * 0x1p-23f - 1.0f; }

// Smooth value noise along u with integer knots (a knot below 0 counts as 0): the knot before u
// and the blend towards the next, the same for every seed, so taken once for many seeds.
struct NoiseAt {
    std::uint32_t knot = 0;
    float blend = 0.0f;
    explicit NoiseAt(float u) {
        // Below 2^23 a float's floor is its truncation, exactly: the common case skips the library floor.
        const bool plain = u >= 0.0f && u < 8388608.0f;
        const float fl = plain ? static_cast<float>(static_cast<std::uint32_t>(u)) : std::floor(u);
        knot = plain ? static_cast<std::uint32_t>(u) : base::saturating_cast<std::uint32_t>(fl);
        const float f = u - fl;
        blend = f * f * (3.0f - 2.0f * f);
    }
    // The noise seeded by k.
    float operator()(std::uint32_t k) const {
        const float a = signed_hash(k ^ knot);
        const float b = signed_hash(k ^ (knot + 1u));
        return a + (b - a) * blend;
    }
};

inline float vnoise(std::uint32_t k, float u) { return NoiseAt(u)(k); }

using visuals::FireQuality;

enum class FireAt : std::uint8_t { Night = 0, Noon = 1 };
enum class FireFuel : std::uint8_t { Leaves = 0, Wood = 1, Mixed = 2 };

// Resource: the fire test switches of automated runs; every override absent by default.
struct FireDebug {
    std::optional<float> wind;
    std::optional<std::uint32_t> cells;
    std::optional<std::uint8_t> beyond;
    bool sync = false;
    std::optional<FireAt> at;
    std::optional<FireFuel> fuel;
};

// Resource: the fire counters, in the order the frame-time report lists them.
struct FireStats {
    std::uint32_t cells = 0;
    std::uint32_t cubes = 0;
    std::uint32_t burst_cubes = 0;
    std::uint32_t bursts = 0;
    std::uint32_t clusters = 0;
    std::uint32_t impostors = 0;
    std::uint32_t beyond = 0;
    std::uint32_t haze = 0;
    std::uint32_t flash = 0;
    std::uint32_t mesh_kb = 0;
    std::uint32_t burnt_kb = 0;
};

// One burning or magma cell as a flame scan finds it (24 bytes).
struct FlameCell {
    std::uint64_t around = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::uint8_t fuel = 0;
    std::uint8_t leafy = 0;
    std::uint8_t drop = 0;
};
static_assert(sizeof(FlameCell) == 24);

inline constexpr std::uint8_t CELL_STEADY = 1, CELL_IGNITING = 2;

struct BurningCell {
    std::uint64_t around = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::uint32_t seed = 0;
    float start = 0.0f;
    float burnout = 0.0f;  // +inf while the cell has fuel
    std::uint8_t fuel = 0;
    std::uint8_t drop = 0;
    std::uint8_t leafy = 0;
    std::uint8_t flags = 0;
};

// The seed of a burning cell at a world block position.
std::uint32_t cell_seed(std::int32_t wx, std::int32_t wy, std::int32_t wz);
// A fire-clock time with its flicker noise's knot, for the heat of many cells at that time.
struct HeatAt {
    float t = 0.0f;
    NoiseAt flicker;
    explicit HeatAt(float at) : t(at), flicker(0.1f * at) {}
};

// The heat of one burning cell at fire-clock time t: a flare, a settle, a flicker, the burn-out fade.
inline float cell_heat(const BurningCell& cell, const HeatAt& at) {
    const float t = at.t;
    const float flicker = 1.0f + 0.1f * at.flicker(cell.seed ^ 0x57414e44U);
    float base = flicker;
    if ((cell.flags & CELL_STEADY) == 0) {
        const float a = wrapdiff(t, cell.start);
        if (a < 0.0f) return 0.0f;
        if (a < 1.25f) {
            base = 0.4f + 0.88f * a;
        } else if (a < 3.75f) {
            base = 1.5f - 0.16f * (a - 1.25f);
        }
    }
    float m = 1.0f;
    if (std::isfinite(cell.burnout)) m = std::max(1.0f - 0.41f * std::max(wrapdiff(t, cell.burnout), 0.0f), 0.18f);
    return base * m;
}

inline float cell_heat(const BurningCell& cell, float t) { return cell_heat(cell, HeatAt(t)); }

// Resource: the burning cells of every chunk that has any, each list sorted by local (y, z, x).
struct BurningCells {
    std::vector<ChunkPos> changed;  // each at most once, in order of first change
    std::unordered_map<ChunkPos, std::vector<BurningCell>, voxel_core::ChunkPosHash> chunks;
    std::uint64_t total = 0;

    // Replaces a chunk's list by a scan (sorted by y, z, x), keeping what is known of the
    // cells that were burning already.
    void replace_chunk_cells(ChunkPos chunk, std::span<const FlameCell> scanned, float t);
    // Cells that started exactly at t become steady (a frozen clock shows new fire settled).
    void settle_cells_at(ChunkPos chunk, float t);
    void forget_chunk(ChunkPos chunk);
    // The cell at a local position, by binary search; none when it does not burn.
    const BurningCell* find(ChunkPos chunk, std::int32_t x, std::int32_t y, std::int32_t z) const;

private:
    void note_changed(ChunkPos chunk);
};

}  // namespace client::fire
