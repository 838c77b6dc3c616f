#pragma once
// The "fonts" scene: sixteen sample lines in every script the game may show, shaped with the
// interface font; a glyph drawn as a missing-glyph box fails the run, and the lines are put
// on screen for the capture.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/world.hpp"

namespace client::scene_harness {

inline constexpr std::size_t FONT_SAMPLE_LINES = 16;

std::span<const std::string_view, FONT_SAMPLE_LINES> font_sample_lines();

// (missing glyphs, line) for every line with any, in line order.
std::vector<std::pair<std::uint32_t, std::string_view>> count_tofu(const std::function<std::uint32_t(std::string_view)>& missing);
// The list as the failure line shows it: [(3, "line"), ...].
std::string tofu_list_text(const std::vector<std::pair<std::uint32_t, std::string_view>>& tofu);

// Runs once, in the frame the interface fonts are ready.
void fonts_scene_step(engine::World& world);

}  // namespace client::scene_harness
