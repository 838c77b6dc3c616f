#pragma once
// The cloud motion scenes' sequence: once the scene has settled, 120 consecutive frames, the
// first at temporal anti-aliasing phase 0, each posed (a flight through a cloud, or a slow turn
// about the vertical), captured beside the scene's own capture as "{stem}-{:03}.png" with a
// compact sorted JSON file of the frame's pose, timing and image conventions; then the run
// settles 32 frames again and captures and judges as usual.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/world.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t MOTION_FRAMES = 120;
inline constexpr std::uint32_t MOTION_RESETTLE_FRAMES = 32;
// The turning scenes start this far left of their base yaw and turn 0.1 degrees a frame.
inline constexpr float MOTION_YAW_LEAD_DEG = 6.0f;
inline constexpr float OVERHEAD_YAW_DEG = 90.0f;
inline constexpr float OVERHEAD_PITCH_DEG = 72.0f;

// Resource of the motion scenes.
struct Motion {
    std::uint32_t frame = 0;  // the next frame of the sequence
    bool started = false;
    bool finished = false;
};

struct MotionPose {
    CameraTransform camera;
    std::optional<float> yaw_deg, pitch_deg;  // the turning scenes'
    std::string_view checkpoint;              // the style flight's named frames; empty elsewhere
};

// Frame u of the scene's sequence; `position` is where a turning scene's camera stands.
MotionPose cloud_motion_pose(const SceneRow& row, std::uint32_t u, glm::vec3 position);

// "{stem}-{:03}.png" beside the capture ("cloud-motion" without a stem).
std::filesystem::path motion_frame_path(const std::filesystem::path& capture, std::uint32_t u);

struct MotionFrameRecord {
    const SceneRow* row = nullptr;
    std::uint32_t u = 0;
    MotionPose pose;
    std::uint32_t app_frame = 0;
    std::uint32_t cloud_seed = 0;
    bool cloud_time_fixed = false;
    double cloud_time_s = 0.0;
    std::uint32_t width = 0, height = 0;
};
// One object, compact, keys in ascending order; numbers that are not finite as null.
std::string motion_metadata_json(const MotionFrameRecord& record);

// The sequence holds the runner's own capture while it runs.
bool cloud_motion_running(const engine::World& w);

// Pre-update, every frame of a motion scene: starts when the settle count is reached, poses the
// camera, writes the frame's metadata and asks for its capture; hands the run back after 120.
void cloud_motion_step(engine::World& w, engine::Entity camera);

// Post-start-up, once: the scene camera's deband dithering off.
void disable_deband_dither(engine::World& w);

}  // namespace client::scene_harness
