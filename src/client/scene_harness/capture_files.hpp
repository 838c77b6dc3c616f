#pragma once
// The files beside a scene capture (the pan scene's static shot, the light-shaft scenes'
// effect-off shot), rectangles cut from an image, and the frame sanity tests that every
// capture passes before its scene's own checks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client::scene_harness {

// "<stem>-static.png" / "<stem>-off.png" in the capture's folder; "pan" / "shafts" stand in
// for a stem that is missing or not UTF-8.
std::filesystem::path static_capture_path(const std::filesystem::path& capture);
std::filesystem::path off_capture_path(const std::filesystem::path& capture);

// The pixels of [x0, x1) x [y0, y1), clamped to the image, row by row.
std::vector<std::uint8_t> rect_pixels(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);

// Fails a frame whose luma standard deviation is under 8/255.
std::expected<void, std::string> flat_frame_check(std::span<const std::uint8_t> image);

// The first test of every capture, by scene: the flat test alone, the uniform-colour test
// alone (dark interiors), or the flat test and then the share of pure-black pixels.
std::expected<void, std::string> frame_sanity_check(std::string_view scene, std::span<const std::uint8_t> image);

}  // namespace client::scene_harness
