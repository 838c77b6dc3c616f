/*
 * Measures one captured picture and holds it to fixed brightness limits chosen by the scene's
 * name. exposure_step picks one check by that name and low_angle_step serves a single scene of its
 * own; a scene neither knows gets no verdict. The checks that measure here gather pixels by
 * position, by the direction of the camera ray or by a lookup in the world, total them exactly,
 * and push the measured line to `info` before judging, so a failing run still reports its numbers.
 * The returned text names the first limit broken, and an empty optional means a pass. Nothing is
 * kept between calls.
 */
#include "client/scene_harness/exposure_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/sunlit_samples.hpp"
#include "client/scene_harness/water_look.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "client/scenes/kit/terrain_cast.hpp"
#include "client/scenes/kit/view_measures.hpp"

namespace client::scene_harness {
namespace {

namespace kit = scenes::kit;

// cos 10 degrees: the cone about the sun (or its bearing) the sun-related checks read.
constexpr float SUN_CONE_COS = 0.9848077f;
// The least number of pixels or samples a mean must rest on. A check that uses it fails below this
// count, so a view that misses its subject can't pass on a handful of pixels.
constexpr std::uint64_t MIN_SAMPLES = 400;

// A borrowed view of the capture, four bytes a pixel in row order; the bytes must outlive it.
// count() comes from the bytes, not from width times height, so loops bound by it stay inside a
// capture shorter than its stated size.
struct Pixels {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width, height;
    std::size_t count() const { return bytes.size() / 4; }
    const std::uint8_t* at(std::size_t i) const { return bytes.data() + 4 * i; }
};

// Reads the first three bytes; the fourth has no part in any measure here.
bool clipped(const std::uint8_t* p) { return kit::clipped(p[0], p[1], p[2]); }

// Means over exact integer channel sums, weighted once: a uniform picture at a bound then reads
// exactly at the bound, where a running sum of per-pixel lumas drifts past it.
struct ChannelSums {
    // Whole numbers in 64 bits: a pixel adds at most 255 to a channel, so no picture that fits in
    // memory can overflow a sum.
    std::array<std::uint64_t, 3> sum{};
    std::uint64_t n = 0;
    void add(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        ++n;
    }
    void add(const std::uint8_t* p) { add(p[0], p[1], p[2]); }
    double channel(int k) const { return kit::mean_of(static_cast<double>(sum[k]), n); }  // 0..255
    // Weights the channel totals, not the pixels, and scales to 0..1, while channel() stays on
    // 0..255. Limits on luma are therefore written as n / 255.0, and report lines multiply by 255
    // again.
    double luma() const {
        return kit::mean_of((kit::LUMA_WEIGHT_R * static_cast<double>(sum[0]) + kit::LUMA_WEIGHT_G * static_cast<double>(sum[1]) +
                             kit::LUMA_WEIGHT_B * static_cast<double>(sum[2])) /
                                255.0,
                            n);
    }
};

// The share, 0..1, of clipped pixels among the first `first` in row order. The caller must keep
// `first` within count(), since it isn't checked here; zero pixels give a share of 0 because the
// divisor is at least 1.
double clipped_share(const Pixels& px, std::size_t first) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < first; ++i) c += clipped(px.at(i)) ? 1 : 0;
    return static_cast<double>(c) / static_cast<double>(std::max<std::size_t>(first, 1));
}

// Mean luma from pixel `first` to the end of the capture. A start past the end adds nothing, so
// callers needn't clamp it.
double mean_luma_from(const Pixels& px, std::size_t first) {
    ChannelSums sums;
    for (std::size_t i = first; i < px.count(); ++i) sums.add(px.at(i));
    return sums.luma();
}

// The unit ray through each pixel's centre, for the pixels the capture holds, rows outer.
template <class Visit>
void each_unit_ray(const Pixels& px, const glm::quat& rotation, Visit&& visit) {
    for (std::uint32_t y = 0; y < px.height; ++y) {
        for (std::uint32_t x = 0; x < px.width; ++x) {
            const std::size_t i = std::size_t{y} * px.width + x;
            // The index only grows in this order, so the first one past the capture ends the whole
            // walk.
            if (i >= px.count()) return;
            // Adding 0.5 aims at the pixel's centre. The ray is normalized because visitors
            // compare its dot product with a cosine, which holds only for unit vectors.
            const glm::vec3 d = glm::normalize(kit::camera_ray(
                rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, px.width, px.height));
            visit(i, y, d);
        }
    }
}

