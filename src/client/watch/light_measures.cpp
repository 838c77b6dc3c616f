/*
 * Turns a captured frame into numbers by casting a ray through its pixels into a snapshot of the
 * world, so the geometry decides which pixels count as wall, ground or far relief. The snapshot
 * and sync functions fill that private world and the far tiles first; the two frame functions then
 * read them without changing them. Both swap BGRA to RGBA in place before any luma is taken, so a
 * buffer must be passed with the bgra flag only once. The torch path marks a wall mask, then goes
 * on to detail and glint by day or ground rings and reach by night. The relief path keeps the
 * tiles whose centre ray meets the world far off and takes the median of their contrasts. A result
 * that can't be measured stays an empty optional, distinct from a measured zero.
 */
#include "client/watch/light_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "client/lod/height.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::watch::lightwatch {

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// With these steps meets_world_far takes at most 6144 / 4 + 1 = 1537 height samples on one ray.
constexpr float LOD_STEP_M = 4.0f;
constexpr float LOD_REACH_M = 6144.0f;
constexpr float LOD_CEILING = 400.0f;

// Floors instead of truncating, so -0.5 falls in block -1 and not 0. NaN is caught first because
// it has no integer value to convert to.
std::int32_t block_of(float v) { return std::isnan(v) ? 0 : base::saturating_cast<std::int32_t>(std::floor(v)); }

// Probes every chunk position of the box, both ends included, so the cost follows the box's volume
// and not the size of the map. Positions that `from` lacks are skipped.
template <typename Map>
void take_box(Map& into, const Map& from, ChunkPos lo, ChunkPos hi) {
    for (std::int32_t x = lo.x; x <= hi.x; ++x) {
        for (std::int32_t y = lo.y; y <= hi.y; ++y) {
            for (std::int32_t z = lo.z; z <= hi.z; ++z) {
                if (const auto it = from.find(ChunkPos{x, y, z}); it != from.end()) into.insert_or_assign(it->first, it->second);
            }
        }
    }
}

// Compares water by content, not by pointer: copy_tile gives each copy its own array, so pointers
// would differ for equal tiles. Two tiles without water match; one with and one without don't.
bool same_tile(const game::mirror::StoredTile& a, const game::mirror::StoredTile& b) {
    if (a.revision != b.revision || a.tile.planes != b.tile.planes) return false;
    if (!a.tile.water || !b.tile.water) return !a.tile.water && !b.tile.water;
    return *a.tile.water == *b.tile.water;
}

// The water layer is held by a unique_ptr, so the tile can't simply be assigned; the copy gets an
// array of its own and shares no water with the source.
game::mirror::StoredTile copy_tile(const game::mirror::StoredTile& t) {
    game::mirror::StoredTile out;
    out.revision = t.revision;
    out.tile.planes = t.tile.planes;
    if (t.tile.water) out.tile.water = std::make_unique<std::array<std::uint8_t, voxel_core::lod::LOD_LAYER_BYTES>>(*t.tile.water);
    return out;
}

// Kinds that never stand for lit ground: grass (its blades shade it) and what glows by itself.
bool ground_kind(std::uint16_t b) {
    switch (b) {
        case blocks::GRASS:
        case blocks::GRASS_LUSH:
        case blocks::GRASS_DRY:
        case blocks::FIRE:
        case blocks::LANTERN:
        case blocks::GLOW_CRYSTAL:
        case blocks::MAGMA:
        case blocks::TORCH: return false;
        default: return true;
    }
}

// The blocks that light themselves stop a ray like solid ones: a torch hides what lies behind it.
bool glows(std::uint16_t b) { return b >= blocks::FIRE && b <= blocks::TORCH; }

// The median of `v` (reordered); the mean of the two middle values for an even count.
double median_of(std::vector<double>& v) {
    // `v` must not be empty, since v[mid] is read unconditionally; the callers check the count
    // first.
    const std::size_t n = v.size(), mid = n / 2;
    // After this everything left of `mid` is no greater than v[mid], so for an even count the
    // lower middle value is the largest on the left. For {4, 1, 3, 2} upper is 3, lower is 2 and
    // the result is 2.5.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return 0.5 * (lower + upper);
}

