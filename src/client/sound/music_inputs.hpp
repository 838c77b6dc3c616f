#pragma once
// The music's view of what happens around the listener: where it is (cave, under water, day
// or night), whether the player builds, destruction episodes, and the duck after a nearby blast
// or an own break. Changes of place and of building must hold for a while before they count.
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <span>

#include "client/sound/log.hpp"
#include "client/sound/music_bank.hpp"
#include "client/sound/music_context.hpp"
#include "game/mirror/session.hpp"

namespace client::sound::music {

inline constexpr double ENTER_S = 8.0;
inline constexpr double LEAVE_S = 15.0;
inline constexpr double BUILDING_END_S = 15.0;
inline constexpr std::uint32_t BUILDING_BLOCKS = 12;
inline constexpr std::uint32_t EPISODE_BLOCKS = 8;
inline constexpr std::uint32_t BIG_EPISODE = 256;
inline constexpr std::uint32_t BLAST_BLOCKS = 64;
inline constexpr float DUCK_DB = -6.0F;

struct Debounced {
    bool pending = false;
    double since = 0.0;
    bool state = false;
    // True when the state changed.
    bool update(bool raw, double now);
};

// Resource.
struct MusicInputs {
    Debounced cave;
    Debounced underwater;
    struct {
        bool pending = false;
        double since = 0.0;
    } building_end;
    std::array<std::uint32_t, 60> placed{};
    std::int64_t placed_second = 0;
    std::uint32_t placed_total = 0;
    bool building = false;
    std::uint8_t daynight = 0;
    Mood logged_mood = Mood::Day;
};

struct Envelope {
    bool set = false;
    double at = 0.0;
    float from_db = 0.0F;
};
float blast_duck_db(const Envelope& e, double now);
float own_duck_db(const Envelope& e, double now);

// Resource.
struct MusicDestruction {
    Envelope blast_duck;
    Envelope own_duck;
    std::array<std::uint32_t, 16> broken{};
    std::int64_t broken_second = 0;
    std::uint32_t broken_total = 0;
    std::uint32_t episode_count = 0;
    bool episode = false;
    bool episode_big = false;
};

// One frame of `fill_music_buckets`; absent inputs are none. The raw cave and underwater
// values come from the caller (the sky light, the probe and the mirror).
struct PlaceFrame {
    double now = 0.0;
    std::uint32_t frame = 0;
    std::optional<float> sun_elevation;
    std::optional<Vec3> listener;
    bool raw_cave = false;
    bool raw_underwater = false;
    std::span<const game::mirror::BlockPlaced> placed;
};
void fill_music_buckets(MusicInputs& in, MusicContext& ctx, SoundLog& log, const PlaceFrame& f);

struct BreakFrame {
    double now = 0.0;
    std::span<const game::mirror::BlockBroken> broken;
    std::span<const game::mirror::FxEvent> fx;
    // Whether a break at this block is one of the own player's pending edits.
    const std::function<bool(const game::protocol::BlockPos&)>* predicted = nullptr;
};
void sense_destruction(MusicDestruction& d, MusicContext& ctx, const BreakFrame& f);

// A sound clock that went back (a new stream) would leave the counters, envelopes and waits
// in the future: the counters and envelopes start afresh and the waits keep what was left.
struct Director;
void rewind_music(MusicInputs& in, MusicDestruction& d, Director& director, double last, double now);

}  // namespace client::sound::music
