/*
 * Finds the skyline in a capture from its pixels alone, then counts sky-coloured pixels below it,
 * which would be holes in the terrain. Separately, it works out from the far tiles' height bytes
 * how far out their columns reach. Both results travel in one HorizonMeasure, which is written as
 * a JSON line and judged against fixed limits.
 */
#include "client/scene_harness/horizon_measure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace client::scene_harness {
namespace {

constexpr int EDGE_STEP = 4;  // a channel step this large or larger is the silhouette
constexpr int SKY_ROWS = 4;   // above the edge, averaged into the sky's colour
constexpr int SKY_LIKE = 3;   // closer than this in every channel is sky
constexpr float REACH_BEYOND_HORIZON_M = 1024.0f;
constexpr std::uint64_t MIN_COLUMNS = 64;
constexpr double GAP_MAX = 0.01;
constexpr double GAP_MAX_PERCENT = 1.0;
constexpr float LOD_SHARE_MIN = 0.95f;

// The largest difference over red, green and blue; alpha is ignored. The bytes widen to int first,
// so differences may be negative.
int channel_step(const std::uint8_t* a, const std::uint8_t* b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

}  // namespace

HorizonMeasure horizon_measure(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                               std::span<const ShownFarTile> tiles, glm::vec3 camera, std::uint16_t horizon_m) {
    HorizonMeasure m;
    m.horizon_m = horizon_m;
    std::uint64_t sky_like = 0, under = 0;
    const auto px = [&](std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t{y} * width + x) * 4; };
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t edge = 0;
        for (std::uint32_t j = 0; j + 1 < height; ++j) {
            if (channel_step(px(x, j + 1), px(x, j)) >= EDGE_STEP) {
                edge = j + 1;
                break;
            }
        }
        // This also keeps edge - SKY_ROWS below from wrapping under zero.
        if (edge <= static_cast<std::uint32_t>(SKY_ROWS - 1)) continue;  // no edge, or one within the top rows
        std::array<std::uint8_t, 3> sky{};
        for (int c = 0; c < 3; ++c) {
            int sum = 0;
            for (std::uint32_t y = edge - SKY_ROWS; y < edge; ++y) sum += px(x, y)[c];
            sky[c] = static_cast<std::uint8_t>(sum / SKY_ROWS);
        }
        std::uint64_t count = 0;
        for (std::uint32_t y = edge; y < height; ++y)
            if (channel_step(px(x, y), sky.data()) < SKY_LIKE) ++count;
        ++m.silhouette_columns;
        sky_like += count;
        under += height - edge;
    }
    // The share is pooled over all columns, not averaged per column: 3 sky pixels among 60 under
    // the edge give 0.05. Without a silhouette the divisor is 1 and the gap is 0.
    m.horizon_gap = static_cast<double>(sky_like) / static_cast<double>(std::max<std::uint64_t>(under, 1));
    const float reach = static_cast<float>(horizon_m) + REACH_BEYOND_HORIZON_M;
    for (const ShownFarTile& tile : tiles) {
        // A column is 2^level wide and a tile holds 32 x 32 of them, x fastest. At level 1 and
        // tile x 3, the tile starts at 192 and index 33 has its centre at x 195.
        const float column = static_cast<float>(1u << tile.level);
        const float tx = static_cast<float>(tile.x) * 32.0f * column, tz = static_cast<float>(tile.z) * 32.0f * column;
        for (std::uint32_t i = 0; i < 1024 && i < tile.heights.size(); ++i) {
            const float dx = (static_cast<float>(i % 32) + 0.5f) * column + tx - camera.x;
            const float dz = (static_cast<float>(i / 32) + 0.5f) * column + tz - camera.z;
            const float dy = static_cast<float>(tile.heights[i]) - 63.0f - camera.y;
            // Height counts towards being within reach, but the recorded distance is horizontal.
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < reach) m.farthest_lod_m = std::max(m.farthest_lod_m, std::sqrt(dx * dx + dz * dz));
        }
    }
    return m;
}

std::vector<ShownFarTile> shown_far_tiles(const game::mirror::LodStore& store) {
    std::vector<ShownFarTile> out;
    out.reserve(store.tiles.size());
    // The first 1024 plane bytes are viewed in place, so they must be the column heights in the
    // order horizon_measure walks them.
    for (const auto& [key, stored] : store.tiles)
        out.push_back({key.level, key.x, key.z, std::span<const std::uint8_t>(stored.tile.planes.data(), 1024)});
    return out;
}

std::string horizon_json_line(const HorizonMeasure& m) {
    return fmt::format("{{\"horizon_m\": {}, \"horizon_gap\": {:.6f}, \"silhouette_columns\": {}, \"farthest_lod_m\": {:.1f}}}\n",
                       m.horizon_m, m.horizon_gap, m.silhouette_columns, m.farthest_lod_m);
}

std::optional<std::string> horizon_verdict(const HorizonMeasure& m) {
    // Columns come first, since an image without a silhouette has a gap of 0 and would pass the
    // next test.
    if (m.silhouette_columns < MIN_COLUMNS)
        return fmt::format("horizon gap: {} silhouette columns < {}", m.silhouette_columns, MIN_COLUMNS);
    if (m.horizon_gap > GAP_MAX)
        return fmt::format("horizon gap: {:.3f} % sky under the silhouette > {} %", m.horizon_gap * 100.0, GAP_MAX_PERCENT);
    // A horizon of 2000 m needs a far column at about 1900 m or beyond.
    const float needed = LOD_SHARE_MIN * static_cast<float>(m.horizon_m);
    if (needed > m.farthest_lod_m) return fmt::format("farthest LOD cell {} m < {} m (0.95 H)", m.farthest_lod_m, needed);
    return std::nullopt;
}

}  // namespace client::scene_harness