// Takes the ring as half-open, so a sample on a shared edge counts in the outer ring only.
// `scratch` is cleared on entry and left reordered.
std::optional<double> ring_median(std::span<const GroundSample> samples, float lo, float hi, std::size_t min_count,
                                  std::vector<double>& scratch) {
    scratch.clear();
    for (const GroundSample& s : samples) {
        if (s.distance >= lo && s.distance < hi) scratch.push_back(s.luma);
    }
    // The separate empty test keeps median_of's precondition even for a min_count of 0.
    if (scratch.empty() || scratch.size() < min_count) return std::nullopt;
    return median_of(scratch);
}

// Maps a stored sRGB byte to linear light. Byte 10 (0.0392) still lies on the straight segment,
// byte 11 (0.0431) is the first on the power curve.
std::array<double, 256> srgb_decode_table() {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const float v = static_cast<float>(i) / 255.0f;
        t[static_cast<std::size_t>(i)] = v <= 0.0f ? 0.0 : v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
}

void swap_red_blue(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
}

// The wall box's screen rectangle [x0, x1) x [y0, y1); the whole frame when a corner is behind.
std::array<std::uint32_t, 4> wall_rectangle(const TorchInput& in, std::uint32_t width, std::uint32_t height) {
    // The extremes are swapped on purpose, so the first wall block sets both corners.
    glm::ivec3 lo(std::numeric_limits<std::int32_t>::max()), hi(std::numeric_limits<std::int32_t>::min());
    for (const BlockPos& c : in.wall) {
        lo = glm::min(lo, glm::ivec3(c.x, c.y, c.z));
        hi = glm::max(hi, glm::ivec3(c.x, c.y, c.z));
    }
    // The inverse of the camera's rotation takes world offsets into camera space, where the view
    // runs along -z.
    const glm::quat inverse = glm::inverse(in.camera.rotation);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    float sx0 = std::numeric_limits<float>::infinity(), sx1 = -sx0, sy0 = sx0, sy1 = -sx0;
    for (int k = 0; k < 8; ++k) {
        // The bits of k pick one of the box's eight corners. The high side adds 1 because a block
        // fills its cell up to the next integer.
        const glm::vec3 corner(static_cast<float>((k & 1) ? hi.x + 1 : lo.x), static_cast<float>((k & 2) ? hi.y + 1 : lo.y),
                               static_cast<float>((k & 4) ? hi.z + 1 : lo.z));
        const glm::vec3 v = inverse * (corner - in.camera.position);
        // A corner behind the camera or almost in its plane has no usable projection, as the
        // division by -v.z would flip sign or blow up. Scanning the whole frame is slower but
        // misses no wall pixel.
        if (v.z > -0.001f) return {0, width, 0, height};
        // Undoes light_pixel_ray: the centre of pixel x comes out as x + 0.5. Both must use the
        // same field of view and aspect, or the rectangle would cut off wall pixels.
        const float sx = (1.0f + v.x / (-v.z * TAN_HALF_FOV * aspect)) * static_cast<float>(width) / 2.0f;
        const float sy = (1.0f - v.y / (-v.z * TAN_HALF_FOV)) * static_cast<float>(height) / 2.0f;
        sx0 = std::min(sx0, sx);
        sx1 = std::max(sx1, sx);
        sy0 = std::min(sy0, sy);
        sy1 = std::max(sy1, sy);
    }
    const auto clamp_to = [](float v, std::uint32_t n) {
        // Clamps while still a float, because converting a negative or too large float to an
        // unsigned integer is undefined.
        return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(n)));
    };
    // The rectangle is widened outwards and its ends are exclusive. It only limits how many rays
    // are cast; the ray of each pixel decides whether it shows the wall.
    return {clamp_to(std::floor(sx0), width), clamp_to(std::ceil(sx1) + 1.0f, width), clamp_to(std::floor(sy0), height),
            clamp_to(std::ceil(sy1) + 1.0f, height)};
}

}  // namespace

