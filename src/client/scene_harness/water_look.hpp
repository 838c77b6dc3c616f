#pragma once
// How water looks in a capture: at most two dark blobs in the coast's crop of the shallow sea, no
// dark line across the lake seen from the shore, and from below the surface the bright circle of rays that leave the water (inside the
// critical angle) standing out against the surface that mirrors the dark water outside it, in a
// capture that keeps water's colour (blue above red) and enough light. Each logs its line whether
// it passes or fails and returns the failure text; scenes it does not serve pass at once.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/image_metrics.hpp"

namespace client::scene_harness {

inline constexpr double WATER_LINE_MAX = 3.3 / 255.0;
inline constexpr std::uint32_t WATER_LINE_REACH = 3;  // rows to each neighbour
inline constexpr double UNDERWATER_LUMA_MIN = 40.0 / 255.0;
inline constexpr float LAKE_SURFACE_Y = 65.0f;
inline constexpr double SNELL_RATIO_MIN = 1.5;
inline constexpr std::uint64_t SNELL_SAMPLES_MIN = 1000;
inline constexpr std::size_t SEA_BLOBS_MAX = 2;

// out[i] is the mean of values[i - r ..= i + r], the end values repeated past either end; a
// running sum, so the work does not grow with r. values must not be empty; out as long as values.
void box_mean_1d(std::span<const double> values, std::uint32_t r, std::span<double> out);

// The coast's crop of the sea (x 0.508..0.742, y 0.660..0.868 of the capture): the 4-connected
// blobs of pixels whose integer luma lies under 0.85 of their box-blurred surround (radius 24
// rows of a 1440-row capture), those of at least 40 pixels of a 1440-row capture kept, largest
// first, and the share of dark pixels in the crop. None when the capture is under 5 x 5.
struct DarkBlobs {
    std::vector<std::uint64_t> sizes;
    double dark_share = 0.0;
};
std::optional<DarkBlobs> sea_dark_blobs(std::span<const std::uint8_t> image, std::uint32_t width,
                                        std::uint32_t height);
std::string dark_blobs_record(const DarkBlobs& d);
// Only "coast": at most two kept blobs.
std::optional<std::string> sea_crop_check(std::string_view scene, std::span<const std::uint8_t> image,
                                          std::uint32_t width, std::uint32_t height);

// The darkest row of the window's mean-luma profile against the darker of its neighbours three rows
// away; none when the window is too small to judge.
struct WaterLine {
    double dip = 0.0;
    std::uint32_t row = 0;  // image row
};
std::optional<WaterLine> darkest_water_line(std::span<const std::uint8_t> image, std::uint32_t width,
                                            std::uint32_t height);
// Only "lake".
std::optional<std::string> water_line_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height);

// Only "underwater": mean luma at least 40/255 and mean red not above mean blue.
std::optional<std::string> underwater_colour_check(std::string_view scene, std::span<const std::uint8_t> image);

// Every second pixel of every second row whose ray rises to the lake's surface square, split by its
// angle from the vertical against the critical angle: inside the window (3 degrees or more within
// it), outside (3 degrees or more beyond), and the rim band 3..10 degrees beyond.
struct SnellWindow {
    double window = 0.0, outside = 0.0;      // mean luma
    double rim_distortion = 0.0;             // share of the rim band brighter than halfway between
    std::array<std::uint64_t, 3> samples{};  // window, outside, rim
};
SnellWindow snell_window(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                         const CaptureCamera& camera);
std::string snell_record(const SnellWindow& s);
// Only "underwater": the window at least 1.5 times as bright as outside, over 1000 samples each.
std::optional<std::string> snell_window_check(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height, const CaptureCamera& camera);

}  // namespace client::scene_harness
