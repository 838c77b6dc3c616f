#pragma once
// Checks that compare parts of a capture: the pan scene's capture against its static shot (a
// moving camera must not smear or shift the picture), still lake water without foam, and the
// bottom rows of a water scene without a seam stronger than the usual row-to-row change. Each
// logs its measurement whether it passes or fails. Also the camera pose of the pan scene.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/world.hpp"

namespace client::scene_harness {

inline constexpr double PAN_ALL_MAX = 0.03;
inline constexpr double PAN_REGION_MAX = 0.05;
inline constexpr double FOAM_MAX = 0.005;
inline constexpr std::uint32_t SEAM_BOTTOM_ROWS = 64;

// [x0, x1) x [y0, y1) in pixels.
struct PixelRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Corners given as fractions of the size (any order), scaled in single precision and truncated.
PixelRect fraction_rect(float fx0, float fy0, float fx1, float fy1, std::uint32_t width, std::uint32_t height);

// Of the rectangle's pixels inside the image, the share that is bright (luma >= 0.75) and
// nearly grey (saturation <= 0.15).
double foam_fraction(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, PixelRect rect);

// Steps between adjacent rows (mean absolute luma difference over the columns): the largest of
// the last 64 steps (between the bottom 65 rows) and the upper median of the steps above them.
// None for 65 rows or fewer.
struct RowStepStats {
    double bottom_max = 0.0;
    double median_above = 0.0;
};
std::optional<RowStepStats> bottom_row_step_stats(std::span<const std::uint8_t> image, std::uint32_t width,
                                                  std::uint32_t height);

// Largest over R, G, B of the mean absolute difference (0..1) of two equal-size images over
// the pixels whose centres lie in the fraction rectangle, ends included; all pixels without one.
struct FractionRegion {
    float x0 = 0.0f, y0 = 0.0f, x1 = 1.0f, y1 = 1.0f;
};
double mean_channel_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                               std::uint32_t height, std::optional<FractionRegion> region);

// Only the scene "pan" is judged; its static shot is read beside the capture.
std::expected<void, std::string> pan_diff_check(std::string_view scene, std::span<const std::uint8_t> capture,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::filesystem::path& capture_path);
// Only the lake scenes are judged.
bool foam_applies(std::string_view scene);
std::expected<void, std::string> foam_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height);
std::expected<void, std::string> water_edge_seam_check(std::span<const std::uint8_t> image, std::uint32_t width,
                                                       std::uint32_t height, double ratio);
// The water scenes' bound on the bottom rows' step against the median step; none for others.
std::optional<double> edge_seam_ratio(std::string_view scene);

// The pan scene's camera for the settling frame after `counter` settled ones: it stays home
// until the static shot plus four frames, turns to 60 degrees about +Y and sweeps back at half a
// degree a frame, home on the last settled frame.
struct PanPose {
    float yaw_deg = 0.0f;
    bool static_shot = false;  // take the static shot this frame
};
PanPose pan_pose(std::uint32_t counter, std::uint32_t settle_frames);
// Whether the pan scene draws the frame that brings its count to `settled`: the `lead` frames up
// to its static shot and up to its capture, each shot the last of them. The camera carries no
// image from frame to frame beyond what that lead gathers, so the sweep between would cost
// llvmpipe most of a second a frame and change neither image.
bool pan_draws(std::uint32_t settled, std::uint32_t settle_frames, std::uint32_t lead);

// The pan scene's per-frame system body: poses `camera` from the run's home pose and asks for
// the static shot when due. Acts only while settling.
void pan_step(engine::World& w, engine::Entity camera);

}  // namespace client::scene_harness