glm::vec3 light_pixel_ray(const LightCamera& camera, float x, float y, std::uint32_t width, std::uint32_t height) {
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // The half aims at the pixel's centre: in a frame 200 wide, x = 0 gives nx = -0.995. Image
    // rows run downwards, so ny is flipped.
    const float nx = 2.0f * (x + 0.5f) / static_cast<float>(width) - 1.0f;
    const float ny = 1.0f - 2.0f * (y + 0.5f) / static_cast<float>(height);
    return camera.rotation * glm::vec3(nx * TAN_HALF_FOV * aspect, ny * TAN_HALF_FOV, -1.0f);
}

LightRayHit cpu_light_ray(const game::mirror::ClientWorld& world, glm::vec3 origin, glm::vec3 direction, float max_distance) {
    LightRayHit out;
    const auto ray = scenes::kit::walk_cells(origin, direction, max_distance, [&](glm::ivec3 cell) {
        const auto block = world.block_at({cell.x, cell.y, cell.z});
        if (!block) return false;
        // Solid and glowing blocks are tested before the fluid, so such a block standing in water
        // is reported as Block.
        if (voxel_core::block_is_solid(*block) || glows(*block)) {
            out.kind = LightHitKind::Block;
        } else if (world.fluid_level({cell.x, cell.y, cell.z}) > 0) {
            out.kind = LightHitKind::Water;
        } else {
            return false;
        }
        out.block = *block;
        return true;
    });
    // A zero normal means the walk stopped in its starting cell. A fresh result is returned
    // because the callback has already written kind and block into `out`.
    if (!ray.hit || ray.normal == glm::ivec3(0)) return LightRayHit{};
    // Assigns only the base part, so the kind and block set by the callback survive.
    static_cast<scenes::kit::RayHit&>(out) = ray;
    return out;
}

void snapshot_site_chunks(game::mirror::ClientWorld& into, const game::mirror::ClientWorld& from, glm::vec3 eye, BlockPos site) {
    into.chunks.clear();
    into.levels.clear();
    into.gen_water.clear();
    const glm::ivec3 p(block_of(eye.x), block_of(eye.y), block_of(eye.z));
    const auto corner = [&](int a, bool high) -> std::int32_t {
        const std::int32_t s = a == 0 ? site.x : a == 1 ? site.y : site.z;
        // Worked out in 64 bits because block_of can return the ends of the 32-bit range, where
        // the 16-block margin would overflow. With the eye at x = 10 and the site at x = 30 the
        // box spans blocks -6 to 46.
        const std::int64_t b = high ? std::int64_t{std::max(p[a], s)} + 16 : std::int64_t{std::min(p[a], s)} - 16;
        // Floor division puts block -1 in chunk -1; plain division would round it to chunk 0 and
        // drop the chunk below.
        return static_cast<std::int32_t>(base::floor_div(b, std::int64_t{voxel_core::CHUNK_SIZE}));
    };
    const ChunkPos lo{corner(0, false), corner(1, false), corner(2, false)};
    const ChunkPos hi{corner(0, true), corner(1, true), corner(2, true)};
    take_box(into.chunks, from.chunks, lo, hi);
    take_box(into.levels, from.levels, lo, hi);
    take_box(into.gen_water, from.gen_water, lo, hi);
}

void snapshot_all_chunks(game::mirror::ClientWorld& into, const game::mirror::ClientWorld& from) {
    into.chunks = from.chunks;
    into.levels = from.levels;
    into.gen_water = from.gen_water;
}