// Bright overall or burnt out at the top fails. Both limits are inclusive: a mean or share exactly
// at its limit passes.
std::optional<std::string> dusk(const Pixels& px, std::vector<std::string>& info) {
    const double m = mean_luma_from(px, 0);
    // Whole rows only: a height of 100 gives 33 rows. The clamp is needed because clipped_share
    // reads every pixel up to this number.
    const std::size_t top = std::min(std::size_t{px.height / 3} * px.width, px.count());
    const double f = clipped_share(px, top);
    info.push_back(fmt::format("scene {}: mean luma {:.1f}/255, top third clipped {:.3f} %", "dusk", m * 255.0, f * 100.0));
    if (m > 2.0 / 3.0 || f > 0.01)
        return fmt::format("dusk: mean luma {:.1f}/255 (max {:.0f}/255), top third {:.2f} % clipped (max {:.0f} %)",
                           m * 255.0, 170.0, f * 100.0, 1.0);
    return std::nullopt;
}

// Two limits: the whole picture's, judged by night_luma_check, and a floor for the ground, so that
// a bright sky can't hide black terrain.
std::optional<std::string> night(const Pixels& px, const SceneView& view, std::vector<std::string>& info) {
    const auto whole = night_luma_check(px.bytes);
    ChannelSums ground;
    each_unit_ray(px, view.rotation, [&](std::size_t i, std::uint32_t y, glm::vec3 d) {
        // Ground means the lower half of the picture and a ray pointing below the horizon; with a
        // tilted camera either test alone could let sky in. No ray is cast into the world.
        if (y >= px.height / 2 && d.y < 0.0f) ground.add(px.at(i));
    });
    const double t = ground.luma();
    const std::uint64_t n = ground.n;
    info.push_back(fmt::format("scene {}: lower-half terrain mean luma {:.1f}/255 over {} pixels", "night", t * 255.0, n));
    // The whole-picture verdict waits until here so that the terrain line is reported even when it
    // fails, and it takes precedence over the terrain's.
    if (!whole) return whole.error();
    if (n < MIN_SAMPLES || t < 4.0 / 255.0)
        return fmt::format("night terrain: mean luma {:.1f}/255 over {} pixels (min {:.0f}/255, {} pixels)", t * 255.0,
                           n, 4.0, MIN_SAMPLES);
    return std::nullopt;
}

// Held from both sides, since twilight may be neither crushed nor washed out; 8/255 and 60/255
// themselves pass.
std::optional<std::string> twilight(const Pixels& px, std::vector<std::string>& info) {
    const double m = mean_luma_from(px, 0);
    info.push_back(fmt::format("scene {}: mean luma {:.1f}/255", "twilight", m * 255.0));
    if (m < 8.0 / 255.0 || m > 60.0 / 255.0)
        return fmt::format("twilight: mean luma {:.1f}/255 not in {:.0f}..{:.0f}/255", m * 255.0, 8.0, 60.0);
    return std::nullopt;
}

// Judged in the order glare, sky, ground, so a picture that breaks several limits reports only the
// first.
std::optional<std::string> sunrise(const Pixels& px, const SceneView& view, std::vector<std::string>& info) {
    const glm::vec3 s = kit::sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
    ChannelSums sky_sums;
    each_unit_ray(px, view.rotation, [&](std::size_t i, std::uint32_t, glm::vec3 d) {
        // Sky above the horizon with the cone about the sun left out, so the sun's own brightness
        // doesn't raise the mean. A larger dot product means a smaller angle, hence the less-than.
        if (d.y > 0.0f && glm::dot(d, s) < SUN_CONE_COS) sky_sums.add(px.at(i));
    });
    const double sky = sky_sums.luma();
    const std::uint64_t sky_pixels = sky_sums.n;
    const double clipped = clipped_share(px, px.count());
    // Starts at row height / 2, rounded down: with 5 rows it takes rows 2 to 4, the middle one
    // included.
    const double lower = mean_luma_from(px, std::size_t{px.height / 2} * px.width);
    using kit::record_number;
    info.push_back(fmt::format("scene {}: Sunrise {{ clipped: {}, sky: {}, sky_pixels: {}, lower: {} }}", "sunrise",
                               record_number(clipped), record_number(sky), sky_pixels, record_number(lower)));
    if (clipped > 0.02) return fmt::format("sunrise glare: {:.2f} % clipped > {:.0f} %", clipped * 100.0, 2.0);
    if (sky_pixels < MIN_SAMPLES || sky > 215.0 / 255.0)
        return fmt::format("sunrise sky: mean luma {:.1f}/255 over {} pixels (max {:.0f}/255, min {} pixels)",
                           sky * 255.0, sky_pixels, 215.0, MIN_SAMPLES);
    if (lower < 30.0 / 255.0)
        return fmt::format("sunrise ground: lower-half mean luma {:.1f}/255 < {:.0f}/255", lower * 255.0, 30.0);
    return std::nullopt;
}

