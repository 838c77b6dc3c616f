#pragma once
// The mixer's fixed shape: categories, spatial modes, the voice pools and the stream format.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace audio {

inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint32_t BLOCK_FRAMES = 1024;
inline constexpr std::uint32_t CHANNELS = 2;

enum class SoundCategory : std::uint8_t { World = 0, Water = 1, Ambience = 2, Players = 3, Ui = 4, Music = 5 };
inline constexpr std::size_t CATEGORY_COUNT = 6;

enum class SpatialMode : std::uint8_t { Flat = 0, Basic = 1, Hrtf = 2 };
inline constexpr std::size_t MODE_COUNT = 3;

std::string_view category_name(SoundCategory c);
std::string_view spatial_name(SpatialMode m);

// Voices of the pool of (category, mode); none for a pair that has no pool.
std::optional<std::uint32_t> pool_size(SoundCategory c, SpatialMode m);

// Every voice the mixer owns, made once: 40 plain, 100 spatial, 46 binaural.
inline constexpr std::uint32_t TOTAL_VOICES = 186;

// The four room reverbs and their decay times (seconds to fall 60 dB).
inline constexpr std::size_t REVERB_COUNT = 4;
inline constexpr std::array<double, REVERB_COUNT> REVERB_DECAY_S{0.15, 0.55, 1.68, 4.14};
inline constexpr float REVERB_SEND_START_DB = -6.02F;
inline constexpr float MUSIC_REVERB_SEND_DB = -8.0F;
inline constexpr float MUSIC_REVERB_ROOM = 0.9041644F;
inline constexpr double MUSIC_REVERB_DECAY_S = 4.5;

// Parameter smoothing of the volume stages; the music bus follows faster.
inline constexpr double SMOOTHING_S = 0.062;
inline constexpr double MUSIC_SMOOTHING_S = 0.02;
// The ramp of a voice that begins inside its sound rather than at its first sample.
inline constexpr double START_RAMP_S = 0.005;
// Linear gains below this are silence.
inline constexpr float SILENT_GAIN = 0.0001F;
// Linear gains above this (+120 dB) are no level a sound asks for, only a damaged file's: a stage
// passes nothing for them, since a gain that fits a float can still take the sums of voices and
// the reverbs' rings past its range.
inline constexpr float LOUDEST_GAIN = 1e6F;

inline constexpr float UNDERWATER_OPEN_HZ = 20000.0F;

// The Freeverb room size whose comb feedback gives a decay of `decay_s`.
double room_size_for_decay(double decay_s);

inline float db_to_gain(float db) {
    return db <= -200.0F ? 0.0F : static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// The gain a volume or send stage applies: below the silence floor it passes nothing, so a
// slider at 0 (sent as -120 dB) is silent rather than a millionth of the sound. A gain that is no
// number or louder than the loudest passes nothing either: one sample past the float range would
// leave every filter and reverb of the mix without a number, and the whole output silent for good.
inline float stage_gain(float linear) { return linear >= SILENT_GAIN && linear <= LOUDEST_GAIN ? linear : 0.0F; }
inline float stage_gain_db(float db) { return stage_gain(db_to_gain(db)); }

}  // namespace audio