void sync_lod_tiles(game::mirror::LodStore& into, const game::mirror::LodStore* tiles) {
    if (tiles == nullptr) {
        into.tiles.clear();
        return;
    }
    // Tiles gone from the source are dropped first; the loop below only adds and replaces, so they
    // would otherwise stay and be hit by rays.
    std::erase_if(into.tiles, [&](const auto& entry) { return !tiles->tiles.contains(entry.first); });
    for (const auto& [key, tile] : tiles->tiles) {
        const auto it = into.tiles.find(key);
        if (it != into.tiles.end() && same_tile(it->second, tile)) continue;
        into.tiles.insert_or_assign(key, copy_tile(tile));
    }
}

// Takes px[0] as red and px[2] as blue, so BGRA data must go through swap_red_blue beforehand.
double luma255(const std::uint8_t* px) { return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]; }

std::array<std::optional<double>, 37> light_ring_medians(std::span<const GroundSample> samples) {
    std::array<std::optional<double>, 37> out{};
    std::array<std::vector<double>, 37> rings;
    for (const GroundSample& s : samples) {
        // Written as a negated test so that a NaN distance is rejected too, before it reaches the
        // integer conversion.
        if (!(s.distance >= 1.0f)) continue;
        // A distance of 1.6 gives 0.6 / 0.25 = 2.4, so ring 2, which covers 1.5 to 1.75 m. The
        // last ring ends at 10.25 m and samples beyond it are dropped.
        const auto i = static_cast<std::size_t>((s.distance - 1.0f) / 0.25f);
        if (i < rings.size()) rings[i].push_back(s.luma);
    }
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (rings[i].size() >= MIN_RING_SAMPLES) out[i] = median_of(rings[i]);
    }
    return out;
}

std::optional<double> light_ring_kink(std::span<const std::optional<double>> r) {
    std::optional<double> best;
    // Adding 3 to i, not taking 3 from the size, keeps the unsigned bound from wrapping on a short
    // span.
    for (std::size_t i = 0; i + 3 < r.size(); ++i) {
        if (!r[i] || !r[i + 1] || !r[i + 2] || !r[i + 3]) continue;
        // Compares the middle step with the mean of the steps on either side, so an even fall-off
        // scores 0. Medians of 100, 98, 90, 88 have steps -2, -8, -2 and score 6.
        const double k = std::abs((*r[i + 2] - *r[i + 1]) - ((*r[i + 1] - *r[i]) + (*r[i + 3] - *r[i + 2])) / 2.0);
        if (!best || k > *best) best = k;
    }
    return best;
}

std::optional<float> light_reach(std::span<const GroundSample> samples) {
    std::vector<double> scratch;
    const auto far = ring_median(samples, 13.0f, 15.0f, MIN_RING_SAMPLES, scratch);
    if (!far) return std::nullopt;
    // Goes from the ring at 12.5-13 m inwards, so the first match is the farthest. One sample is
    // enough for these rings. With a far median of 40, a median of 43 in the 5.5-6 m ring (k = 11)
    // gives 6.0.
    for (int k = 25; k >= 0; --k) {
        const auto m = ring_median(samples, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 1), 1, scratch);
        if (m && *m >= *far + 3.0) return 0.5f * static_cast<float>(k + 1);
    }
    return 0.0f;
}

