#pragma once
// The director: when a piece starts, which one, and when the music fades. Outside a game it
// plays title pieces in a slow loop; in a game it waits a random gap, picks a piece by the
// listener's mood, answers building and the end of a big destruction, and fades when the
// situation changes or music is switched off. It returns cues; the player makes the sound.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "client/sound/music_bank.hpp"
#include "client/sound/music_context.hpp"

namespace client::sound::music {

enum class TitleState : std::uint8_t { Idle, Waiting, Paused, Sounding, Retired };
enum class GameState : std::uint8_t { Fresh, Off, Waiting, Sounding };
enum class Activity : std::uint8_t { Surface = 0, Cave = 1, Underwater = 2 };

struct StartCue {
    std::size_t piece = 0;
    std::string_view why;
};
struct FadeCue {
    float fade_s = 0.0F;
    std::string_view why;
};
using DirectorCue = std::variant<std::monostate, StartCue, FadeCue>;

inline constexpr double NEVER = std::numeric_limits<double>::infinity();

// Resource.
struct Director {
    std::array<std::array<std::optional<std::size_t>, 2>, MOODS> history{};
    std::optional<std::size_t> title_last;
    TitleState title_state = TitleState::Idle;
    double title_at = 0.0;
    std::string_view title_why;
    double hold_until = -NEVER;
    struct Destruction {
        std::uint32_t count = 0;
        bool on = false;
        bool big = false;
    } last_destruction;
    GameState game_state = GameState::Fresh;
    Activity piece_activity = Activity::Surface;
    double next_at = 0.0;
    std::string_view why;
    std::uint64_t rng = 0x5EED50D0;
    double activity_since = 0.0;
    double quiet_since = 0.0;
    double last_mood_switch = -NEVER;
    double last_building = -NEVER;
    double last_aftermath = -NEVER;
    std::uint8_t daynight = 0;
    bool aftermath_armed = false;
    bool aftermath_due = false;
    Activity activity = Activity::Surface;
    MusicFrequency frequency_seen = MusicFrequency::Default;

    // Seeded from the sound's shared random state, passed once through its xorshift step.
    static Director seeded(std::uint64_t sound_rng_state);
    std::uint64_t draw();
    double uniform() { return static_cast<double>(draw() >> 11) * 0x1.0p-53; }
    double range(double a, double b) { return a + uniform() * (b - a); }
    // The next game piece's wait after base time b, by frequency.
    void schedule_gap(double b, MusicFrequency f);
};

std::optional<std::size_t> pick_piece(Director& d, const MusicBank& bank, Mood m);

DirectorCue director_pick(Director& d, double now, const MusicContext& ctx, const MusicSettings& settings, const MusicBank& bank);

}  // namespace client::sound::music
