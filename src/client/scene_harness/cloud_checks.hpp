#pragma once
// The cloud scenes' sky checks: the sky profile (each sky pixel's luma over the 5th percentile of
// its quarter-degree band of elevation), its verdict for the "clouds" scene, and the cloud-kinds
// check, which counts the view tiles where the CPU cloud model puts visible cloud by kind, the
// afterglow check (the lit cumulus still glows red with the sun just under the horizon) and the
// overcast check (under full cover the day's ground is dimmer and nearly shadowless under a grey
// horizon than under a clear sky, and the night's ground is nearly black).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/night_checks.hpp"

namespace client::scene_harness {

struct CloudProfile {
    std::uint64_t sky_pixels = 0;   // those above 3 degrees
    double sky_std_dev = 0.0;       // of luma over the band's floor, 0..1
    double covered_fraction = 0.0;  // sky pixels 10/255 or more over their floor
    std::uint64_t black_pixels = 0;  // sky pixels under 1/255
};
CloudProfile clouds_check_profile(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                  glm::quat rotation);

// "CloudSky { pixels: .., std_dev: .., covered: .., black: .. }".
std::string cloud_sky_debug(const CloudProfile& profile);

// With clouds expected the sky must vary by 6/255 or more and be 5 % to 60 % covered; without,
// it must stay under 6/255. Either way it must show sky, none of it black.
std::expected<CloudProfile, std::string> clouds_sky_verdict(const CloudProfile& profile, bool clouds_expected);
// The profile of the capture, then its verdict.
std::expected<CloudProfile, std::string> clouds_check_verdict(std::span<const std::uint8_t> image, std::uint32_t width,
                                                              std::uint32_t height, glm::quat rotation, bool clouds_expected);

struct CloudKindShares {
    std::array<double, 3> shares{};  // sheet, cumulus, wisp
    std::uint64_t total = 0;
};
// Over the present tiles holding at least 0.125 of visible cloud, each under its largest slot
// (the later slot on a tie).
CloudKindShares cloud_kind_shares(const CloudTileGrid& grid);

struct CloudKindsResult {
    std::vector<std::string> info;
    std::optional<std::string> failure;
};
// "clouds-kinds": the cumulus share of the CPU model's visible cloud in the view, at least 0.99.
CloudKindsResult cloud_kinds_check(std::string_view scene, std::uint32_t width, std::uint32_t height,
                                   const CaptureCamera& camera, const NightCloudInputs& clouds);

// What a sky block of the cloud checks logged and, when it failed, why.
struct CloudBlockResult {
    std::vector<std::string> info;
    std::optional<std::string> failure;
};

// Mean red minus blue (stored values, 0..1, may be negative) at the centres of the present tiles
// holding at least 0.125 of cloud, and their count.
struct Afterglow {
    std::uint64_t pixels = 0;
    double red_minus_blue = 0.0;
};
Afterglow afterglow_measure(std::span<const std::uint8_t> image, const CloudTileGrid& grid);
// At least 100 cloud pixels, and red over blue by 20/255 at 1 degree under ("afterglow-1") or
// 10/255 at 3 degrees under (any other name).
std::optional<std::string> afterglow_verdict(std::string_view scene, const Afterglow& a);
// "afterglow-1" and "afterglow-3": the CPU model's cloud tiles of 8 px above 6 degrees.
CloudBlockResult afterglow_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                 std::uint32_t height, const CaptureCamera& camera, const NightCloudInputs& clouds);

// sRGB decoded, 0..1, weighted by the luma weights.
double linear_luma(const std::uint8_t* px);

// The overcast night's ground: the samples, and their mean luma x 255.
struct OvercastNight {
    std::uint64_t ground = 0;
    double luma = 0.0;  // x 255
};
OvercastNight overcast_night_measure(std::span<const std::uint8_t> image, std::span<const std::uint64_t> ground);
// At least 400 samples, and the mean within 0..8/255.
std::optional<std::string> overcast_night_verdict(const OvercastNight& n);

// The overcast day against the clear-sky capture of the same view: the ground's linear luma over
// the clear one's, the ground the clear view shades (under 0.6 of its median luma) over the rest,
// and the colourfulness of the open sky within 5 degrees above the horizon.
struct OvercastDay {
    double ratio = 0.0, flat = 0.0, chroma = 0.0;
    std::uint64_t ground = 0, shadow = 0, band = 0;
};
std::string overcast_day_text(const OvercastDay& d);
// The ground ids (ray hits) and the band ids (open sky rising 0 to 5 degrees), in sample order.
OvercastDay overcast_day_measure(std::span<const std::uint8_t> image, std::span<const std::uint8_t> clear,
                                 std::span<const std::uint64_t> ground, std::span<const std::uint64_t> band);
// Either way a missing clear capture fails; then 400 samples of each kind, the ratio within
// 0.35..=0.75, shadows at least 0.66 of the lit ground and a band chroma of 0.04 at most.
std::optional<std::string> overcast_day_verdict(const OvercastDay& d, const std::optional<std::string>& reference_note);
// "overcast-day" and "overcast-night": every fourth pixel of every fourth row cast up to 256 m.
CloudBlockResult overcast_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                std::uint32_t height, const CaptureCamera& camera, const game::mirror::ClientWorld& world,
                                const std::filesystem::path& capture_path);

}  // namespace client::scene_harness
