#pragma once
// The app of one `--scene` run: a fixture world generated in the client round the scene
// camera, game time stepped by exactly 1/60 s a frame, the runner that waits for the world
// to settle, captures and judges. Nothing under HarnessRun reads the player's data folder or
// opens a socket.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "client/app/capture_target.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/table.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// One frame of game time.
inline constexpr std::int64_t SCENE_STEP_NS = 16'666'667;

// Marker resource: the run is a harness run.
struct HarnessRun {};

struct SceneCapture {
    std::uint32_t width = 0, height = 0;
    std::filesystem::path path;
};

// The capture of a scene: the folder joined with the name and ".png".
std::filesystem::path scene_capture_path(const std::filesystem::path& out_dir, std::string_view scene);

// The chunk filler of a fixture, for the worlds made here; none for a fixture without one.
singleplayer::LocalGenerate fixture_filler(WorldFixture f);
// The chunk filler a scene runs on: its row's fixture's, but the object platform for "hybrid-objects".
singleplayer::LocalGenerate scene_filler(const SceneRow& row);

// The scene camera's settings at the run's graphics record: the game camera's (its temporal
// anti-aliasing, bloom and contact shadows) with the scene's lens.
visuals::CameraVisuals scene_camera_visuals(const visuals::GraphicsSettings& graphics);

// The point-light pool a scene draws with: the preset's, but the high row's for the night fire's
// sequence, whose log shadow is judged under every preset.
std::uint8_t scene_point_lights(std::string_view scene, const visuals::GraphicsSettings& graphics);

// The SceneRun the builder inserts.
SceneRun scene_run_for(const SceneRow& row, std::uint64_t seed, const visuals::GraphicsSettings& graphics,
                       const SceneCapture& capture);

// The app, not yet running; an error for a scene whose world or set-up is not built here.
// With a window app (`--windowed`) the scene is drawn into that app's window and captured from
// it; without one, into an offscreen image of the capture's size.
std::expected<std::unique_ptr<engine::App>, std::string> build_scene_app(const SceneRow& row, std::uint64_t seed,
                                                                         const visuals::GraphicsSettings& graphics,
                                                                         const SceneCapture& capture,
                                                                         std::unique_ptr<engine::App> window = nullptr);

// The client state the settle test reads, as a harness app holds it.
SettleInputs gather_settle_inputs(engine::World& world);

// The post-update system of the run.
void run_scene_checks(engine::World& world);

}  // namespace client::scene_harness