// The reverse of the sunrise selection: only the cone about the sun is averaged, with no horizon
// test. One text serves both the report line and the failure, so the two can't disagree.
std::optional<std::string> sun_glow(const Pixels& px, const SceneView& view, std::vector<std::string>& info) {
    const glm::vec3 s = kit::sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
    ChannelSums glow;
    each_unit_ray(px, view.rotation, [&](std::size_t i, std::uint32_t, glm::vec3 d) {
        if (glm::dot(d, s) >= SUN_CONE_COS) glow.add(px.at(i));
    });
    const double g = glow.luma();
    const std::uint64_t n = glow.n;
    const double c = clipped_share(px, px.count());
    const std::string text =
        fmt::format("{:.2f} % clipped (max {:.0f} %), sun glow mean luma {:.1f}/255 over {} pixels (max {:.0f}/255, min {} pixels)",
                    c * 100.0, 2.0, g * 255.0, n, 218.0, MIN_SAMPLES);
    info.push_back(fmt::format("scene {}: {}", "sunset-into-sun", text));
    if (g > 218.0 / 255.0 || n < MIN_SAMPLES || c > 0.02) return fmt::format("sunset glare: {}", text);
    return std::nullopt;
}

std::optional<std::string> afterglow(const Pixels& px, const SceneView& view, std::vector<std::string>& info) {
    const glm::vec3 s = kit::sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
    // The sun's bearing, flattened onto the horizon, so the cone stays in view when the sun itself
    // is below it. Normalized again because dropping y shortens the vector.
    const glm::vec3 b = glm::normalize(glm::vec3(s.x, 0.0f, s.z));
    ChannelSums glow;
    each_unit_ray(px, view.rotation, [&](std::size_t i, std::uint32_t, glm::vec3 d) {
        if (d.y > 0.0f && glm::dot(d, b) >= SUN_CONE_COS) glow.add(px.at(i));
    });
    const double c = clipped_share(px, px.count());
    const std::string text = fmt::format(
        "{:.2f} % clipped (max {:.0f} %), afterglow mean luma {:.1f}/255, RGB [{:.0f}, {:.0f}, {:.0f}] over {} pixels",
        c * 100.0, 2.0, glow.luma() * 255.0, glow.channel(0), glow.channel(1), glow.channel(2), glow.n);
    info.push_back(fmt::format("scene sunset-afterglow: {}", text));
    // Only clipping is judged; the glow's mean, colour and pixel count are reported without a
    // limit.
    if (c > 0.02) return fmt::format("sunset afterglow glare: {}", text);
    return std::nullopt;
}

std::vector<SunlitSample> samples_of(const Pixels& px, const SceneView& view, const game::mirror::ClientWorld& world) {
    return sunlit_samples(px.bytes, px.width, px.height, CaptureCamera{view.rotation, view.eye}, view.sun_azimuth_deg,
                          view.sun_elevation_deg, world);
}

std::optional<std::string> sunlit_grass_check(const Pixels& px, const SceneView& view,
                                              const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    ChannelSums grass;
    for (const SunlitSample s : samples_of(px, view, world))
        if (sunlit_grass(s)) grass.add(sunlit_channel(s, 0), sunlit_channel(s, 1), sunlit_channel(s, 2));
    const double m = grass.luma();
    const std::uint64_t n = grass.n;
    info.push_back(fmt::format("scene {}: sunlit grass mean luma {:.1f}/255 (min {:.0f}/255) over {} samples", "shadows",
                               m * 255.0, 76.0, n));
    // The count is tested before the mean, so too little grass is reported as such and not as dark
    // grass.
    if (n < MIN_SAMPLES) return fmt::format("{}: {} sunlit grass samples < {}", "shadows", n, MIN_SAMPLES);
    if (m < 76.0 / 255.0) return fmt::format("dark sunlit grass: mean luma {:.1f}/255 < {:.0f}/255", m * 255.0, 76.0);
    return std::nullopt;
}

// `bound` is exclusive: a percentile equal to it fails.
std::optional<std::string> sunlit_percentile_check(const Pixels& px, const SceneView& view,
                                                   const game::mirror::ClientWorld& world, std::uint32_t bound,
                                                   std::vector<std::string>& info) {
    const std::vector<SunlitSample> samples = samples_of(px, view, world);
    std::vector<std::array<std::uint8_t, 3>> colours;
    colours.reserve(samples.size());
    for (const SunlitSample s : samples) colours.push_back({sunlit_channel(s, 0), sunlit_channel(s, 1), sunlit_channel(s, 2)});
    const std::optional<std::uint8_t> p = kit::percentile99_channel(colours);
    info.push_back(fmt::format("scene {}: sunlit 99th-percentile channel {} (max {}, exclusive) over {} samples", view.name,
                               p ? fmt::format("Some({})", *p) : std::string("None"), bound, samples.size()));
    if (samples.size() < MIN_SAMPLES) return fmt::format("materials: {} sunlit samples < {}", samples.size(), MIN_SAMPLES);
    // The dereference relies on the count test above: an empty sample list has already returned by
    // then.
    if (*p >= bound) return fmt::format("washed out: the sunlit 99th-percentile channel {} >= {}", *p, bound);
    return std::nullopt;
}

