/*
 * Measures the sky and the ground under it in a capture and compares the figures with fixed
 * limits. Each check splits into a step that gathers numbers and a verdict that only reads them,
 * so either can be run alone. The kinds and afterglow checks rebuild the cloud field on the CPU
 * from the scene's setup to learn where cloud should be; the first judges that model alone, the
 * second reads the image at those places. The overcast check picks its pixels by casting rays into
 * the world, and by day also needs a clear-sky capture of the same view. Pixel ids are indices
 * into four-byte pixels, so images that share ids must share dimensions.
 */
#include "client/scene_harness/cloud_checks.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/scene_harness/setups.hpp"

namespace client::scene_harness {
namespace {

constexpr float MIN_SKY_ELEVATION_DEG = 3.0f;
constexpr float RAD_TO_DEG = 57.29578f;
constexpr double BLACK_LUMA = 0.00392156862745098;   // 1/255
constexpr double CLOUD_STEP = 0.0392156862745098;    // 10/255
constexpr double STD_DEV_BOUND = 0.023529411764705882;  // 6/255
constexpr double COVERED_MIN = 0.05, COVERED_MAX = 0.6;
constexpr std::uint32_t KINDS_TILE = 16;
constexpr float KINDS_MIN_ELEVATION_DEG = 3.0f;
// Shared by the kinds and afterglow checks, so both mean the same thing by a tile that shows
// cloud.
constexpr double VISIBLE_CLOUD = 0.125;
constexpr double CUMULUS_MIN = 0.99;
constexpr std::uint32_t AFTERGLOW_TILE = 8;
constexpr float AFTERGLOW_MIN_ELEVATION_DEG = 6.0f;
constexpr std::uint64_t AFTERGLOW_MIN_PIXELS = 100;
constexpr double AFTERGLOW_1_MIN = 0.0784313725490196;  // 20/255
constexpr double AFTERGLOW_3_MIN = 0.0392156862745098;  // 10/255
constexpr std::uint32_t OVERCAST_STEP = 4;
constexpr float OVERCAST_REACH = 256.0f;
constexpr std::uint64_t OVERCAST_MIN_SAMPLES = 400;
constexpr double OVERCAST_NIGHT_MAX = 0.03137254901960784;  // 8/255
constexpr float BAND_TOP_SINE = 0.0871557f;                 // 5 degrees
constexpr double SHADOW_OF_MEDIAN = 0.6;
// Limits on the ground's brightness under cloud as a share of the clear view's: too high means the
// cover dims too little, too low that it dims too much.
constexpr double RATIO_MIN = 0.35, RATIO_MAX = 0.75;
constexpr double FLAT_MIN = 0.66;
constexpr double CHROMA_MAX = 0.04;
// Floor for divisors in the overcast day figures, so a black or empty reference gives a huge or
// zero ratio instead of a division by zero.
constexpr double TINY = 1e-9;

// An empty list gives 0, because the divisor is never less than 1.
double mean_linear(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ids) {
    double sum = 0.0;
    for (const std::uint64_t id : ids) sum += linear_luma(image.data() + id * 4);
    return sum / static_cast<double>(std::max<std::size_t>(ids.size(), 1));
}

// The band's decode runs in single precision, as the shaders' would.
float decode_channel(std::uint8_t v) {
    const float c = static_cast<float>(v) / 255.0f;
    if (c <= 0.0f) return c;
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

// Sky brightens or darkens with height even without cloud, so each pixel is measured against the
// dark end of its own band of elevation, not against the whole sky. This takes two passes: the
// floor of a band is known only once all its pixels are collected.
CloudProfile clouds_check_profile(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                  glm::quat rotation) {
    CloudProfile p;
    std::vector<std::vector<double>> bins;
    const CaptureCamera camera{rotation, glm::vec3(0.0f)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const glm::vec3 d = glm::normalize(pixel_ray(camera, x, y, width, height));
            const float e = std::asin(d.y) * RAD_TO_DEG - MIN_SKY_ELEVATION_DEG;
            // Written as a negated comparison so that a NaN from asin, possible if rounding pushes
            // d.y just past 1, is skipped along with the pixels below 3 degrees.
            if (!(e >= 0.0f)) continue;
            const std::uint8_t* px = image.data() + (std::size_t{y} * width + x) * 4;
            const double l = luma(px[0], px[1], px[2]);
            if (l < BLACK_LUMA) ++p.black_pixels;
            // Four bins to a degree, counted from 3 degrees up: an elevation of 5.6 gives e = 2.6
            // and bin 10.
            const std::size_t bin = base::saturating_cast<std::uint32_t>(std::floor(4.0f * e));
            if (bin >= bins.size()) bins.resize(bin + 1);
            bins[bin].push_back(l);
        }
    }
    std::uint64_t cloud = 0;
    double sum = 0.0, sum_sq = 0.0;
    for (std::vector<double>& bin : bins) {
        // Growing the list to reach a high bin can leave lower ones empty, and the percentile
        // index below needs at least one entry.
        if (bin.empty()) continue;
        std::sort(bin.begin(), bin.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        // The index is cut down to a whole number: 101 pixels take entry 5, while 20 or fewer take
        // the darkest one. Pixels darker than the floor give a negative d, which still counts
        // towards the deviation.
        const double floor = bin[static_cast<std::size_t>(static_cast<double>(bin.size() - 1) * 0.05)];
        for (const double l : bin) {
            const double d = l - floor;
            if (d >= CLOUD_STEP) ++cloud;
            sum += d;
            sum_sq += d * d;
        }
        p.sky_pixels += bin.size();
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(p.sky_pixels, 1));
    // Variance as the mean square less the squared mean. On an even sky rounding can bring that
    // slightly below zero, so it is clamped before the root.
    p.sky_std_dev = std::sqrt(std::max(sum_sq / n - (sum / n) * (sum / n), 0.0));
    p.covered_fraction = static_cast<double>(cloud) / n;
    return p;
}

std::string cloud_sky_debug(const CloudProfile& p) {
    return fmt::format("CloudSky {{ pixels: {}, std_dev: {}, covered: {}, black: {} }}", p.sky_pixels, f64_debug(p.sky_std_dev),
                       f64_debug(p.covered_fraction), p.black_pixels);
}

// The tests run from the most basic to the most specific, and the first to fail gives the message.
// A view without sky has a deviation of 0 and would otherwise pass as a cloudless one.
std::expected<CloudProfile, std::string> clouds_sky_verdict(const CloudProfile& p, bool clouds_expected) {
    if (p.sky_pixels == 0) return std::unexpected(std::string("clouds: no sky region"));
    if (p.black_pixels > 0) return std::unexpected(fmt::format("clouds: {} black sky pixels", p.black_pixels));
    const double s = p.sky_std_dev * 255.0;
    // With clouds off only the deviation is judged; the covered fraction plays no part.
    if (!clouds_expected) {
        if (p.sky_std_dev < STD_DEV_BOUND) return p;
        return std::unexpected(fmt::format("clouds off: sky std dev {:.2f}/255 \u2265 {}/255", s, 6));
    }
    if (p.sky_std_dev < STD_DEV_BOUND) return std::unexpected(fmt::format("clouds: sky std dev {:.2f}/255 < {}/255", s, 6));
    if (p.covered_fraction >= COVERED_MIN && p.covered_fraction <= COVERED_MAX) return p;
    return std::unexpected(
        fmt::format("clouds: covered fraction {:.3f} outside {}..={}", p.covered_fraction, COVERED_MIN, COVERED_MAX));
}

std::expected<CloudProfile, std::string> clouds_check_verdict(std::span<const std::uint8_t> image, std::uint32_t width,
                                                              std::uint32_t height, glm::quat rotation, bool clouds_expected) {
    return clouds_sky_verdict(clouds_check_profile(image, width, height, rotation), clouds_expected);
}

// Each tile counts once, for its strongest kind, however much cloud it holds. Without a countable
// tile all shares are 0, which the cumulus minimum then rejects.
CloudKindShares cloud_kind_shares(const CloudTileGrid& grid) {
    std::array<std::uint64_t, 3> counts{};
    CloudKindShares out;
    for (const CloudTile& t : grid.tiles) {
        if (!t.present || !(t.sum() >= VISIBLE_CLOUD)) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < 3; ++k)
            if (std::strong_order(t.kinds[k], t.kinds[best]) >= 0) best = k;
        ++counts[best];
        ++out.total;
    }
    const double total = static_cast<double>(std::max<std::uint64_t>(out.total, 1));
    for (std::size_t k = 0; k < 3; ++k) out.shares[k] = static_cast<double>(counts[k]) / total;
    return out;
}

// Takes no image: it tests whether the scene's setup puts the wanted kind of cloud in view, not
// how it was drawn. Clouds switched off is a failure here, not a skip.
CloudKindsResult cloud_kinds_check(std::string_view scene, std::uint32_t width, std::uint32_t height,
                                   const CaptureCamera& camera, const NightCloudInputs& clouds) {
    CloudKindsResult r;
    if (!clouds.clouds_drawn) {
        r.failure = "cloud kinds: clouds off, nothing drawn";
        return r;
    }
    // A scene without a setup of its own falls back to these values; afterglow_check repeats the
    // same ones.
    const CloudSetup setup = cloud_setup_for(scene).value_or(CloudSetup{1000.0, 0.0f, 0x5EEDC10Du, true});
    const clouds::CloudMaps field = cloud_cover_field(setup.seed, clouds.cover_override);
    const CloudTileGrid grid = cloud_kinds_cover(field, setup.time_s, camera, width, height, KINDS_TILE, KINDS_MIN_ELEVATION_DEG,
                                                 clouds::CoverSampling{1.0, clouds.blocky, false});
    const CloudKindShares k = cloud_kind_shares(grid);
    r.info.push_back(fmt::format("scene {}: visible cloud in the view cone (CPU twin): sheet {:.3f}, cumulus {:.3f}, wisp {:.3f} "
                                 "(cumulus min {})",
                                 scene, k.shares[0], k.shares[1], k.shares[2], CUMULUS_MIN));
    if (!(k.shares[1] >= CUMULUS_MIN))
        r.failure = fmt::format("cloud kinds: cumulus share {:.3f} < {} (shares [{:.3f}, {:.3f}, {:.3f}])", k.shares[1], CUMULUS_MIN,
                                k.shares[0], k.shares[1], k.shares[2]);
    return r;
}

// Reads one pixel per cloud tile. A pixel with red 180 and blue 150 adds 30/255, about 0.118;
// bluer pixels count against it. No tiles gives 0 pixels and a mean of 0, which the verdict turns
// away on the count.
Afterglow afterglow_measure(std::span<const std::uint8_t> image, const CloudTileGrid& grid) {
    Afterglow a;
    double sum = 0.0;
    for (const std::uint64_t id : cloud_kinds_collect(grid, [](double c) { return c >= VISIBLE_CLOUD; })) {
        const std::uint8_t* px = image.data() + id * 4;
        sum += (static_cast<double>(px[0]) - static_cast<double>(px[2])) / 255.0;
        ++a.pixels;
    }
    a.red_minus_blue = sum / static_cast<double>(std::max<std::uint64_t>(a.pixels, 1));
    return a;
}

std::optional<std::string> afterglow_verdict(std::string_view scene, const Afterglow& a) {
    if (a.pixels < AFTERGLOW_MIN_PIXELS) return fmt::format("afterglow: {} cloud pixels < {}", a.pixels, AFTERGLOW_MIN_PIXELS);
    const double bound = scene == "afterglow-1" ? AFTERGLOW_1_MIN : AFTERGLOW_3_MIN;
    if (a.red_minus_blue < bound)
        return fmt::format("afterglow: cloud pixels' red − blue {:.1f}/255 < {:.0f}/255", a.red_minus_blue * 255.0,
                           bound * 255.0);
    return std::nullopt;
}

CloudBlockResult afterglow_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                 std::uint32_t height, const CaptureCamera& camera, const NightCloudInputs& clouds) {
    const CloudSetup setup = cloud_setup_for(scene).value_or(CloudSetup{1000.0, 0.0f, 0x5EEDC10Du, true});
    const clouds::CloudMaps field = cloud_cover_field(setup.seed, clouds.cover_override);
    // The field has to be built from the same seed, time and cover as the drawn sky, or the tiles
    // would point at pixels without cloud. Smaller tiles than in the kinds check give more sample
    // points.
    const CloudTileGrid grid = cloud_kinds_cover(field, setup.time_s, camera, width, height, AFTERGLOW_TILE,
                                                 AFTERGLOW_MIN_ELEVATION_DEG, clouds::CoverSampling{1.0, clouds.blocky, false});
    const Afterglow a = afterglow_measure(image, grid);
    CloudBlockResult r;
    r.info.push_back(fmt::format("scene {}: afterglow red − blue: cumulus {:.1f}/255 over {} px (min {:.0f} at 1° under, "
                                 "{:.0f} at 3° under)",
                                 scene, a.red_minus_blue * 255.0, a.pixels, AFTERGLOW_1_MIN * 255.0, AFTERGLOW_3_MIN * 255.0));
    r.failure = afterglow_verdict(scene, a);
    return r;
}

// Undoes the sRGB curve before weighting, so that ratios of two results compare amounts of light:
// a byte of 128 is 0.502 as stored but about 0.216 decoded.
double linear_luma(const std::uint8_t* px) {
    const auto decode = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return double{LUMA_R} * decode(px[0]) + double{LUMA_G} * decode(px[1]) + double{LUMA_B} * decode(px[2]);
}

// Averages stored values without decoding them, since the night limit is itself given in /255 of
// the stored scale.
OvercastNight overcast_night_measure(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ground) {
    double sum = 0.0;
    for (const std::uint64_t id : ground) {
        const std::uint8_t* px = image.data() + id * 4;
        sum += luma(px[0], px[1], px[2]);
    }
    return {ground.size(), 255.0 * sum / static_cast<double>(std::max<std::size_t>(ground.size(), 1))};
}

// The luma arrives multiplied by 255 and is brought back to 0..1 for the limit. Testing for a pass
// rather than a failure makes a NaN fail.
std::optional<std::string> overcast_night_verdict(const OvercastNight& n) {
    const double l = n.luma / 255.0;
    if (n.ground >= OVERCAST_MIN_SAMPLES && l >= 0.0 && l <= OVERCAST_NIGHT_MAX) return std::nullopt;
    return fmt::format("overcast night: ground mean luma {:.2f}/255 over {} samples outside [{:.0f}, {:.0f}]/255 (or under {} "
                       "samples)",
                       n.luma, n.ground, 0.0, OVERCAST_NIGHT_MAX * 255.0, OVERCAST_MIN_SAMPLES);
}

std::string overcast_day_text(const OvercastDay& d) {
    return fmt::format("OvercastDay {{ ratio: {}, flat: {}, chroma: {}, ground: {}, shadow: {}, band: {} }}", f64_debug(d.ratio),
                       f64_debug(d.flat), f64_debug(d.chroma), d.ground, d.shadow, d.band);
}

// The clear view decides which ground lies in shadow, and the overcast image is then measured at
// those same pixels. Were the shadows sought in the overcast image itself, a nearly shadowless
// ground would leave none to compare.
OvercastDay overcast_day_measure(std::span<const std::uint8_t> image, std::span<const std::uint8_t> clear,
                                 std::span<const std::uint64_t> ground, std::span<const std::uint64_t> band) {
    std::vector<double> lumas;
    lumas.reserve(ground.size());
    const auto clear_luma = [&](std::uint64_t id) {
        const std::uint8_t* px = clear.data() + id * 4;
        return luma(px[0], px[1], px[2]);
    };
    for (const std::uint64_t id : ground) lumas.push_back(clear_luma(id));
    std::sort(lumas.begin(), lumas.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<std::uint64_t> shadow, lit;
    if (!lumas.empty()) {
        // With an even count this takes the upper of the two middle values. A median of 0.5 puts
        // the line at 0.3, and only ground strictly darker counts as shaded. The median pixel
        // itself is never under the line, so lit has an entry whenever there is ground.
        const double threshold = SHADOW_OF_MEDIAN * lumas[lumas.size() / 2];
        for (const std::uint64_t id : ground) (clear_luma(id) < threshold ? shadow : lit).push_back(id);
    }
    OvercastDay d;
    d.ground = ground.size();
    d.shadow = shadow.size();
    d.band = band.size();
    d.ratio = mean_linear(image, ground) / std::max(mean_linear(clear, ground), TINY);
    d.flat = mean_linear(image, shadow) / (lit.empty() ? TINY : std::max(mean_linear(image, lit), TINY));
    std::array<double, 3> sums{};
    // Sums serve as well as means here, because the pixel count cancels out of the chroma: 50, 49
    // and 48 give (50 - 48) / 50 = 0.04, just at the limit. An empty or black band gives 0.
    for (const std::uint64_t id : band)
        for (std::size_t c = 0; c < 3; ++c) sums[c] += decode_channel(image[id * 4 + c]);
    const double mx = std::max({sums[0], sums[1], sums[2], 0.0});
    const double mn = std::min({sums[0], sums[1], sums[2]});
    d.chroma = mx > 0.0 ? (mx - mn) / mx : 0.0;
    return d;
}

std::optional<std::string> overcast_day_verdict(const OvercastDay& d, const std::optional<std::string>& reference_note) {
    // Comes before the figures because without a clear capture they have nothing valid to be
    // compared with.
    if (reference_note) return fmt::format("overcast day: {} (logged against itself)", *reference_note);
    // The smallest of the three counts decides. This must precede the limits: an empty band has
    // chroma 0 and would pass its test unseen.
    if (std::min({d.ground, d.shadow, d.band}) < OVERCAST_MIN_SAMPLES)
        return fmt::format("overcast day: ground {}, cast shadow {} or horizon band {} samples < {}", d.ground, d.shadow, d.band,
                           OVERCAST_MIN_SAMPLES);
    // The negated range also rejects a NaN, which would slip through two separate comparisons.
    if (!(d.ratio >= RATIO_MIN && d.ratio <= RATIO_MAX))
        return fmt::format("overcast day: ground linear luma {:.3f} × the clear view's outside {}..={}", d.ratio, RATIO_MIN,
                           RATIO_MAX);
    if (d.flat < FLAT_MIN) return fmt::format("overcast day: cast shadows {:.3f} × the sunlit ground < {}", d.flat, FLAT_MIN);
    if (d.chroma > CHROMA_MAX) return fmt::format("overcast day: horizon band chroma {:.3f} > {}", d.chroma, CHROMA_MAX);
    return std::nullopt;
}

// One ray grid supplies both sample lists. The night branch needs only the ground and returns
// before a reference is loaded; any other scene name is judged as day.
CloudBlockResult overcast_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                std::uint32_t height, const CaptureCamera& camera, const game::mirror::ClientWorld& world,
                                const std::filesystem::path& capture_path) {
    CloudBlockResult r;
    const std::vector<RaySample> samples = camera_ray_grid(camera, width, height, OVERCAST_STEP, OVERCAST_REACH, world);
    std::vector<std::uint64_t> ground, band;
    for (const RaySample& s : samples) {
        if (s.hit.hit) {
            ground.push_back(s.pixel);
        } else if (s.direction.y >= 0.0f && s.direction.y < BAND_TOP_SINE) {
            band.push_back(s.pixel);
        }
    }
    if (scene == "overcast-night") {
        const OvercastNight n = overcast_night_measure(image, ground);
        r.info.push_back(fmt::format("scene {}: overcast night ground mean luma {:.2f}/255 over {} samples", scene, n.luma, n.ground));
        r.failure = overcast_night_verdict(n);
        return r;
    }
    // The capture's own pixels and size go along with its path, and the note that comes back, when
    // set, makes the verdict fail whatever the figures say.
    const ReferenceCapture clear = load_reference_capture(capture_path, image, width, height, "clear");
    const OvercastDay d = overcast_day_measure(image, clear.pixels, ground, band);
    r.info.push_back(fmt::format("scene {}: overcast day {}", scene, overcast_day_text(d)));
    r.failure = overcast_day_verdict(d, clear.note);
    return r;
}

}  // namespace client::scene_harness
