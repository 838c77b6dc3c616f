/*
 * Samples every second pixel of a capture in both directions, casts its view ray through the block
 * world to learn what it shows, and condenses the lumas into a few means and one step value.
 * fire_look_checks picks the path by scene name: measure_fire_look feeds judge_fire_look for the
 * daylight fire, and measure_halo_ring feeds judge_halo_ring for the two night scenes. The
 * measuring functions need the pixels, camera and world of the same moment, since a pixel is
 * classed by the world and not by its colour alone. The judges see only the measured numbers and
 * hold them against the bounds below. Nothing is kept between calls.
 */
#include "client/scene_harness/fire_look.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

namespace blocks = voxel_core::blocks;

constexpr float REACH = 64.0f;
constexpr std::uint64_t MIN_CLASS_SAMPLES = 100;
// Both are ratios of mean lumas: ground behind flames keeps at least 0.9 of the open ground's, and
// fuel beside fire has at most 0.85 of the clear fuel's.
constexpr double MIN_SHADOW_RATIO = 0.9, MAX_CHAR_RATIO = 0.85;
constexpr std::uint64_t MIN_RING_SAMPLES = 1000;
constexpr double MAX_RING_STEP = 8.0 / 255.0;
constexpr double BRIGHT_FLAME = 0.6;
// Must be tested for before adding 1 to a distance: the sum would wrap to 0 and pass for a seed.
constexpr std::uint32_t NO_SEED = std::numeric_limits<std::uint32_t>::max();
// The four neighbours a top-down, left-to-right scan has already visited; BACKWARD holds the other
// four, for the opposite scan. Swapping the tables would make a pass read neighbours it has not
// updated yet.
constexpr std::array<glm::ivec2, 4> FORWARD{{{-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
constexpr std::array<glm::ivec2, 4> BACKWARD{{{1, 0}, {1, 1}, {0, 1}, {-1, 1}}};
constexpr std::array<glm::ivec2, 8> AROUND{{{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}}};

// The kinds fire can catch.
bool is_fuel(std::uint16_t id) {
    return id == blocks::PLANKS || id == blocks::LOG || id == blocks::LEAVES || id == blocks::TNT || id == blocks::LEAVES_DRY ||
           id == blocks::BIRCH_LOG;
}

// A cell for which the world gives no block counts as holding no fire.
bool holds_fire(const game::mirror::ClientWorld& world, glm::ivec3 c) {
    const auto id = world.block_at({c.x, c.y, c.z});
    return id && *id == blocks::FIRE;
}

// Takes the full image's size and pixel coordinates, also from callers that walk a half-size grid;
// the 0.5 aims the ray through the pixel's centre.
glm::vec3 pixel_direction(const CaptureCamera& camera, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return glm::normalize(scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, w, h));
}

struct Sum {
    double sum = 0.0;
    std::uint64_t count = 0;
    void add(double v) {
        sum += v;
        ++count;
    }
    // An empty sum gives mean 0 with count 0 rather than a division by zero, so callers must look
    // at the count before trusting the mean.
    MeanCount mean() const { return {sum / static_cast<double>(std::max<std::uint64_t>(count, 1)), count}; }
};

// Ground is stored rather than summed at once, because the distances that open ground must lie in
// are known only after the last footprint sample.
struct GroundSample {
    float distance = 0.0f;
    bool footprint = false;
    double luma = 0.0;
};

std::string pair_text(const MeanCount& m) { return fmt::format("({}, {})", m.mean, m.count); }

std::string debug_text(const FireLook& f) {
    return fmt::format("FireLook {{ footprint: {}, open: {}, charred: {}, clear: {} }}", pair_text(f.footprint), pair_text(f.open),
                       pair_text(f.charred), pair_text(f.clear));
}

}  // namespace

FireLookResult judge_fire_look(const FireLook& look) {
    FireLookResult out;
    out.info.push_back(fmt::format("scene fire: fire look {}", debug_text(look)));
    const std::array<const MeanCount*, 4> classes{&look.footprint, &look.open, &look.charred, &look.clear};
    // Comes before the ratios, since the mean of a thinly sampled or empty class says nothing.
    if (std::any_of(classes.begin(), classes.end(), [](const MeanCount* m) { return m->count < MIN_CLASS_SAMPLES; })) {
        out.failure = fmt::format("fire: class samples [{}, {}, {}, {}] < {}", pair_text(look.footprint), pair_text(look.open),
                                  pair_text(look.charred), pair_text(look.clear), MIN_CLASS_SAMPLES);
        return out;
    }
    // A ratio that is not a number fails: a look nothing measured is never a pass.
    const double shadow = look.footprint.mean / std::max(look.open.mean, std::numeric_limits<double>::min());
    // A footprint mean of 0.40 over open ground of 0.50 gives 0.80 and fails; 0.48 gives 0.96 and
    // passes.
    if (!(shadow >= MIN_SHADOW_RATIO)) {
        out.failure = fmt::format("fire: flame shadow: footprint {:.3f} × open ground < {}", shadow, MIN_SHADOW_RATIO);
        return out;
    }
    // The divisor is held at the smallest normal double or above, so a clear mean of 0 does not
    // divide by zero. A charred mean of 0.30 over a clear 0.40 gives 0.75 and passes; 0.36 gives
    // 0.90 and fails.
    const double char_ratio = look.charred.mean / std::max(look.clear.mean, std::numeric_limits<double>::min());
    if (!(char_ratio <= MAX_CHAR_RATIO)) {
        out.failure = fmt::format("fire: char: fuel beside fire {:.3f} × clear fuel > {}", char_ratio, MAX_CHAR_RATIO);
    }
    return out;
}

FireLookResult judge_halo_ring(std::string_view scene, const HaloRing& halo) {
    FireLookResult out;
    out.info.push_back(fmt::format("scene {}: flame halo HaloRing {{ ring: {}, step: {} }}", scene, pair_text(halo.ring), halo.step));
    if (halo.ring.count < MIN_RING_SAMPLES) {
        out.failure = fmt::format("{}: flame halo: sky ring samples {} < {}", scene, halo.ring.count, MIN_RING_SAMPLES);
    } else if (halo.step > MAX_RING_STEP) {
        // The step is a luma fraction and is shown in 255ths: 0.04 reads as 10.20. The 8.0 repeats
        // the numerator of MAX_RING_STEP and has to change with it.
        out.failure = fmt::format("{}: flame halo: sky ring step {:.2f}/255 over the sky just outside it > {:.2f}", scene,
                                  halo.step * 255.0, 8.0);
    }
    return out;
}

// Names the same scenes as fire_look_checks; a scene added only here would get an empty result
// there.
bool is_fire_look_scene(std::string_view scene) {
    return scene == "fire" || scene == "light-night" || scene == "light-night-flicker";
}

bool fire_in_slab(const game::mirror::ClientWorld& world, glm::ivec3 cell, std::int32_t dz) {
    for (std::int32_t j = -1; j <= 1; ++j)
        for (std::int32_t i = -1; i <= 1; ++i)
            if (holds_fire(world, cell + glm::ivec3(i, j, dz))) return true;
    return false;
}

void relax_distance_pass(std::span<std::uint32_t> distance, std::uint32_t width, std::uint32_t height, bool forward,
                         std::span<const glm::ivec2, 4> offsets) {
    // Signed, so that a neighbour left of or above the grid comes out as -1 and is skipped, and so
    // that the backward loops can end below 0.
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    const auto relax = [&](std::int64_t x, std::int64_t y) {
        // Updated in place: cells later in the same pass read the new value, which carries a
        // distance across the grid in one go. With a seed at the left end of a row, the forward
        // pass gives 0, 1, 2 and so on; cells left of a seed in its row wait for the backward
        // pass.
        std::uint32_t& d = distance[static_cast<std::size_t>(y * w + x)];
        for (const glm::ivec2 o : offsets) {
            const std::int64_t nx = x + o.x, ny = y + o.y;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const std::uint32_t n = distance[static_cast<std::size_t>(ny * w + nx)];
            if (n != NO_SEED && n + 1 < d) d = n + 1;
        }
    };
    if (forward) {
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) relax(x, y);
    } else {
        for (std::int64_t y = h - 1; y >= 0; --y)
            for (std::int64_t x = w - 1; x >= 0; --x) relax(x, y);
    }
}

