#pragma once
// The scripted flythrough's bookkeeping as plain functions: the path time that gains exactly one
// frame's step and stops on each capture point, the frame statistics of the legs, the settle and
// file waits with their exit codes, and the offline window's frame-time log. The app feeds them
// what the world holds each frame and carries out what they ask.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/fly_path.hpp"
#include "engine/time.hpp"

namespace client::offline {

inline constexpr std::size_t CAPTURE_COUNT = 3;
// Path times of the three stills, in seconds.
inline constexpr std::array<float, CAPTURE_COUNT> CAPTURE_TIMES = {10.0f, 20.0f, 30.0f};
// The path time gained by one frame, whatever the real frame took, so that the stills are the
// same from run to run.
inline constexpr float PATH_STEP_S = 1.0f / 60.0f;
inline constexpr std::uint32_t SETTLE_MIN_FRAMES = 60;
inline constexpr std::int64_t SETTLE_LIMIT_S = 60;
inline constexpr std::uint32_t FILE_WAIT_FRAMES = 600;
// Frames of a leg left out of the statistics: the first after a settle carry its cost.
inline constexpr std::uint32_t LEG_WARMUP_FRAMES = 11;

// The three stills in the folder: offline-1.png, offline-2.png, offline-3.png.
std::array<std::filesystem::path, CAPTURE_COUNT> offline_capture_paths(const std::filesystem::path& out_dir);

// The path time one frame later: a step on, but never past the capture time.
float next_path_time(float t, float capture_time);

enum class FlyPhase : std::uint8_t { StartSettle = 0, CaptureSettle = 1, AwaitFile = 2, Fly = 3, Done = 4 };

// Resource: where the flythrough stands.
struct FlythroughState {
    FlyPhase phase = FlyPhase::StartSettle;
    std::size_t index = 0;
    engine::Duration wait_start{0};  // real-clock time when the current settle began
    std::uint32_t file_wait = 0;
    std::uint32_t settle_frames = 0;
    shell::FlyPath path;
    std::array<std::filesystem::path, CAPTURE_COUNT> captures;
    float t = 0.0f;
    std::uint32_t fly_run = 0;  // consecutive frames that began flying
    float max_ms = 0.0f;
    std::uint32_t frames = 0;
};

// What the world holds this frame, as far as the step reads it.
struct FlyFrame {
    float delta_s = 0.0f;   // the real clock's last frame
    engine::Duration now{0};  // the real clock's time since start
    // What is still loading, meshing or lighting round the camera; none once it is all done.
    std::optional<std::string> pending;
    bool capture_exists = false;  // the still of the current point is on disk
    bool capture_failed = false;  // the renderer could not write it: not waited for
    std::size_t chunk_meshes = 0;
    // Something else asked the app to end (its window was closed, the process was told to stop).
    bool exit_asked = false;
};

// What the step asks of the app this frame.
struct FlyActions {
    std::optional<std::filesystem::path> capture;  // request a screenshot to this path
    std::optional<int> exit_code;
    std::vector<std::string> info, errors;  // log lines
    // Whether this frame is drawn. Of a settle only the frame that ends it is: nothing looks at
    // the others, the world's builders take a bounded share of their work each frame, and the
    // settle asks for 60 frames within 60 s, so frames as slow as a full draw on a software
    // rasteriser (a second and more) would hold it back past its limit.
    bool draw = true;
};

// Resource: whether the app draws (offscreen) or presents (in the window) this frame, the last
// step's `FlyActions::draw`.
struct FlyDraw {
    bool draw = true;
};

// One frame of the flythrough: statistics, then the phase's work. The camera then stands at
// the path's pose at `state.t`. A run asked to end before its third still ends with 1, since
// its status tells a script whether all three were written.
FlyActions flythrough_advance(FlythroughState& state, const FlyFrame& frame);

// The offline window's frame-time log.
struct FrameLog {
    float max_ms = 0.0f;
    float window_s = 0.0f;
};
inline constexpr float FRAME_LOG_WINDOW_S = 10.0f;
// Takes one frame of d seconds; the line to log when a window of 10 s has closed.
std::optional<std::string> frame_log_step(FrameLog& log, float d);

}  // namespace client::offline
