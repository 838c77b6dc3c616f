#pragma once
// What the game tells the mixer. Records are plain values so they cross the ring by copy.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/types.hpp"

namespace audio {

class Binaural;
class HrtfSet;

// Decoded sample data, interleaved f32, owned by whoever made it (the sound bank). It must
// outlive every mixer that was told to play it.
struct Sample {
    const float* frames = nullptr;
    std::uint64_t frame_count = 0;
    std::uint32_t channels = 1;  // 1 or 2
    std::uint32_t rate = SAMPLE_RATE;
};

enum class CommandKind : std::uint8_t {
    Start,         // a voice on a pool
    Update,        // a playing voice's position and stage settings
    Stop,          // a voice, faded out over fade_s
    BusLevel,      // bus kind 0 category, 1 master trim, 2 reverb send
    UnderwaterLp,  // the under-water low-pass cutoff
    Output,        // master volume, mono fold, headphones
    Listener,      // the listening pose
    Hrtf,          // filters for the binaural pools, made by the game (once, when none were)
};

enum class BusKind : std::uint8_t { Category = 0, Master = 1, ReverbSend = 2 };

struct Command {
    CommandKind kind = CommandKind::Start;
    SoundCategory category = SoundCategory::World;
    SpatialMode mode = SpatialMode::Flat;
    bool looping = false;
    bool has_position = false;
    BusKind bus_kind = BusKind::Category;
    std::uint8_t bus_index = 0;
    bool mono = false;
    bool headphones = false;
    std::uint32_t handle = 0;
    const Sample* sample = nullptr;
    double rate = 1.0;              // playback rate (1 = the sample's own pitch)
    std::uint64_t start_frame = 0;  // stream frame of the first sample: round(t * rate)
    double offset_frames = 0.0;     // where in the sample to begin, in its own frames
    float volume_db = 0.0F;
    float send_db = -200.0F;
    float cutoff_hz = 20000.0F;
    float fade_s = 0.0F;
    float level_db = 0.0F;
    float volume = 1.0F;  // linear master volume (Output)
    std::array<float, 3> position{};
    std::array<float, 3> forward{0.0F, 0.0F, -1.0F};
    std::array<float, 3> up{0.0F, 1.0F, 0.0F};
    // Hrtf: the set and the convolvers the mixer takes by swapping the vector, so the audio
    // thread allocates and frees nothing. Both stay with the sender for the mixer's life.
    const HrtfSet* hrtf = nullptr;
    std::vector<std::unique_ptr<Binaural>>* binaurals = nullptr;
};

inline constexpr std::size_t COMMAND_RING = 4096;

}  // namespace audio
