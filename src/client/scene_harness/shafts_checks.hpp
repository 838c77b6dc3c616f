#pragma once
// The light-shaft scenes against their shafts-off shot (the same view, taken while the shafts
// were still held off, "<stem>-off.png" beside the capture): the hall ("shafts") must brighten in
// its beam rectangle without banding, the grove ("shafts-forest") must show structure across it.
// With no off shot (a preset without shafts) the beam is only logged. Beside the check, the
// scene's set-up: the shafts drawn, held off until the off shot is taken.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.hpp"

namespace client::scene_harness {

inline constexpr double SHAFTS_GAIN_MIN = 1.15;
inline constexpr double SHAFTS_ROW_STEP_MAX = 4.0 / 255.0;
inline constexpr double SHAFTS_LIFT_MIN = 5.0 / 255.0;
inline constexpr double SHAFTS_STRUCTURE_MIN = 1.5 / 255.0;
inline constexpr double SHAFTS_LUMA_FLOOR = 0.000001;

// A rectangle as fractions of the image's width and height.
struct BeamRect {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

enum class ShaftsRules { Hall, Grove };

struct ShaftsScene {
    BeamRect beam;
    ShaftsRules rules = ShaftsRules::Hall;
};

// "shafts" (hall) and "shafts-forest" (grove); none for any other scene.
std::optional<ShaftsScene> shafts_scene(std::string_view scene);

// The mean of the rectangle's row means and the largest change between two consecutive rows.
struct RowStats {
    double mean = 0.0;
    double step = 0.0;
};
RowStats region_row_stats(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, BeamRect beam);

// The spread (standard deviation) over the rectangle's columns of each column's mean luma
// difference, capture less reference; 0 for a rectangle without rows or columns. Both images
// are width x height.
double beam_structure(std::span<const std::uint8_t> capture, std::span<const std::uint8_t> reference,
                      std::uint32_t width, std::uint32_t height, BeamRect beam);

// The hall's gain and row-step failures, "shafts: " and both joined by ", "; none when neither.
std::optional<std::string> shafts_hall_verdict(double beam, double row_step, double reference);

// The scene's verdict on the measures: beam B with row step, the off shot's mean R, structure S.
std::optional<std::string> shafts_verdict(ShaftsRules rules, double beam, double row_step, double reference,
                                          double structure);

struct ShaftsResult {
    std::vector<std::string> info;
    std::optional<std::string> failure;
};

// The whole check for one capture; no line and no failure for scenes other than the two.
ShaftsResult shafts_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                          std::uint32_t height, const std::filesystem::path& capture);

// The off shot is taken while the runner's settled count stands at the required count less 34
// (never for 33 or fewer), once, and only under the "high" preset: the capture follows 34
// settled frames later, the anti-aliasing's history by then all of shafts.
inline constexpr std::uint32_t SHAFTS_OFF_SHOT_AHEAD = 34;
bool shafts_off_shot_planned(std::string_view scene, std::string_view preset);
bool shafts_off_shot_due(bool settling, std::uint32_t settled, std::uint32_t settle_frames);

// Whether the scene camera draws on the frame the runner's count reaches `settled`: the `lead`
// frames up to the off shot's, so that it is drawn with the history the capture has.
bool shafts_off_shot_draws(std::uint32_t settled, std::uint32_t settle_frames, std::uint32_t lead);

// For the two shaft scenes: deletes a stale off shot beside the capture; draws the shafts when
// the graphics record asks for them; under "high" holds them and takes the off shot.
void add_shafts_scene(engine::App& app, std::string_view scene, std::string_view preset, bool shafts,
                      const std::filesystem::path& capture);

}  // namespace client::scene_harness
