#pragma once
// The verdict of the seven terrain-v5 spot scenes: each scene's checks in their order (the
// surface views and share rows, the cave light checks, the block-light page rule of the cavern,
// the woodland's flowers), one failure text for all of them, and the scene's JSON report beside
// the capture.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/v5_surface.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t CAVERN_PAGES_PEAK_MAX = 768;
inline constexpr double FLOWER_SHARE_MIN = 0.002;

struct SpotCapture {
    std::string_view scene;
    std::span<const std::uint8_t> pixels;  // RGBA8, row by row
    std::uint32_t width = 0, height = 0;
    std::filesystem::path path;  // the capture; the report takes its stem
    CameraTransform camera;
    const game::mirror::ClientWorld* world = nullptr;  // the scene's own world, which the cave light rays cross
};

// Flower pixels on every second pixel of every second row: bright, saturated, red to purple.
std::uint64_t flower_pixels(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

// None when the scene passes or is not a spot scene (then nothing is written); else
// "<scene>: <failures joined by "; ">", or the report's path and the write error.
std::optional<std::string> v5_spot_checks(const SpotCapture& capture, std::vector<std::string>& info);
std::optional<std::string> v5_spot_checks(const SpotCapture& capture, const ViewSource& views, std::vector<std::string>& info);

}  // namespace client::scene_harness
