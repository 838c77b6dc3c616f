#pragma once
// The frame's audio commands: what the voice engine, the muffle and the settings decided.
// The audio player hands them to the mixer and to the sound log; without a device they
// reach only the log.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/commands.hpp"
#include "client/sound/sound_ids.hpp"

namespace client::sound {

using Vec3 = std::array<float, 3>;

// A voice ready to start, as the bank prepares it.
struct PreparedStart {
    SoundId id = 0;
    std::uint16_t variant = 0;
    const audio::Sample* sample = nullptr;
    double rate = 1.0;        // playback rate against the output rate
    double at_s = 0.0;        // sound-clock time of its first frame
    std::uint64_t from = 0;   // start offset in sample frames
    bool looping = false;
    std::uint8_t category = 0;  // bus category
};

enum class CommandKind : std::uint8_t { Start = 0, StartAt = 1, Update = 2, Stop = 3, Param = 4 };
enum class ParamKind : std::uint8_t { BusLevel = 0, Underwater = 1, Output = 2, Dynamics = 3 };
// Why a voice stops; the numbers are the sound log's kinds.
enum class StopReason : std::uint8_t { Virtual = 2, Steal = 4, End = 5, Drop = 8 };

struct AudioCommand {
    CommandKind kind = CommandKind::Start;
    std::uint32_t handle = 0;
    // Start
    PreparedStart start;
    float gain_db = 0.0F;  // the loudness the engine ranked it by
    float distance = 0.0F;
    std::uint8_t tier = 0;
    bool resume = false;
    bool hrtf = false;
    // Start, update
    std::optional<Vec3> position;
    float volume_db = 0.0F;
    float send_db = -200.0F;
    float cutoff_hz = 20000.0F;
    // Stop
    float fade_s = 0.0F;
    StopReason reason = StopReason::End;
    // Param
    ParamKind param = ParamKind::BusLevel;
    audio::BusKind bus_kind = audio::BusKind::Category;
    std::uint8_t bus_index = 0;
    float level_db = 0.0F;
    float volume = 1.0F;
    bool mono = false;
    bool headphones = false;
    bool cinematic = false;
};

// A settings level 0..1 as a gain: 20 log10(max(level, 0.000001)) dB, so silence is -120 dB.
inline float level_gain_db(float level) {
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(level), 0.000001)));
}

// The gain of a category bus (0 world, 1 water, 2 ambience, 3 players, 4 interface, 5 music),
// which the mixer glides to on its next block.
inline AudioCommand set_bus_gain(std::uint8_t bus, float gain_db) {
    AudioCommand c;
    c.kind = CommandKind::Param;
    c.param = ParamKind::BusLevel;
    c.bus_kind = audio::BusKind::Category;
    c.bus_index = bus;
    c.level_db = gain_db;
    return c;
}

// Resource: the frame's queue, emptied once a frame by the player or the log drain.
struct AudioCommands {
    std::vector<AudioCommand> queue;
    AudioCommands() { queue.reserve(1024); }
};

}  // namespace client::sound