// Needs one mask entry per pixel and four bytes of `rgba` for each. The mean is taken over all
// wall pixels, the Laplacian only over those surrounded by wall.
std::optional<double> shade_ratio(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> mask, std::uint32_t width,
                                  std::uint32_t height) {
    double wall_sum = 0.0, sq = 0.0;
    std::uint64_t wall_n = 0, interior = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        wall_sum += luma255(&rgba[4 * i]);
        ++wall_n;
    }
    // The frame's border is left out so that all eight neighbours exist. The form y + 1 < height
    // also holds for a height of 0, where height - 1 would wrap.
    for (std::uint32_t y = 1; y + 1 < height; ++y) {
        for (std::uint32_t x = 1; x + 1 < width; ++x) {
            const std::size_t c = x + std::size_t{width} * y;
            if (!mask[c]) continue;
            bool all = true;
            double around = 0.0;
            // The inner break leaves only the dx loop; the test of `all` here ends the outer one.
            for (int dy = -1; dy <= 1 && all; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t n = (x + dx) + std::size_t{width} * (y + dy);
                    if (!mask[n]) {
                        all = false;
                        break;
                    }
                    if (dx != 0 || dy != 0) around += luma255(&rgba[4 * n]);
                }
            }
            if (!all) continue;
            // Zero on an evenly lit patch. A pixel of luma 110 among neighbours of 100 gives 800 -
            // 880 = -80.
            const double lap = around - 8.0 * luma255(&rgba[4 * c]);
            sq += lap * lap;
            ++interior;
        }
    }
    // A wall strip less than three pixels across has wall pixels but no interior, and so gives no
    // ratio.
    if (wall_n == 0 || interior == 0) return std::nullopt;
    const double mean = wall_sum / static_cast<double>(wall_n);
    if (!(mean > 0.0)) return std::nullopt;
    return std::sqrt(sq / static_cast<double>(interior)) / mean;
}

std::optional<double> luma_histogram(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> mask) {
    // Luma is at most about 255, so bins run to about 2040 of the 2048; the clamp below guards the
    // index anyway.
    constexpr std::size_t BINS = 256 * 8;
    std::array<std::uint32_t, BINS> hist{};
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        ++hist[std::min(static_cast<std::size_t>(luma255(&rgba[4 * i]) * 8.0), BINS - 1)];
        ++n;
    }
    if (n == 0) return std::nullopt;
    std::uint64_t run = 0;
    std::size_t median = 0;
    for (; median < BINS; ++median) {
        run += hist[median];
        // Stops at the first bin where the running count reaches half the pixels, which for an
        // even count is the lower middle value.
        if (2 * run >= n) break;
    }
    // A median luma of 100 falls in bin 800, whose centre is 100.0625, so pixels above 200.125
    // count as bright. The half bin also keeps an all-black wall at a share of 0, since its
    // threshold is 0.125.
    const double threshold = 2.0 * (static_cast<double>(median) + 0.5) / 8.0;
    std::uint64_t bright = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] && luma255(&rgba[4 * i]) > threshold) ++bright;
    }
    return static_cast<double>(bright) / static_cast<double>(n);
}

