#pragma once
// GPU pass times of a timed run: what the pass executor published (renderer::Diagnostics) is
// collected once per new measured frame into series by pass, pass group and frame total, beside
// the cloud passes, the clipper counts and the draw items.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/diagnostics.hpp"

namespace client::frametime {

inline constexpr std::size_t GPU_SERIES_RESERVE = 120000;

// The timing brackets, in index order.
inline constexpr std::array<std::string_view, 8> BRACKET_NAMES = {
    "shadows_shared", "shadows_early", "shadows_late", "atmosphere_luts",
    "atmosphere_environment", "sky", "fog", "ssao_bracket"};
// Pass groups; bit 1 << index in `missing_groups`.
inline constexpr std::array<std::string_view, 5> PASS_GROUPS = {"shadows", "atmosphere", "sky", "fog", "envmap"};

// Resource.
struct GpuTimings {
    std::vector<float> total_ms;
    std::vector<float> clouds_ms;
    std::vector<float> draw_items;
    std::vector<float> prepass_clipper;
    std::vector<float> shadow_clipper;
    std::optional<std::uint64_t> last_frame_at;  // stamp of the newest frame collected
    std::map<std::string, std::vector<float>, std::less<>> passes;
    bool clouds_incomplete = false;
    bool gpu_incomplete = false;
    std::uint8_t missing_groups = 0;
};

// Appends, reserving room for GPU_SERIES_RESERVE samples at the first push.
void push_sample(std::vector<float>& series, float value);

// The group of a top-level pass name ("shadows_" → shadows, "atmosphere_" → atmosphere,
// "lightprobe_" → envmap, "sky" and "fog" themselves); any other name is its own key.
std::string_view group_key(std::string_view name);

// Collects the newest measured frame of the store when it is newer than the last one collected;
// false when nothing new had arrived. Passes whose CPU span ran but whose GPU time is missing
// mark their group as missing.
bool collect_frame(GpuTimings& timings, const renderer::Diagnostics& diagnostics);

// The executor's brackets over this renderer's passes (names of the render graph's nodes).
std::vector<renderer::TimingBracket> bracket_table();

}  // namespace client::frametime
