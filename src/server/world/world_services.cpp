/*
 * Holds helpers that share no state and work only on their arguments. They find the chunks a
 * generated lake fills, keep lake column values and sorted lake records up to date, run one chunk
 * generation, and turn the time of day into sun angles. The lake scan leaves the level computation
 * to a callback, and the setters change the caller's containers in place.
 */
#include "server/world/world_services.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <tuple>

#include "base/hash.hpp"
#include "voxel_core/chunk.hpp"

namespace server::world {

namespace {

// Chunk coordinate of a block coordinate given as a wide value.
std::int32_t chunk_of(std::int64_t block) { return static_cast<std::int32_t>(voxel_core::chunk_coord_of(block)); }

}  // namespace

// Asks the callback about every chunk in the lake's bounding box and keeps those with a nonzero
// level, so corners of the box outside the lake drop out. The elapsed time includes the callback's
// work.
LakeChunks lake_chunks(const GeneratedLake& lake, const LakeColumnLevels& levels) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t r = lake.radius;
    // Widened before the radius is applied, so a centre near the 32-bit limit does not overflow.
    const std::int32_t x0 = chunk_of(std::int64_t{lake.centre_x} - r);
    const std::int32_t x1 = chunk_of(std::int64_t{lake.centre_x} + r);
    const std::int32_t z0 = chunk_of(std::int64_t{lake.centre_z} - r);
    const std::int32_t z1 = chunk_of(std::int64_t{lake.centre_z} + r);
    const auto floor16 = static_cast<std::int16_t>(lake.top - lake.depth);
    // Starts one block below the floor: with top 62 and depth 5 the floor is 57 and the scan
    // begins in the chunk holding block 56.
    const std::int32_t y0 = chunk_of(std::int64_t{floor16} - 1);
    const std::int32_t y1 = chunk_of(lake.top);
    LakeChunks out;
    // The 64-bit counter can step past x1 even if that is the largest 32-bit value.
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t z = z0; z <= z1; ++z) {
            for (std::int32_t y = y0; y <= y1; ++y) {
                const voxel_core::ChunkPos pos{static_cast<std::int32_t>(x), y, static_cast<std::int32_t>(z)};
                std::vector<std::uint64_t> column_levels = levels(pos);
                if (std::ranges::any_of(column_levels, [](std::uint64_t v) { return v != 0; })) {
                    out.chunks.push_back({pos, std::move(column_levels)});
                }
            }
        }
    }
    out.elapsed_us = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start).count();
    return out;
}

std::size_t BlockColumnHash::operator()(const std::pair<std::int32_t, std::int32_t>& c) const noexcept {
    // Packs z into the high half and x into the low half. Going through the unsigned 32-bit type
    // stops sign extension: x = -1 with z = 0 gives 0x00000000FFFFFFFF, where a direct widening
    // would set the high bits too and lose z.
    const std::uint64_t k =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.second)) << 32) | static_cast<std::uint32_t>(c.first);
    return static_cast<std::size_t>(base::splitmix64_mix(k));
}

void set_column_value(LakeColumns& state, std::vector<ColumnValue>& log, std::int32_t x, std::int32_t z,
                      std::int16_t value) {
    state.values.insert_or_assign({x, z}, value);
    // Walks the entries of all cached chunks, so the cost grows with the whole cache. Existing
    // entries are updated but none are added.
    for (auto& [pos, entries] : state.chunk_columns) {
        for (ColumnValue& e : entries) {
            if (e.x == x && e.z == z) {
                e.value = value;
            }
        }
    }
    // Logged on each call, even when the value is unchanged.
    log.push_back({x, z, value});
}

void set_lake_record_level(std::span<ChunkLakeRecord> records, std::int32_t x, std::int32_t z, std::uint16_t y,
                           std::uint8_t level) {
    auto key = [](const ChunkLakeRecord& r) { return std::tuple(r.x, r.z, r.y); };
    const auto wanted = std::tuple(x, z, y);
    // The binary search relies on the records being sorted by the same (x, z, y) key. It returns
    // the first record not below the wanted key, which may be a different one, hence the equality
    // test.
    auto it = std::ranges::lower_bound(records, wanted, {}, key);
    if (it != records.end() && key(*it) == wanted) {
        it->level = level;
    }
}

voxel_core::worldgen::GeneratedChunk chunk_task_body(ChunkTask task) {
    // Moved into a local because a by-value parameter may live until the caller's full expression
    // ends, while a local is released on return.
    const voxel_core::worldgen::SharedPlanCell tables = std::move(task.tables);
    return voxel_core::worldgen::generate_chunk_with_water(task.seed, task.kind, task.pos, task.want_heights, tables);
}

SunAngles sun_angles(float day_fraction) {
    constexpr float TILT = 0.70710677f;
    constexpr float DEGREES = 57.29578f;
    // Puts noon at angle 0. Fraction 0.5 gives s = 0 and c = 1, so elevation is asin(0.7071),
    // about 45 degrees, and azimuth 180; fraction 0.25 gives about 0 and 90.
    const float a = (day_fraction - 0.5f) * 2.0f * std::numbers::pi_v<float>;
    const float s = std::sin(a);
    const float c = std::cos(a);
    float azimuth = std::fmod(std::atan2(-s, -c * TILT) * DEGREES, 360.0f);
    // atan2 yields negative angles for half the circle, so -90 becomes 270.
    if (azimuth < 0.0f) {
        azimuth += 360.0f;
    }
    const float elevation = std::asin(std::clamp(c * TILT, -1.0f, 1.0f)) * DEGREES;
    return {azimuth, elevation};
}

}  // namespace server::world
