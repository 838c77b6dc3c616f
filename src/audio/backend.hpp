#pragma once
// Where the mixer's blocks go: the SDL device (its audio thread pulls them), an offline
// renderer (the caller pulls a block a frame), or nowhere (the Null back end keeps a clock
// from frame time so every decision still happens and is logged).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mixer.hpp"
#include "base/error.hpp"

namespace audio {

// The output device through SDL's audio subsystem: f32 stereo at the mixer's rate, blocks of
// the mixer's size. SDL converts when the device wants something else.
class SdlDevice {
public:
    // Opens the default device and starts pulling from `mixer`, which must outlive it.
    static base::Result<std::unique_ptr<SdlDevice>> open(Mixer& mixer);
    ~SdlDevice();
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    std::uint32_t sample_rate() const { return rate_; }
    std::uint32_t block_frames() const { return block_; }
    std::string driver() const { return driver_; }
    // The reason, once, when the stream has stopped for good (the device went away).
    std::optional<std::string> take_lost();

private:
    SdlDevice() = default;
    static void callback(void* self, std::uint8_t* stream, int len);
    void fill(float* out, std::size_t frames);

    Mixer* mixer_ = nullptr;
    std::uint32_t device_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t block_ = 0;
    std::string driver_;
    bool lost_reported_ = false;
    // Frames of the last rendered block not yet handed to SDL (its buffer need not be a block).
    std::vector<float> pending_;
    std::size_t pending_at_ = 0;
    std::size_t pending_len_ = 0;
};

// Renders on the caller's thread, one block per call: the tests' and scenes' back end.
class OfflineRenderer {
public:
    explicit OfflineRenderer(Mixer& mixer) : mixer_(mixer), block_(2 * static_cast<std::size_t>(mixer.block())) {}
    // Renders one block and appends it to the recording.
    std::span<const float> render_block();
    const std::vector<float>& recording() const { return recording_; }

private:
    Mixer& mixer_;
    std::vector<float> block_;
    std::vector<float> recording_;
};

// The sound clock the game reads: the device's frames over its rate while a stream plays;
// without one it runs on frame time, from where a lost stream left it. It never goes back.
class SoundClock {
public:
    // Seconds of the device's stream, read each frame while it runs.
    void follow_stream(double stream_s) { now_ = std::max(now_, stream_s); }
    // No stream: add the frame's duration.
    void advance(double dt_s) {
        if (dt_s > 0.0) now_ += dt_s;
    }
    double now() const { return now_; }

private:
    double now_ = 0.0;
};

// Interleaved stereo f32 to a 16-bit PCM WAV file at `rate`.
base::Status write_wav16(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t rate);

}  // namespace audio