// Shared by exposure_check_name and exposure_step, so both recognise the same afterglow scenes.
bool is_afterglow_scene(std::string_view scene) {
    return scene == "sunset-afterglow-0.7" || scene == "sunset-afterglow-3" || scene == "sunset-afterglow-8";
}

}  // namespace

// Must name the same scenes that exposure_step dispatches on; a scene added to one belongs in the
// other. The views point at string literals and stay valid.
std::optional<std::string_view> exposure_check_name(std::string_view scene) {
    if (scene == "dusk") return "dusk exposure";
    if (scene == "night") return "night exposure";
    if (scene == "sunrise") return "sunrise";
    if (scene == "shadows") return "sunlit grass";
    if (scene == "twilight") return "twilight exposure";
    if (scene == "materials" || scene == "materials-morning") return "sunlit percentile";
    if (scene == "underwater") return "underwater colour";
    if (scene == "sunset-into-sun") return "sun glow";
    if (is_afterglow_scene(scene)) return "afterglow";
    return std::nullopt;
}

std::optional<std::string> exposure_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                         const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                         std::vector<std::string>& info) {
    const Pixels px{pixels, view.width, view.height};
    const std::string_view name = view.name;
    if (name == "dusk") return dusk(px, info);
    if (name == "night") return night(px, view, info);
    if (name == "sunrise") return sunrise(px, view, info);
    if (name == "shadows") return sunlit_grass_check(px, view, world, info);
    if (name == "twilight") return twilight(px, info);
    // With bit 0 set, a percentile of 235 fails; with it clear, 235 passes and 236 fails.
    if (name == "materials") return sunlit_percentile_check(px, view, world, (variant_bits & 1u) ? 235 : 236, info);
    if (name == "materials-morning") return sunlit_percentile_check(px, view, world, 250, info);
    // This check isn't handed `info`, so no measurement line is added for it here.
    if (name == "underwater") return underwater_colour_check(name, pixels);
    if (name == "sunset-into-sun") return sun_glow(px, view, info);
    if (is_afterglow_scene(name)) return afterglow(px, view, info);
    return std::nullopt;
}

std::optional<std::string> low_angle_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                          const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    if (view.name != "low-angle") return std::nullopt;
    const Pixels px{pixels, view.width, view.height};
    std::uint64_t n = 0, bright = 0;
    // Every fourth pixel both ways casts one ray in 16 pixels: 1920 by 1080 needs 129,600 casts.
    // The 400 samples demanded thus stand for about 6,400 pixels of grass.
    for (std::uint32_t y = 0; y < px.height; y += 4) {
        for (std::uint32_t x = 0; x < px.width; x += 4) {
            const std::size_t i = std::size_t{y} * px.width + x;
            if (i >= px.count()) break;
            const glm::vec3 d = glm::normalize(kit::camera_ray(
                view.rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, px.width, px.height));
            const RayHit hit = kit::world_ray_cast(view.eye, d, 128.0f, world);
            // Upward faces only, so the sides of grass blocks don't count.
            if (!hit.hit || hit.normal != glm::ivec3(0, 1, 0)) continue;
            const auto block = world.block_at({hit.cell.x, hit.cell.y, hit.cell.z});
            if (!block || !is_grass_block(*block)) continue;
            ++n;
            const std::uint8_t* p = px.at(i);
            // One channel at 200 is enough, so a strongly tinted glow counts even where its luma
            // is modest.
            bright += (p[0] >= 200 || p[1] >= 200 || p[2] >= 200) ? 1 : 0;
        }
    }
    const double share = static_cast<double>(bright) / static_cast<double>(std::max<std::uint64_t>(n, 1));
    info.push_back(fmt::format("scene {}: backlit grass: {} of {} samples have a channel >= {} ({:.2f} %, max {:.0f} %)",
                               "low-angle", bright, n, 200, share * 100.0, 1.0));
    if (n < MIN_SAMPLES) return fmt::format("{}: {} grass samples < {}", "low-angle", n, MIN_SAMPLES);
    // Strictly under 1 %: 3 bright samples of 400 give 0.75 % and pass, while 4 of 400 give
    // exactly 1 % and fail.
    if (share < 0.01) return std::nullopt;
    return fmt::format("bright backlit grass: {:.2f} % of grass pixels have a channel \u2265 {} (max {:.0f} %)", share * 100.0,
                       200, 1.0);
}

}  // namespace client::scene_harness
