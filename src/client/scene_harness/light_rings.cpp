/*
 * Measures how the floor's brightness falls off around each torch and reports kinks, a bright
 * outer ring and the reach of the light. For each torch the floor samples are sorted into those
 * nearest to it, those far from every emitter and those without block light. The first group is
 * binned by distance and each bin reduced to its median; the other two supply the unlit level.
 * Kink and band can fail a scene, while the reach is only logged. Too little data in one torch is
 * tolerated as long as another torch gives the needed figure.
 */
#include "client/scene_harness/light_rings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/light_model.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

namespace wg = voxel_core::worldgen;

constexpr std::size_t MIN_BIN = 200;
constexpr double MAX_KINK = 3.0, BAND_OVER_UNLIT = 3.0, REACH_OVER = 3.0;
// Equal to the inner edge of the reference bin in light_ring_reach.
constexpr float FAR = 13.0f;

// `variant` selects the emitter list, so two views of one world can share it. `needs_band` turns a
// missing 8.5-9 m comparison into a failure; a band that is present is judged in every scene.
struct RingScene {
    std::string_view name;
    std::uint8_t variant;
    bool needs_band;
};
constexpr RingScene SCENES[] = {
    {"light-night", wg::LIGHT_NIGHT, false},
    {"light-night-top", wg::LIGHT_NIGHT, true},
    {"light-cave", wg::LIGHT_CAVE, false},
};

// Sorts the caller's vector in place and must not get an empty one, since the even case reads
// index n / 2 - 1. The size test in median_of_enough ensures that.
double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::optional<double> median_of_enough(std::vector<double>& v) {
    if (v.size() < MIN_BIN) return std::nullopt;
    return median(v);
}

std::string or_na(bool present, const std::string& text) { return present ? text : std::string("n/a"); }

}  // namespace

std::vector<RingBin> light_ring_samples(std::span<const RingSample> samples, float width, float from, float to) {
    // From 1 to 10 at width 0.25 this gives 36 bins. Rounding keeps a quotient slightly below a
    // whole number from losing a bin.
    const float span = std::round((to - from) / width);
    const std::size_t count = std::max<std::size_t>(span > 0.0f ? static_cast<std::size_t>(span) : 0, 1);
    std::vector<std::vector<double>> values(count);
    for (const RingSample& s : samples) {
        if (!(s.d >= from && s.d < to)) continue;
        const float at = std::trunc((s.d - from) / width);
        // In those 36 bins d = 2.3 gives 1.3 / 0.25 = 5.2, so bin 5. The clamp matters when the
        // width doesn't divide the range: [0, 4.9) at width 2 has two bins, and d = 4.5 would
        // otherwise land in a third.
        values[std::min(at > 0.0f ? static_cast<std::size_t>(at) : 0, count - 1)].push_back(s.luma);
    }
    std::vector<RingBin> bins(count);
    for (std::size_t i = 0; i < count; ++i)
        if (const auto m = median_of_enough(values[i])) bins[i] = {true, *m};
    return bins;
}

std::optional<float> light_ring_reach(std::span<const RingSample> samples) {
    const RingBin reference = light_ring_samples(samples, 2.0f, 13.0f, 15.0f).front();
    if (!reference.present) return std::nullopt;
    const std::vector<RingBin> profile = light_ring_samples(samples, 0.5f, 0.0f, 13.0f);
    // Runs from the outside in, so the first match is the farthest. Bin 9 covers 4.5 to 5 m and
    // returns 5.
    for (std::size_t i = profile.size(); i-- > 0;)
        if (profile[i].present && profile[i].median >= reference.median + REACH_OVER) return static_cast<float>(i + 1) * 0.5f;
    return 0.0f;
}

std::optional<std::pair<double, std::size_t>> light_ring_kink(std::span<const RingBin> bins) {
    std::optional<std::pair<double, std::size_t>> best;
    for (std::size_t i = 0; i + 3 < bins.size(); ++i) {
        if (!(bins[i].present && bins[i + 1].present && bins[i + 2].present && bins[i + 3].present)) continue;
        const double m0 = bins[i].median, m1 = bins[i + 1].median, m2 = bins[i + 2].median, m3 = bins[i + 3].median;
        // Compares the middle step with the mean of its neighbours, so a steady slope gives 0.
        // Medians 100, 98, 90, 88 have steps -2, -8, -2 and a kink of 6.
        const double kink = std::fabs((m2 - m1) - ((m1 - m0) + (m3 - m2)) / 2.0);
        if (!best || kink >= best->first) best = std::pair(kink, i + 2);
    }
    return best;
}

