#pragma once
// The player: the director's piece as sample voices on the music bus, each note at its exact
// time on the sound clock from the nearest root of its instrument, pitched to it. At most 24
// voices, half a second ahead; fades on request; the bus gain follows the volume and the duck.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/sound/commands.hpp"
#include "client/sound/log.hpp"
#include "client/sound/music_bank.hpp"
#include "client/sound/music_context.hpp"

namespace client::sound::music {

inline constexpr std::size_t MUSIC_VOICES = 24;
inline constexpr double MUSIC_AHEAD_S = 0.5;
inline constexpr double MUSIC_LATE_S = 0.05;
inline constexpr std::uint8_t MUSIC_BUS = 5;  // the mixer's music category
inline constexpr double DEFAULT_BLOCK_S = 1024.0 / 48000.0;

enum class MusicPlayState : std::uint8_t { New = 0, Active = 1, Stopped = 2 };

// Resource.
struct MusicPlayer {
    struct Voice {
        bool set = false;
        std::uint32_t id = 0;
        double until = 0.0;
    };
    std::array<Voice, MUSIC_VOICES> voices{};
    double last_clock = 0.0;
    std::uint32_t last_rate = 0;
    std::uint8_t last_stream = 2;  // 0 stopped, 1 running, 2 none seen yet
    std::size_t piece = 0;
    std::size_t next_note = 0;
    double starts_at = 0.0;
    MusicPlayState state = MusicPlayState::Stopped;
    double ends_at = 0.0;
    float stop_fade_s = 0.0F;
    std::optional<std::string_view> stop_why;
    std::array<std::uint64_t, MOODS> started_by_mood{};
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
    std::uint64_t peak_voices = 0;
    std::uint32_t next_voice_id = 0;

    bool stopped() const { return state == MusicPlayState::Stopped; }
    void start(std::size_t piece_index, double now);
    void request_stop(float fade_s, std::string_view why);
};

struct SlotPick {
    std::size_t slot = 0;
    bool usable = false;
};
SlotPick voice_slot_for(const MusicPlayer& p, double t);

// The stop step: a pending stop frees every slot, fades the voices still sounding and is logged.
void apply_music_stop(MusicPlayer& p, double now, std::uint32_t frame, AudioCommands& commands, SoundLog& log);

struct PlayerFrame {
    double now = 0.0;
    std::uint32_t rate = 48000;
    std::optional<bool> stream_running;  // none: no stream state
    double block_s = DEFAULT_BLOCK_S;     // the lookahead h while the stream runs
    std::uint32_t frame = 0;
    bool building = false;
};
void run_music_player(MusicPlayer& p, const MusicBank& bank, const PlayerFrame& f, AudioCommands& commands, SoundLog& log);

// The music bus gain's sender: steps of at least 0.5 dB, the duck's ends exactly.
struct MusicBusGain {
    float sent_db = 0.0F;
    float last_duck_db = 0.0F;
    // The gain to send now, if any: master volume m (none without level settings), music volume v.
    std::optional<float> update(std::optional<float> master, float volume, float duck_db);
};

}  // namespace client::sound::music