FireLook measure_fire_look(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, const game::mirror::ClientWorld& world, glm::vec3 sun) {
    Sum charred, clear;
    std::vector<GroundSample> ground;
    const glm::vec3 eye = camera.translation;
    // A quarter of the pixels is sampled, so the class counts are samples: 100 of them stand for
    // about 400 pixels.
    for (std::uint32_t y = 0; y < height; y += 2) {
        for (std::uint32_t x = 0; x < width; x += 2) {
            const double luma = fire_luma(pixels.data() + 4 * (std::size_t{y} * width + x));
            const glm::vec3 d = pixel_direction(camera, x, y, width, height);
            // With the flag true, fire stops the ray as Burning. Surfaces seen through flames are
            // thereby left out, and the flames' own light does not enter the means.
            const BlockRayHit hit = cast_block_ray(world, eye, d, true, REACH);
            if (hit.kind != BlockRayKind::Solid) continue;
            const auto id = world.block_at({hit.cell.x, hit.cell.y, hit.cell.z});
            if (id && is_fuel(*id)) {
                // One facing only, so that charred and clear fuel are compared on sides turned the
                // same way to the light.
                if (hit.face != glm::ivec3(0, 0, 1)) continue;
                constexpr std::array<glm::ivec3, 6> FACES{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
                const bool beside = std::any_of(FACES.begin(), FACES.end(), [&](glm::ivec3 f) { return holds_fire(world, hit.cell + f); });
                // Fire across a face makes the fuel charred; fire only across an edge or corner
                // puts it in neither class. For fuel at (5, 3, 5), fire at (6, 3, 5) means
                // charred, at (6, 4, 5) neither, and at (7, 3, 5) alone clear.
                if (beside) {
                    charred.add(luma);
                } else if (!fire_in_slab(world, hit.cell, -1) && !fire_in_slab(world, hit.cell, 0) && !fire_in_slab(world, hit.cell, 1)) {
                    clear.add(luma);
                }
                continue;
            }
            if (hit.face != glm::ivec3(0, 1, 0)) continue;
            const glm::vec3 run = hit.point - eye;
            const float distance = std::sqrt(run.x * run.x + run.z * run.z);
            // Lifted off the face, so that the sun ray does not start on the boundary of the very
            // block it leaves.
            const glm::vec3 at = hit.point + glm::vec3(0.0f, 0.001f, 0.0f);
            const BlockRayHit to_sun = cast_block_ray(world, at, sun, true, REACH);
            if (to_sun.kind == BlockRayKind::Nothing) {
                // Ground counts as open when neither fire nor a solid block lies towards the sun.
                // Behind flames, a second cast that ignores fire must also find nothing; ground
                // that a block shades anyway is dropped.
                ground.push_back({distance, false, luma});
            } else if (to_sun.kind == BlockRayKind::Burning && cast_block_ray(world, at, sun, false, REACH).kind == BlockRayKind::Nothing) {
                ground.push_back({distance, true, luma});
            }
        }
    }
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    bool any = false;
    Sum footprint, open;
    for (const GroundSample& g : ground) {
        if (!g.footprint) continue;
        footprint.add(g.luma);
        lo = any ? std::min(lo, g.distance) : g.distance;
        hi = any ? std::max(hi, g.distance) : g.distance;
        any = true;
    }
    // Footprints from 6.2 to 9.5 away admit open ground from 5.2 up to 10.5. Without a footprint
    // the limits stay crossed, no open sample fits, and the judge fails the look on its counts.
    if (any) lo -= 1.0f, hi += 1.0f;
    for (const GroundSample& g : ground)
        if (!g.footprint && lo <= g.distance && g.distance < hi) open.add(g.luma);
    return {footprint.mean(), open.mean(), charred.mean(), clear.mean()};
}

HaloRing measure_halo_ring(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const CaptureCamera& camera, const game::mirror::ClientWorld& world) {
    // Halved rounding up, so that an odd last column or row is sampled too: width 5 gives 3
    // columns, at pixels 0, 2 and 4.
    const std::uint32_t gw = width - width / 2, gh = height - height / 2;
    const std::size_t cells = std::size_t{gw} * gh;
    std::vector<std::uint32_t> distance(cells, NO_SEED);
    std::vector<std::uint8_t> sky(cells, 0);
    std::vector<double> luma(cells, 0.0);
    for (std::uint32_t j = 0; j < gh; ++j) {
        for (std::uint32_t i = 0; i < gw; ++i) {
            const std::size_t c = std::size_t{j} * gw + i;
            const std::uint32_t x = 2 * i, y = 2 * j;
            luma[c] = fire_luma(pixels.data() + 4 * (std::size_t{y} * width + x));
            const glm::vec3 d = pixel_direction(camera, x, y, width, height);
            // The cheap luma test spares dim pixels this ray. A flame pixel below BRIGHT_FLAME is
            // no seed by itself and is classed by what stands behind it.
            if (luma[c] >= BRIGHT_FLAME && cast_block_ray(world, camera.translation, d, true, REACH).kind == BlockRayKind::Burning) {
                distance[c] = 0;
                continue;
            }
            const BlockRayKind solid = cast_block_ray(world, camera.translation, d, false, REACH).kind;
            if (solid == BlockRayKind::Solid) {
                distance[c] = 0;
            } else if (solid == BlockRayKind::Nothing && d.y > 0.0f) {
                // A ray that meets nothing but does not point upwards is neither seed nor sky:
                // distances spread through its cell, but its luma is not measured.
                sky[c] = 1;
            }
        }
    }
    // Both passes are needed before a distance may be read; together they leave each cell its
    // chessboard distance, in samples, to the nearest seed.
    relax_distance_pass(distance, gw, gh, true, FORWARD);
    relax_distance_pass(distance, gw, gh, false, BACKWARD);
    // Turns sample steps into pixels of a 2560-wide image, so the ring covers the same share of
    // the view at other sizes. At width 2560 a step is 2 pixels and the ring spans distances 3 to
    // 20; at 1280 it is 4, and the ring spans 2 to 10.
    const float scale = 5120.0f / static_cast<float>(width);
    Sum ring;
    std::vector<double> steps;
    for (std::uint32_t j = 0; j < gh; ++j) {
        for (std::uint32_t i = 0; i < gw; ++i) {
            const std::size_t c = std::size_t{j} * gw + i;
            if (sky[c] == 0) continue;
            const float px = static_cast<float>(distance[c]) * scale;
            if (!(6.0f <= px && px <= 40.0f)) continue;
            ring.add(luma[c]);
            Sum outside;
            for (const glm::ivec2 o : AROUND) {
                const std::int64_t nx = static_cast<std::int64_t>(i) + o.x, ny = static_cast<std::int64_t>(j) + o.y;
                if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) continue;
                const std::size_t n = static_cast<std::size_t>(ny) * gw + static_cast<std::size_t>(nx);
                // Compares only with sky one step farther from the seeds, so a positive step means
                // the luma falls going outwards: 0.10 against an outer mean of 0.06 gives 0.04.
                if (sky[n] != 0 && distance[n] == distance[c] + 1) outside.add(luma[n]);
            }
            if (outside.count > 0) steps.push_back(luma[c] - outside.mean().mean);
        }
    }
    HaloRing out;
    out.ring = ring.mean();
    if (!steps.empty()) {
        // Floored, unlike the percentile the families take.
        std::sort(steps.begin(), steps.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        // Taking the 98th percentile rather than the maximum keeps a few stray samples, such as
        // single bright sky pixels, from deciding: of 120 sorted steps it picks index 117 and
        // ignores the two above.
        const auto at = static_cast<std::size_t>(std::floor(0.98 * static_cast<double>(steps.size())));
        out.step = steps[std::min(at, steps.size() - 1)];
    }
    return out;
}

FireLookResult fire_look_checks(std::string_view scene, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, const CaptureCamera& camera, const game::mirror::ClientWorld& world,
                                glm::vec3 sun) {
    if (scene == "fire") return judge_fire_look(measure_fire_look(pixels, width, height, camera, world, sun));
    if (scene == "light-night" || scene == "light-night-flicker")
        return judge_halo_ring(scene, measure_halo_ring(pixels, width, height, camera, world));
    return {};
}

}  // namespace client::scene_harness