std::optional<std::string> torch_ring_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    const auto scene = std::find_if(std::begin(SCENES), std::end(SCENES), [&](const RingScene& s) { return s.name == ctx.scene; });
    if (scene == std::end(SCENES)) return std::nullopt;
    const std::span<const wg::LightEmitter> emitters = wg::light_emitters(scene->variant);
    std::vector<std::string> failures;
    bool profiled = false, banded = false;
    for (const wg::LightEmitter& torch : emitters) {
        if (torch.block != voxel_core::blocks::TORCH) continue;
        std::vector<RingSample> ring;
        std::vector<double> far, dark;
        for (const CropSample& s : ctx.samples) {
            // Keeps upward faces of ordinary blocks one below the torch's cell, the floor at its
            // foot. Light blocks are left out because their own brightness would distort the
            // profile.
            if (s.normal != glm::ivec3(0, 1, 0) || s.cell.y != torch.cell.y - 1 || s.kind != CropHit::Block || is_light_block(s.block))
                continue;
            if (4 * s.pixel + 3 > ctx.image.size()) std::abort();
            const double luma = byte_luma(ctx.image.data() + 4 * s.pixel);
            const auto distance = [&](const wg::LightEmitter& e) {
                return std::hypot(s.point.x - (static_cast<float>(e.cell.x) + 0.5f), s.point.z - (static_cast<float>(e.cell.z) + 0.5f));
            };
            const float d = distance(torch);
            float d_min = d;
            // The list includes this torch, so d_min never exceeds d, and d_min >= d below means
            // that no emitter is nearer. Emitters other than torches count too.
            for (const wg::LightEmitter& e : emitters) d_min = std::min(d_min, distance(e));
            if (d_min >= d) ring.push_back({d, luma});
            if (d_min >= FAR) far.push_back(luma);
            if (s.block_light == 0) dark.push_back(luma);
        }
        const auto kink_bins = light_ring_samples(ring, 0.25f, 1.0f, 10.0f);
        const auto kink = light_ring_kink(kink_bins);
        const RingBin band = light_ring_samples(ring, 0.5f, 8.5f, 9.0f).front();
        // Ground at least 13 m from all emitters is preferred; samples with zero block light stand
        // in when there are fewer than 200 of those.
        std::optional<double> unlit = median_of_enough(far);
        if (!unlit) unlit = median_of_enough(dark);
        const auto reach = light_ring_reach(ring);
        // The inner edge of the run's third bin, where the middle step lies: index 6 means 2.5 m.
        const double kink_at = kink ? 1.0 + 0.25 * static_cast<double>(kink->second) : 0.0;
        // The texts are built even for absent figures, hence the value_or defaults.
        info.push_back(fmt::format("scene {}: E240 torch {} ring_kink_max {} luma 8.5-9m {} unlit {} reach {} samples {}", ctx.scene,
                                   torch.name, or_na(kink.has_value(), kink ? fmt::format("{:.2f}/255 at {:.2f} m", kink->first, kink_at) : ""),
                                   or_na(band.present, fmt::format("{:.1f}", band.median)),
                                   or_na(unlit.has_value(), fmt::format("{:.1f}", unlit.value_or(0.0))),
                                   or_na(reach.has_value(), fmt::format("{:.1f} m", reach.value_or(0.0f))), ring.size()));
        if (kink) {
            profiled = true;
            if (kink->first > MAX_KINK)
                failures.push_back(fmt::format("{} ring_kink_max {:.2f}/255 at {:.2f} m > {}/255", torch.name, kink->first, kink_at, MAX_KINK));
        }
        if (band.present && unlit) {
            banded = true;
            if (band.median > *unlit + BAND_OVER_UNLIT)
                failures.push_back(
                    fmt::format("{} luma {:.1f} at 8.5-9 m > unlit {:.1f} + {}", torch.name, band.median, *unlit, BAND_OVER_UNLIT));
        }
    }
    // A scene in which nothing could be measured must not pass.
    if (!profiled) failures.push_back("no torch pool with a ring profile");
    if (scene->needs_band && !banded) failures.push_back("no torch pool with its 8.5-9 m ring and unlit ground");
    if (failures.empty()) return std::nullopt;
    return fmt::format("E240 {}: {}", ctx.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
