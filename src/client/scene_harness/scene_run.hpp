#pragma once
// One scene run's state and the steps the runner takes with it each frame: count settled
// frames (logging each change of what it waits for), give up 60 s after the app started, ask
// for the capture, wait for its file, then judge it. The steps are pure; the scene app's
// system feeds them the frame's state and carries out what they decide.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/scene_harness/cloud_shadow_check.hpp"
#include "client/scene_harness/hud_panels.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/settle.hpp"
#include "client/scene_harness/table.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"
#include "renderer/image/png.hpp"

namespace client::scene_harness {

struct FireSequenceStore;

inline constexpr std::uint32_t BASE_SETTLE_FRAMES = 60;
inline constexpr std::uint32_t TAA_SETTLE_FRAMES = 32;
inline constexpr double SETTLE_LIMIT_S = 60.0;
// Frames after the request in which the capture may still appear (601 checks in all).
inline constexpr std::uint32_t CAPTURE_WAIT_FRAMES = 600;

enum class ScenePhase : std::uint32_t { Settling = 0, Capturing = 1, Done = 2 };

// Resource: written by the builder, then owned by the runner.
struct SceneRun {
    std::optional<WaitKind> last_wait;
    std::filesystem::path capture_path;
    CameraTransform camera;
    ScenePhase phase = ScenePhase::Settling;
    std::uint32_t counter = 0;
    const SceneRow* row = nullptr;
    std::uint32_t width = 0, height = 0;
    // Bloom, temporal anti-aliasing, the high-preset byte, low quality.
    std::array<std::uint8_t, 4> stone_flags{};
    float stone_distance = 0.0f;  // far distance in metres
    std::uint32_t settle_frames = BASE_SETTLE_FRAMES;
    double settle_limit_s = SETTLE_LIMIT_S;  // a run not captured by then ends with status 2
    std::uint16_t horizon_m = 0;
    std::uint8_t sky_pending_logged = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// 60, 32 more with temporal anti-aliasing, and the scenes' own extras.
std::uint32_t scene_settle_frames(std::string_view scene, bool taa);

// The larger of (view radius - 2.25) x 32 and the horizon.
float scene_far_distance(std::uint32_t view_radius, std::uint16_t horizon_m);

enum class SettleAction : std::uint8_t { Wait, Capture, Timeout };

struct SettleStep {
    SettleAction action = SettleAction::Wait;
    std::vector<std::string> info;  // settle and sky-light lines
    std::string error;              // the status-2 line
};

// One settling frame; `sky_pending` is absent without sky light.
SettleStep settle_step(SceneRun& run, const std::optional<WaitReason>& reason, bool fonts_ready, std::uint32_t frame,
                       double elapsed_s, std::optional<bool> sky_pending);

enum class CaptureWait : std::uint8_t { Waiting, Missing, Present };

// One frame waiting for the capture file; a write the renderer has given up on is missing at
// once, not after the wait.
CaptureWait capture_step(SceneRun& run, bool file_exists, bool write_failed = false);

// What the judgement reads of the app beyond the image.
struct JudgeInputs {
    std::uint64_t live_fragments = 0;
    std::vector<PanelNode> hud_panels;  // "hud" only
    const game::mirror::ClientWorld* world = nullptr;  // the night and material look checks read its blocks
    std::vector<std::array<float, 3>> layer_albedo;  // mean linear albedo per texture layer; may be empty
    std::vector<std::string_view> disabled;  // the run's --disable words
    std::vector<glm::vec4> haze_cards;       // the heat haze cards drawn: centre, half width
    std::optional<bool> contact_shadows;     // the scene camera's; none when none was seen
    FireSequenceStore* sequences = nullptr;  // a sequence scene's recorded frames
    std::optional<float> cloud_cover;        // the run's fixed cloud cover: the scene's or the command line's
    std::optional<ShadowParity> shadow_parity;  // "cloud-shadow": the read-back map against the CPU model
    const game::mirror::LodStore* far_tiles = nullptr;  // the far terrain store, when the scene has one
};

struct Judgement {
    std::optional<std::string> failure;
    std::vector<std::string> judged_by;  // the scene checks that acted
    std::vector<std::string> info;       // the checks' measurement lines
};

// The size, the frame sanity test, then the scene's checks; the first failure wins.
Judgement judge_capture(const SceneRun& run, const std::expected<renderer::image::Rgba8Image, std::string>& capture,
                        const JudgeInputs& inputs);

// The run's closing lines.
std::string wrote_line(const SceneRun& run, std::uint64_t chunk_meshes, double elapsed_s);
// `missing` is the file that did not appear: the capture, or a probe's shot beside it.
std::string missing_line(const SceneRun& run, const std::filesystem::path& missing);
// The run was asked to end (its window closed) before its capture was judged.
std::string stopped_line(const SceneRun& run);
std::string failed_line(const SceneRun& run, const std::string& failure);
std::string judged_line(const SceneRun& run, const Judgement& judgement);

}  // namespace client::scene_harness
