/*
 * Turns view rays and stored pixels into the numbers the outdoor checks compare. Terrain distances
 * are horizontal, so the ray's horizontal length converts both the reach going into the cast and
 * the hit distance coming out. The contrast measure cuts the lower half into tiles, takes each
 * tile's luma spread and averages them. The percentiles pick a sample by rank and do not
 * interpolate.
 */
#include "client/scenes/kit/view_measures.hpp"

#include <algorithm>
#include <cmath>

#include "client/scenes/kit/terrain_cast.hpp"

namespace client::scenes::kit {
namespace {

constexpr float RAD_PER_DEG = 0.017453292f;
// A falling ray that misses every cell meets the ground plane; farther than this it is sky.
constexpr double PLANE_TERRAIN_M = 32000.0;
constexpr std::uint32_t TILE = 64;
// A near-vertical ray's cast R / h runs to 1e6 R; the walk's single-precision boundaries stop
// moving past 2^24, so the cast is held to a length no world reaches past: a ray that far down
// its length has left every chunk layer and every relief height by kilometres.
constexpr float LONGEST_CAST = 1e6f;

}  // namespace

float horizontal_length(glm::vec3 unit) { return std::max(std::sqrt(unit.x * unit.x + unit.z * unit.z), 1e-6f); }

glm::vec3 sun_direction(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * RAD_PER_DEG, e = elevation_deg * RAD_PER_DEG;
    return {std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

TerrainReach terrain_distance(glm::vec3 eye, glm::vec3 direction, float reach, const game::mirror::ClientWorld& world,
                              const game::mirror::LodStore* far_tiles) {
    const float h = horizontal_length(direction);
    // The reach is horizontal but the cast wants a length along the ray: with h = 0.5, a reach of
    // 100 m needs a 200 m cast.
    const RayHit hit = terrain_ray_cast(eye, direction, std::min(reach / h, LONGEST_CAST), world, far_tiles);
    if (hit.hit) return {true, static_cast<double>(h) * static_cast<double>(hit.distance)};
    if (direction.y < 0.0f) {
        // Similar triangles: from eye.y = 50 with h = 0.8 and direction.y = -0.6 the ray lands
        // about 66.7 m away.
        const double plane = static_cast<double>(h) * static_cast<double>(eye.y) / static_cast<double>(-direction.y);
        if (plane <= PLANE_TERRAIN_M) return {true, plane};
    }
    return {};
}

std::vector<glm::uvec2> lower_half_tiles(std::uint32_t width, std::uint32_t height) {
    std::vector<glm::uvec2> tiles;
    // The sum is widened to 64 bits so it cannot wrap. For height 720 the rows start at 360, 424,
    // 488, 552 and 616, and the last 40 pixel rows belong to no tile.
    for (std::uint32_t y0 = height / 2; std::uint64_t{y0} + TILE <= height; y0 += TILE)
        for (std::uint32_t i = 0; i < width / TILE; ++i) tiles.emplace_back(i * TILE, y0);
    return tiles;
}

double tile_contrast(std::span<const std::uint8_t> pixels, std::uint32_t width, glm::uvec2 corner) {
    double sum = 0.0, squares = 0.0;
    for (std::uint32_t y = corner.y; y < corner.y + TILE; ++y) {
        for (std::uint32_t x = corner.x; x < corner.x + TILE; ++x) {
            const double l = luma_at(pixels, width, x, y);
            sum += l;
            squares += l * l;
        }
    }
    const double n = TILE * TILE;
    const double m = sum / n;
    // Rounding can push the variance of a flat tile just below zero; the clamp keeps sqrt from
    // returning NaN.
    return std::sqrt(std::max(squares / n - m * m, 0.0));
}

double lower_half_local_contrast(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
    const std::vector<glm::uvec2> tiles = lower_half_tiles(width, height);
    double total = 0.0;
    for (const glm::uvec2 corner : tiles) total += tile_contrast(pixels, width, corner);
    return mean_of(total, tiles.size());
}

std::optional<std::uint8_t> percentile99_channel(std::span<const std::array<std::uint8_t, 3>> samples) {
    if (samples.empty()) return std::nullopt;
    std::array<std::uint64_t, 256> counts{};
    for (const auto& s : samples) ++counts[std::max({s[0], s[1], s[2]})];
    // A rank counted from 1: 50 samples give 50, the brightest, while 200 give 198, leaving two
    // ranked above it.
    const auto k = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(0.99 * static_cast<double>(samples.size()))), 1);
    std::uint64_t seen = 0;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        seen += counts[v];
        if (seen >= k) return static_cast<std::uint8_t>(v);
    }
    return std::uint8_t{255};
}

std::optional<double> percentile90_luma(std::vector<double> lumas) {
    if (lumas.empty()) return std::nullopt;
    std::ranges::sort(lumas);
    const std::size_t n = lumas.size();
    const auto at = std::min(static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(n))), n);
    // Turns the rank into an index: 10 samples give rank 9, index 8.
    return lumas[std::max<std::size_t>(at, 1) - 1];
}

}  // namespace client::scenes::kit
