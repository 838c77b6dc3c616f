/*
 * Drives an offline flight that stops at fixed path times to save stills. flythrough_advance is
 * called once per frame with what the caller observed, and returns what to do. It settles, flies
 * to the next capture time, settles again, requests a still and waits for its file, then flies on
 * until all stills exist or an error ends the run. frame_log_step is a separate, periodic report
 * of the slowest frame.
 */
#include "client/offline/flythrough_steps.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace client::offline {

// File names count from 1 while the array counts from 0: paths[0] is offline-1.png.
std::array<std::filesystem::path, CAPTURE_COUNT> offline_capture_paths(const std::filesystem::path& out_dir) {
    std::array<std::filesystem::path, CAPTURE_COUNT> paths;
    for (std::size_t i = 0; i < CAPTURE_COUNT; ++i) paths[i] = out_dir / fmt::format("offline-{}.png", i + 1);
    return paths;
}

// Clamped so that the path stops exactly on the capture time instead of stepping past it.
float next_path_time(float t, float capture_time) { return std::min(t + PATH_STEP_S, capture_time); }

namespace {

// Holds drawing back until enough frames have passed and nothing is pending, then draws one frame
// and moves on.
void settle(FlythroughState& s, const FlyFrame& frame, FlyActions& out) {
    out.draw = false;
    ++s.settle_frames;
    if (s.settle_frames >= SETTLE_MIN_FRAMES && !frame.pending) {
        if (s.phase == FlyPhase::StartSettle) {
            s.phase = FlyPhase::Fly;
        } else {
            // The request goes out with draw set to true below, so the still is asked for on a
            // frame that is drawn.
            out.capture = s.captures[s.index];
            s.file_wait = 0;
            s.phase = FlyPhase::AwaitFile;
        }
        out.draw = true;
        return;
    }
    // Checked after the success test, so a frame that is idle at last still succeeds past the
    // limit. wait_start is set here only on entering CaptureSettle; the first settle uses the
    // value the state came in with.
    if (frame.now - s.wait_start > std::chrono::seconds(SETTLE_LIMIT_S)) {
        out.errors.push_back(fmt::format("offline: not idle after {} s at path time {} s: waiting for {}", SETTLE_LIMIT_S,
                                         s.t, frame.pending.value_or("")));
        out.exit_code = 2;
        s.phase = FlyPhase::Done;
    }
}

}  // namespace

FlyActions flythrough_advance(FlythroughState& s, const FlyFrame& frame) {
    FlyActions out;
    // A frame counts once the frames before it all began in flight, past the leg's first few.
    if (s.fly_run >= LEG_WARMUP_FRAMES) {
        const float ms = frame.delta_s * 1000.0f;
        if (ms > s.max_ms) s.max_ms = ms;
        ++s.frames;
    }
    // Counts consecutive calls that began in flight and drops to 0 in any other phase, so each leg
    // warms up again after a still.
    s.fly_run = s.phase == FlyPhase::Fly ? s.fly_run + 1 : 0;

    // Takes priority over the current phase, but cannot turn a finished run into a failed one.
    if (frame.exit_asked && s.phase != FlyPhase::Done) {
        out.errors.push_back(fmt::format("offline: ended after {} of {} stills", s.index, CAPTURE_COUNT));
        out.exit_code = 1;
        s.phase = FlyPhase::Done;
        return out;
    }
    switch (s.phase) {
        case FlyPhase::StartSettle:
        case FlyPhase::CaptureSettle: settle(s, frame, out); break;
        case FlyPhase::Fly: {
            // The index is in range here, because reaching CAPTURE_COUNT leads to Done and not
            // back to Fly.
            const float capture_time = CAPTURE_TIMES[s.index];
            s.t = next_path_time(s.t, capture_time);
            if (s.t >= capture_time) {
                s.phase = FlyPhase::CaptureSettle;
                s.wait_start = frame.now;
                s.settle_frames = 0;
            }
            break;
        }
        case FlyPhase::AwaitFile: {
            const std::filesystem::path& path = s.captures[s.index];
            // Tested before the failure flag and the frame limit, so a file that exists counts as
            // written.
            if (frame.capture_exists) {
                out.info.push_back(fmt::format("offline: wrote {} at path time {} s ({} chunk meshes)", path.string(), s.t,
                                               frame.chunk_meshes));
                ++s.index;
                if (s.index == CAPTURE_COUNT) {
                    out.info.push_back(fmt::format("offline: max_frame_ms={:.2f} frames={}", s.max_ms, s.frames));
                    out.exit_code = 0;
                    s.phase = FlyPhase::Done;
                } else {
                    // The path time is kept, so the next leg goes on from the still just taken.
                    s.phase = FlyPhase::Fly;
                }
            } else if (frame.capture_failed || s.file_wait > FILE_WAIT_FRAMES) {
                out.errors.push_back(fmt::format("offline: {} was not written", path.string()));
                out.exit_code = 1;
                s.phase = FlyPhase::Done;
            } else {
                ++s.file_wait;
            }
            break;
        }
        case FlyPhase::Done: break;
    }
    return out;
}

// Returns a line only on the frame that completes a window. A frame of 0.016 s counts as 16 ms.
std::optional<std::string> frame_log_step(FrameLog& log, float d) {
    const float ms = d * 1000.0f;
    if (ms > log.max_ms) log.max_ms = ms;  // a NaN frame time compares false and leaves it
    log.window_s += d;
    if (!(log.window_s >= FRAME_LOG_WINDOW_S)) return std::nullopt;
    std::string line = fmt::format("offline: max_frame_ms={:.1f} over the last 10 s", log.max_ms);
    // Starts a new window from nothing; time beyond the window's end is not carried over.
    log = FrameLog{};
    return line;
}

}  // namespace client::offline
