#include "client/scene_harness/cloud_checks.hpp"

#include <algorithm>
#include <cmath>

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
constexpr double VISIBLE_CLOUD = 0.125;
constexpr double CUMULUS_MIN = 0.99;

}  // namespace

CloudProfile clouds_check_profile(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                  glm::quat rotation) {
    CloudProfile p;
    std::vector<std::vector<double>> bins;
    const CaptureCamera camera{rotation, glm::vec3(0.0f)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const glm::vec3 d = glm::normalize(pixel_ray(camera, x, y, width, height));
            const float e = std::asin(d.y) * RAD_TO_DEG - MIN_SKY_ELEVATION_DEG;
            if (!(e >= 0.0f)) continue;
            const std::uint8_t* px = image.data() + (std::size_t{y} * width + x) * 4;
            const double l = luma(px[0], px[1], px[2]);
            if (l < BLACK_LUMA) ++p.black_pixels;
            const std::size_t bin = base::saturating_cast<std::uint32_t>(std::floor(4.0f * e));
            if (bin >= bins.size()) bins.resize(bin + 1);
            bins[bin].push_back(l);
        }
    }
    std::uint64_t cloud = 0;
    double sum = 0.0, sum_sq = 0.0;
    for (std::vector<double>& bin : bins) {
        if (bin.empty()) continue;
        std::sort(bin.begin(), bin.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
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
    p.sky_std_dev = std::sqrt(std::max(sum_sq / n - (sum / n) * (sum / n), 0.0));
    p.covered_fraction = static_cast<double>(cloud) / n;
    return p;
}

std::string cloud_sky_debug(const CloudProfile& p) {
    return fmt::format("CloudSky {{ pixels: {}, std_dev: {}, covered: {}, black: {} }}", p.sky_pixels, f64_debug(p.sky_std_dev),
                       f64_debug(p.covered_fraction), p.black_pixels);
}

std::expected<CloudProfile, std::string> clouds_sky_verdict(const CloudProfile& p, bool clouds_expected) {
    if (p.sky_pixels == 0) return std::unexpected(std::string("clouds: no sky region"));
    if (p.black_pixels > 0) return std::unexpected(fmt::format("clouds: {} black sky pixels", p.black_pixels));
    const double s = p.sky_std_dev * 255.0;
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

CloudKindsResult cloud_kinds_check(std::string_view scene, std::uint32_t width, std::uint32_t height,
                                   const CaptureCamera& camera, const NightCloudInputs& clouds) {
    CloudKindsResult r;
    if (!clouds.clouds_drawn) {
        r.failure = "cloud kinds: clouds off, nothing drawn";
        return r;
    }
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

}  // namespace client::scene_harness
