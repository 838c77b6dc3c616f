#pragma once
// The cloud scenes' sky checks: the sky profile (each sky pixel's luma over the 5th percentile of
// its quarter-degree band of elevation), its verdict for the "clouds" scene, and the cloud-kinds
// check, which counts the view tiles where the CPU cloud model puts visible cloud by kind.
#include <array>
#include <cstdint>
#include <expected>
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

}  // namespace client::scene_harness
