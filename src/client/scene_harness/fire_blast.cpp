/*
 * Judges shots of an explosion by pixel brightness and hands the verdicts to a sink. The scene
 * name picks the check: one projects a sphere into the image and counts its bright pixels, while
 * the other two average luma over rings of ground around the blast's axis. Those rings are found
 * by casting view rays into the world, so their sample lists are pixel indices that fit only
 * images of the same width and camera. A mean is judged only once its ring has enough samples.
 */
#include "client/scene_harness/fire_blast.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {

constexpr float AXIS_X = 0.5f, AXIS_Z = 0.5f;
constexpr std::int32_t GROUND_Y = 64;
constexpr float RAY_LIMIT = 96.0f;
// The centre is 1.7 above the ground tops at 65, so a sphere of radius 1.5 ends at 65.2, clear of
// the ground.
constexpr glm::vec3 FIREBALL{0.5f, 66.7f, 0.5f};
constexpr float FIREBALL_RADIUS = 1.5f;
constexpr std::size_t MIN_RING_SAMPLES = 20;

void fireball_check(const FireCheckContext& ctx, CheckSink& sink) {
    // Stays NaN when the centre does not project into the image.
    double value = std::numeric_limits<double>::quiet_NaN();
    if (const auto centre = project_point(ctx, FIREBALL)) {
        // Pixels per world unit at the centre's distance, times the radius: a height of 720 seen
        // from 10 units gives 720 / (2 * 10 * 0.577) * 1.5, about 94 pixels.
        const float r = static_cast<float>(ctx.height) /
                        (2.0f * glm::length(FIREBALL - ctx.camera.translation) * scenes::kit::TAN_30) * FIREBALL_RADIUS;
        std::uint64_t counted = 0, bright = 0;
        for (std::uint32_t y = 0; y < ctx.height; ++y) {
            for (std::uint32_t x = 0; x < ctx.width; ++x) {
                const float dx = static_cast<float>(x) + 0.5f - centre->x, dy = static_cast<float>(y) + 0.5f - centre->y;
                if (!(std::sqrt(dx * dx + dy * dy) <= r)) continue;
                ++counted;
                if (fire_luma(ctx.pixels.data() + 4 * (std::size_t{y} * ctx.width + x)) >= 200.0 / 255.0) ++bright;
            }
        }
        // With no pixel in the disc this is 0 / 1, not a division by zero.
        value = static_cast<double>(bright) / static_cast<double>(std::max<std::uint64_t>(counted, 1));
    }
    report_check(sink, "E254 fireball", at_least("fireball sphere pixels with luma >= 200/255", value, 0.5));
}

void flash_check(const FireCheckContext& ctx, CheckSink& sink) {
    const CaptureLoad early = load_capture(ctx, "blast-flash-0");
    const auto* shot = std::get_if<renderer::image::Rgba8Image>(&early);
    if (shot == nullptr) {
        report_capture_problem(sink, "E254 flash", early);
        return;
    }
    // Built once from this scene's camera and used on both shots, so the difference is taken over
    // the same ground pixels.
    const std::vector<std::uint64_t> ring = ground_ring_samples(ctx, 4.0f, 10.0f);
    const auto [n, before] = ring_mean_luma(shot->pixels, ring, false);
    const double after = ring_mean_luma(ctx.pixels, ring, false).second;
    // Too few samples is a failure, not a pass: an empty ring's mean of 0 would say nothing about
    // the light.
    if (n < MIN_RING_SAMPLES) {
        report_check(sink, "E254 flash", {true, fmt::format("{} ring samples < {}", n, MIN_RING_SAMPLES)});
        return;
    }
    report_check(sink, "E254 flash", at_least("ring 4-10 m lift at 0.05 s over 1.0 s /255", (before - after) * 255.0, 20.0));
}

void scorch_check(const FireCheckContext& ctx, CheckSink& sink) {
    const auto [ni, inner] = ring_mean_luma(ctx.pixels, ground_ring_samples(ctx, 0.0f, 1.5f), true);
    const auto [no, outer] = ring_mean_luma(ctx.pixels, ground_ring_samples(ctx, 6.0f, 8.0f), true);
    if (std::min(ni, no) < MIN_RING_SAMPLES) {
        report_check(sink, "E254 scorch", {true, fmt::format("ring samples {} / {} < {}", ni, no, MIN_RING_SAMPLES)});
        return;
    }
    // The floor keeps a black outer ring from dividing by zero; any light inside then gives a huge
    // ratio, over the limit.
    const double ratio = inner / std::max(outer, std::numeric_limits<double>::min());
    report_check(sink, "E254 scorch", at_most("scorch over the ground 6-8 m out, linear luma", ratio, 0.6));
}

}  // namespace

std::vector<std::uint64_t> ground_ring_samples(const FireCheckContext& ctx, float lo, float hi) {
    std::vector<std::uint64_t> ring;
    if (ctx.world == nullptr) return ring;
    for (std::uint32_t y = 0; y < ctx.height; y += 2) {
        for (std::uint32_t x = 0; x < ctx.width; x += 2) {
            const BlockRayHit hit = cast_block_ray(*ctx.world, ctx.camera.translation, view_ray(ctx, x, y), false, RAY_LIMIT);
            if (hit.kind != BlockRayKind::Solid || hit.cell.y != GROUND_Y || hit.face != glm::ivec3(0, 1, 0)) continue;
            const float dx = hit.point.x - AXIS_X, dz = hit.point.z - AXIS_Z;
            const float d = std::sqrt(dx * dx + dz * dz);
            // Half-open, so rings that share a bound never share a sample. The index is widened
            // before the multiplication.
            if (lo <= d && d < hi) ring.push_back(std::uint64_t{y} * ctx.width + x);
        }
    }
    return ring;
}

std::pair<std::size_t, double> ring_mean_luma(std::span<const std::uint8_t> pixels, std::span<const std::uint64_t> ring,
                                              bool linear) {
    if (ring.empty()) return {0, 0.0};
    double sum = 0.0;
    for (const std::uint64_t k : ring) {
        const std::uint8_t* px = pixels.data() + 4 * k;
        sum += linear ? fire_linear_luma(px) : fire_luma(px);
    }
    return {ring.size(), sum / static_cast<double>(ring.size())};
}

bool owns_blast_scene(std::string_view scene) {
    // Keep these names in step with the dispatch in blast_checks, which does nothing for other
    // scenes.
    return scene == "blast-fireball" || scene == "blast-flash-1" || scene == "blast-scorch";
}

void blast_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene == "blast-fireball") fireball_check(ctx, sink);
    if (ctx.scene == "blast-flash-1") flash_check(ctx, sink);
    if (ctx.scene == "blast-scorch") scorch_check(ctx, sink);
}

}  // namespace client::scene_harness