TorchSample measure_torch_frame(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool bgra,
                                const TorchInput& in, const game::mirror::ClientWorld& world, TorchScratch& scratch) {
    TorchSample out;
    const std::size_t pixels = std::size_t{width} * height;
    // A buffer that doesn't match the stated size is left untouched and gives an empty sample; the
    // indexing below relies on this check.
    if (width == 0 || height == 0 || rgba.size() != pixels * 4) return out;
    if (bgra) swap_red_blue(rgba);
    // Resets the whole frame, since the scratch may still hold an earlier mask and the wall
    // measures read every entry.
    scratch.mask.assign(pixels, 0);
    std::array<bool, 9> near{};
    for (std::size_t k = 0; k < in.wall.size(); ++k) {
        const glm::vec3 d(static_cast<float>(in.wall[k].x - in.torch.x), static_cast<float>(in.wall[k].y - in.torch.y),
                          static_cast<float>(in.wall[k].z - in.torch.z));
        // Measured from block to block: an offset of (2, 1, 1) is 2.45 and near, (2, 2, 0) is 2.83
        // and not.
        near[k] = glm::length(d) <= 2.5f;
    }
    // Built on the first call and shared by later ones; C++ makes this initialisation safe when
    // several threads arrive together.
    static const std::array<double, 256> decode = srgb_decode_table();
    const auto [x0, x1, y0, y1] = wall_rectangle(in, width, height);
    std::array<double, 3> sums{};
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const auto hit = cpu_light_ray(world, in.camera.position,
                                           light_pixel_ray(in.camera, static_cast<float>(x), static_cast<float>(y), width, height),
                                           LIGHT_RAY_M);
            if (!hit.hit) continue;
            const auto cell = std::find(in.wall.begin(), in.wall.end(), BlockPos{hit.cell.x, hit.cell.y, hit.cell.z});
            // A pixel counts only if the first thing its ray stops at is one of the wall's blocks,
            // so whatever stands in front, the torch included, is left out of the mask.
            if (cell == in.wall.end()) continue;
            const std::size_t i = x + std::size_t{width} * y;
            scratch.mask[i] = 1;
            ++out.wall_pixels;
            if (!near[static_cast<std::size_t>(cell - in.wall.begin())]) continue;
            ++out.near_wall_pixels;
            // Decodes to linear before summing, because averaging the stored sRGB values would not
            // give the average light.
            for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(c)] += decode[rgba[4 * i + static_cast<std::size_t>(c)]];
        }
    }
    // By day the ground is not sampled, so the ring, reach and wall colour fields keep their
    // defaults.
    if (!in.night) {
        if (out.wall_pixels >= MIN_PIXELS) {
            out.stone_hf = shade_ratio(rgba, scratch.mask, width, height);
            out.stone_glint = luma_histogram(rgba, scratch.mask);
        }
        return out;
    }
    scratch.ground.clear();
    const float tx = static_cast<float>(in.torch.x) + 0.5f, tz = static_cast<float>(in.torch.z) + 0.5f;
    // Every second pixel in both directions, a quarter of the frame's rays; MIN_RING_SAMPLES
    // counts these thinned samples.
    for (std::uint32_t y = 0; y < height; y += 2) {
        for (std::uint32_t x = 0; x < width; x += 2) {
            const glm::vec3 d = light_pixel_ray(in.camera, static_cast<float>(x), static_cast<float>(y), width, height);
            const auto hit = cpu_light_ray(world, in.camera.position, d, LIGHT_RAY_M);
            // Keeps only top faces at the site's own level, so that distance from the torch is not
            // mixed with slopes, steps or side faces.
            if (!hit.hit || hit.kind != LightHitKind::Block || hit.normal != glm::ivec3(0, 1, 0) || hit.cell.y != in.site_y ||
                !ground_kind(hit.block))
                continue;
            // The pixel ray is not unit length, so it is normalised before being scaled by the hit
            // distance.
            const glm::vec3 p = in.camera.position + glm::normalize(d) * hit.distance;
            scratch.ground.push_back(
                {std::hypot(p.x - tx, p.z - tz), luma255(&rgba[4 * (x + std::size_t{width} * y)])});
        }
    }
    out.ground_samples = scratch.ground.size();
    const auto rings = light_ring_medians(scratch.ground);
    if (const auto kink = light_ring_kink(rings)) out.ring_kink_max = *kink / 255.0;
    out.reach_m = light_reach(scratch.ground);
    out.wall_valid = out.near_wall_pixels >= MIN_PIXELS;
    // The colour is filled in from a single near pixel upwards; wall_valid tells whether there
    // were enough to rely on it.
    if (out.near_wall_pixels > 0) {
        for (std::size_t c = 0; c < 3; ++c) out.wall_rgb[c] = sums[c] / static_cast<double>(out.near_wall_pixels);
    }
    return out;
}

bool meets_world_far(const LightSnapshot& snap, glm::vec3 origin, glm::vec3 direction) {
    const float len = glm::length(direction);
    // Turns away a zero or NaN direction before the division.
    if (!(len > 0.0f)) return false;
    const glm::vec3 d = direction / len;
    // Anything the chunk walk meets within 256 m hides the far view, so the ray doesn't count as
    // far.
    if (cpu_light_ray(snap.world, origin, d, FAR_TILE_M).hit) return false;
    lod::LodHeightCursor cursor{&snap.lod, std::nullopt, nullptr};
    for (float t = 0.0f; t <= LOD_REACH_M; t += LOD_STEP_M) {
        const glm::vec3 p = origin + d * t;
        // A level or rising ray above the ceiling won't come back down, so the march can end
        // early. A descending ray must go on.
        if (d.y >= 0.0f && p.y > LOD_CEILING) return false;
        const std::int32_t x = block_of(p.x), z = block_of(p.z);
        // A mirrored chunk column: the chunk walk spoke for it.
        if (snap.world.has_column(base::floor_div(x, std::int32_t{voxel_core::CHUNK_SIZE}),
                                  base::floor_div(z, std::int32_t{voxel_core::CHUNK_SIZE})))
            continue;
        const auto h = lod::lod_surface_height(cursor, x, z);
        // The first sample at or below the surface settles the answer: at t = 252 the ray is near
        // and false, at t = 256 it is far and true. A place without a tile height is passed over.
        if (h && p.y <= *h) return t >= FAR_TILE_M;
    }
    return false;
}

