#pragma once
// The terrain-v5 cave scenes' light checks (label E141 c): what the renderer drew against what
// the light there says it should have drawn. One ray per 2 x 2 pixels through the scene's world,
// the block and sky light of the cell in front of each hit, and per scene: a cave far from any
// opening black where no light reaches ("v5-cave-dark"), the light falling off with depth inside
// a cave mouth, with the same darkness rule failing once the unlit mask is left out
// ("v5-mouth-in"), and the rock about the light blocks of a cavern lit well above the unlit rock,
// away from the blocks' own pixels and their halo ("v5-cavern-glow").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "base/json/value.hpp"
#include "client/scene_harness/light_darkness.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr glm::vec3 MOUTH_OPENING{-2635.0f, 120.0f, -662.0f};
inline constexpr double CAVE_SHARE_FLOOR = 0.01;     // of the rays, for each of near and deep
inline constexpr double CAVE_LEVEL0_LUMA_MAX = 2.0;  // /255, the plain level-0 bound
inline constexpr std::uint64_t CAVE_DARK_MIN_SAMPLES = 1000;
inline constexpr double MOUTH_RATIO = 3.0;
inline constexpr std::uint64_t GLOW_MIN_SAMPLES = 100;
inline constexpr double GLOW_RATIO = 8.0;

// "v5-cave-dark", "v5-mouth-in" and "v5-cavern-glow".
bool is_v5_cave_scene(std::string_view scene);

// What every cave light check reads: the lit samples of the capture and the capture itself.
struct CaveLightContext {
    std::string_view scene;
    std::span<const std::uint8_t> image;  // RGBA8, rows top down
    std::uint32_t width = 0, height = 0;
    std::uint64_t cells = 0;  // (width/2) * (height/2), the rays cast
    std::vector<CropSample> samples;
};

// The lines a check logs and the failure texts it adds, each in order.
struct CaveLightOutcome {
    std::vector<std::string> info;
    std::vector<std::string> failures;
};

// Measures a crop over the context's samples, logs its line and writes
// report["crops"][name] = {"luma", "samples", "share_of"}.
CropStats record_cave_crop(const CaveLightContext& ctx, const LightCrop& crop, base::json::Value& report,
                           std::vector<std::string>& info);

struct CaveLightSetup {
    CaveLightContext ctx;
    CropStats level0;
};
// The steps all three scenes share: the lit samples, the "level-0" crop (no block light, sky
// level 0), and for the mouth and the cavern its plain luma bound.
CaveLightSetup cave_light_setup(std::string_view scene, const game::mirror::ClientWorld& world, const CameraTransform& camera,
                                std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                base::json::Value& report, CaveLightOutcome& out);

// Enough level-0 cells, near black on average and no bright cluster of 64 px: the first test
// that fails, or none.
std::optional<std::string> cave_dark_rule(const LevelStats& stats);
// The rule's verdict as the log lines write it: Ok(()) or Err("text").
std::string rule_verdict_text(const std::optional<std::string>& verdict);

void cave_dark_check(const CaveLightContext& ctx, base::json::Value& report, CaveLightOutcome& out);
void mouth_in_check(const CaveLightContext& ctx, base::json::Value& report, CaveLightOutcome& out);

// The distance in pixels from every half-resolution cell to the nearest one whose sample shows a
// light block's face: a two-pass chamfer (1, sqrt 2) over the cells, doubled.
std::vector<float> emitter_distance_map(std::span<const CropSample> samples, std::uint32_t width, std::uint32_t height);
// Every light block of the world's chunks at and about the chunks of the samples' lit cells.
std::vector<glm::ivec3> emitter_cells_near(const game::mirror::ClientWorld& world, std::span<const CropSample> samples);

void cavern_glow_check(const CaveLightContext& ctx, const game::mirror::ClientWorld& world, const CropStats& level0,
                       base::json::Value& report, CaveLightOutcome& out);

// Setup and the scene's own check; nothing for a scene that is not one of the three.
CaveLightOutcome v5_cave_light_checks(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                      std::uint32_t height, const CameraTransform& camera,
                                      const game::mirror::ClientWorld& world, base::json::Value& report);

// The JSON text of a report, members sorted by key at every depth, two-space indent.
std::string sorted_report_text(const base::json::Value& report);

struct V5CaveRun {
    std::string_view scene;
    std::span<const std::uint8_t> image;
    std::uint32_t width = 0, height = 0;
    std::filesystem::path capture_path;
    CameraTransform camera;
};
struct V5CaveResult {
    std::vector<std::string> info;
    std::optional<std::string> failure;  // "{scene}: {texts joined by "; "}"
};
// The cave scenes' checks with their report beside the capture (its extension made "json");
// none for any other scene. A report that cannot be written fails with its path and why.
V5CaveResult v5_caves_checks(const V5CaveRun& run, const game::mirror::ClientWorld& world);

}  // namespace client::scene_harness