ReliefSample measure_relief_frame(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool bgra,
                                  const LightCamera& camera, const LightSnapshot& snap, std::vector<double>& scratch) {
    ReliefSample out;
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return out;
    if (bgra) swap_red_blue(rgba);
    scratch.clear();
    // Integer division leaves out partial tiles at the right and bottom edges: a height of 1090
    // gives 27 rows and ignores the last 10 pixels.
    for (std::uint32_t ty = 0; ty < height / TILE_PX; ++ty) {
        for (std::uint32_t tx = 0; tx < width / TILE_PX; ++tx) {
            const std::uint32_t cx = tx * TILE_PX + TILE_PX / 2, cy = ty * TILE_PX + TILE_PX / 2;
            // The centre ray speaks for the whole tile, which saves 1599 rays but lets a tile on
            // the skyline contain some sky.
            if (!meets_world_far(snap, camera.position,
                                 light_pixel_ray(camera, static_cast<float>(cx), static_cast<float>(cy), width, height)))
                continue;
            double sum = 0.0, sq = 0.0;
            for (std::uint32_t y = ty * TILE_PX; y < (ty + 1) * TILE_PX; ++y) {
                for (std::uint32_t x = tx * TILE_PX; x < (tx + 1) * TILE_PX; ++x) {
                    const double l = luma255(&rgba[4 * (x + std::size_t{width} * y)]) / 255.0;
                    sum += l;
                    sq += l * l;
                }
            }
            constexpr double N = TILE_PX * TILE_PX;
            const double mean = sum / N;
            // The standard deviation of the tile's luma. Half the pixels at 0.2 and half at 0.4
            // give a mean of 0.3, a mean square of 0.1 and so 0.1. Rounding can push a flat tile's
            // variance just below zero, where the square root would be NaN.
            scratch.push_back(std::sqrt(std::max(0.0, sq / N - mean * mean)));
        }
    }
    out.relief_tiles = scratch.size();
    if (!scratch.empty()) out.relief_contrast = median_of(scratch);
    return out;
}

std::pair<double, double> hue_and_saturation(double r, double g, double b) {
    double mx = -std::numeric_limits<double>::infinity(), mn = std::numeric_limits<double>::infinity();
    for (const double c : {r, g, b}) {
        if (std::isnan(c)) continue;
        mx = std::max(mx, c);
        mn = std::min(mn, c);
    }
    // If all three channels are NaN this is minus infinity, so both tests below fail and the
    // result is 0, 0. Equal channels give d = 0 and hue 0.
    const double d = mx - mn;
    double hue = 0.0;
    if (d > 0.0) {
        // The strongest channel picks the sector: (0.5, 0.25, 1.0) gives 0.25 / 0.75 + 4 = 4.33,
        // so 260 degrees. With red strongest and blue above green the value is negative: (1, 0,
        // 0.5) gives -30, which wraps to 330.
        const double h = mx == r ? (g - b) / d : mx == g ? (b - r) / d + 2.0 : (r - g) / d + 4.0;
        hue = std::fmod(60.0 * h, 360.0);
        if (hue < 0.0) hue += 360.0;
    }
    return {hue, mx > 0.0 ? d / mx : 0.0};
}

}  // namespace client::watch::lightwatch
