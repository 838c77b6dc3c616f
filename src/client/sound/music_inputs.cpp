/*
 * Condenses raw world events into the few flags and levels of `MusicContext`. `fill_music_buckets`
 * handles place, time of day and building; `sense_destruction` handles breaks, blasts and ducking,
 * and measures from the listener position that the former stored in the context. Both count events
 * in rings with one slot per second, which `roll` must bring up to the current second before
 * anything is added. `rewind_music` repairs these counters and the director's times when the clock
 * jumps back.
 */
#include "client/sound/music_inputs.hpp"

#include "client/sound/music_director.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace client::sound::music {

namespace {

// Measures from the block's centre, hence the 0.5. Callers compare with squared radii, such as 576
// for 24 blocks.
float squared_from(const game::protocol::BlockPos& p, const Vec3& l) {
    const float dx = static_cast<float>(p.x) + 0.5F - l[0];
    const float dy = static_cast<float>(p.y) + 0.5F - l[1];
    const float dz = static_cast<float>(p.z) + 0.5F - l[2];
    return dx * dx + dy * dy + dz * dz;
}

// Compares with the room left, so the check itself can't overflow.
void saturating_add(std::uint32_t& c, std::uint32_t n) {
    c = n > std::numeric_limits<std::uint32_t>::max() - c ? std::numeric_limits<std::uint32_t>::max() : c + n;
}

// Clears the counters of the seconds after `last` up to `s` and moves `last` on.
template <std::size_t N>
void roll(std::array<std::uint32_t, N>& counters, std::int64_t& last, std::uint32_t& total, std::int64_t s) {
    if (s <= last) return;
    // Clears each slot at most once, however long the pause. With 16 slots, going from 10 to 13
    // clears 11, 12 and 13; going from 10 to 100 clears 85 to 100, which is the whole ring.
    const std::int64_t span = std::min<std::int64_t>(s - last, static_cast<std::int64_t>(N));
    for (std::int64_t k = s - span + 1; k <= s; ++k) {
        std::uint32_t& c = counters[static_cast<std::size_t>(((k % static_cast<std::int64_t>(N)) + N) % N)];
        // The counts saturate, so the total can be smaller than the sum of its slots; the `min`
        // stops it from wrapping below zero.
        total -= std::min(total, c);
        c = 0;
    }
    last = s;
}

template <std::size_t N>
std::uint32_t& at_second(std::array<std::uint32_t, N>& counters, std::int64_t s) {
    return counters[static_cast<std::size_t>(((s % static_cast<std::int64_t>(N)) + N) % N)];
}

// Takes the level reached so far, so that a second blast during the recovery ramps down from there
// instead of jumping to 0 first.
void retrigger(Envelope& e, float level_now, double now) {
    e.from_db = level_now;
    e.at = now;
    e.set = true;
}

}  // namespace

// The names are indexed by enum value and must keep its order. `frequency_from` searches the same
// table, so both directions agree.
std::string_view frequency_name(MusicFrequency f) {
    static constexpr std::array<std::string_view, 4> NAMES{"off", "rare", "default", "frequent"};
    return NAMES[static_cast<std::size_t>(f)];
}

std::optional<MusicFrequency> frequency_from(std::string_view s) {
    for (std::uint8_t k = 0; k < 4; ++k) {
        if (frequency_name(static_cast<MusicFrequency>(k)) == s) return static_cast<MusicFrequency>(k);
    }
    return std::nullopt;
}

// Flips only after `raw` has differed from `state` without a break. Entering at 100 flips at 108;
// one frame of the old value at 105 starts the wait over. Leaving takes 15 s.
bool Debounced::update(bool raw, double now) {
    if (raw == state) {
        pending = false;
        return false;
    }
    if (!pending) {
        pending = true;
        since = now;
    }
    if (now - since >= (state ? LEAVE_S : ENTER_S)) {
        state = raw;
        pending = false;
        return true;
    }
    return false;
}

// Falls to -6 dB in 50 ms, holds until 1 s and is back at 0 after 4 s. At 2.5 s it gives -6 * (1 -
// 0.5) = -3 dB.
float blast_duck_db(const Envelope& e, double now) {
    if (!e.set) return 0.0F;
    const double t = std::max(now - e.at, 0.0);
    double level = 0.0;
    if (t < 0.05) {
        level = e.from_db + (t / 0.05) * (DUCK_DB - e.from_db);
    } else if (t < 1.0) {
        level = DUCK_DB;
    } else if (t < 4.0) {
        level = DUCK_DB * (1.0 - (t - 1.0) / 3.0);
    }
    return static_cast<float>(std::clamp(level, -6.0, 0.0));
}

float own_duck_db(const Envelope& e, double now) {
    if (!e.set) return 0.0F;
    const double t = std::max(now - e.at, 0.0);
    double level = 0.0;
    if (t < 0.3) {
        level = DUCK_DB;
    } else if (t < 0.7) {
        level = DUCK_DB * (1.0 - (t - 0.3) / 0.4);
    }
    return static_cast<float>(std::clamp(level, -6.0, 0.0));
}

void fill_music_buckets(MusicInputs& in, MusicContext& ctx, SoundLog& log, const PlaceFrame& f) {
    // A missing sun or listener keeps the value already in the context.
    const float sun = f.sun_elevation.value_or(ctx.sun_elevation);
    const Vec3 listener = f.listener.value_or(ctx.listener);
    const bool cave_changed = in.cave.update(f.raw_cave, f.now);
    const bool water_changed = in.underwater.update(f.raw_underwater, f.now);

    const auto s = static_cast<std::int64_t>(std::floor(f.now));
    roll(in.placed, in.placed_second, in.placed_total, s);
    for (const game::mirror::BlockPlaced& b : f.placed) {
        // Written as a negation so that a NaN distance is skipped as well.
        if (!(squared_from(b.pos, listener) <= 576.0F)) continue;
        saturating_add(at_second(in.placed, s), 1);
        saturating_add(in.placed_total, 1);
    }
    const bool was_building = in.building;
    // Building starts at once with 12 blocks in the 60 s ring, but ends only after the total has
    // stayed below 12 for 15 s. Reaching 12 again cancels that wait.
    if (in.placed_total >= BUILDING_BLOCKS) {
        in.building = true;
        in.building_end.pending = false;
    } else if (in.building) {
        if (!in.building_end.pending) in.building_end = {true, f.now};
        if (f.now - in.building_end.since >= BUILDING_END_S) {
            in.building = false;
            in.building_end.pending = false;
        }
    }
    if (sun > 6.0F) {
        in.daynight = 0;
    } else if (sun < -6.0F) {
        in.daynight = 1;
    }
    // Same order of precedence as the director's pick: water, then cave, then time of day. It
    // serves the log only.
    const Mood mood = in.underwater.state ? Mood::Underwater : in.cave.state ? Mood::Cave : in.daynight == 0 ? Mood::Day : Mood::Night;
    if (mood != in.logged_mood) {
        if (log.enabled()) {
            SoundLogRecord r;
            r.kind = LogKind::Mood;
            r.t_audio = f.now;
            r.frame = f.frame;
            r.variant = static_cast<std::uint16_t>(in.logged_mood);
            r.mood = static_cast<std::uint8_t>(mood);
            log.append(r);
        }
        in.logged_mood = mood;
    }
    MusicContext next = ctx;
    next.sun_elevation = sun;
    next.listener = listener;
    if (cave_changed) next.cave = in.cave.state;
    if (water_changed) next.underwater = in.underwater.state;
    if (was_building != in.building) next.building = in.building;
    if (!(next == ctx)) ctx = next;
}

void sense_destruction(MusicDestruction& d, MusicContext& ctx, const BreakFrame& f) {
    const auto s = static_cast<std::int64_t>(std::floor(f.now));
    bool ended = false;
    if (s > d.broken_second) {
        roll(d.broken, d.broken_second, d.broken_total, s);
        if (d.episode) {
            bool busy = false;
            // Looks at the ten full seconds before this one, which the 16 slots still hold. If
            // second 100 was the last with 8 blocks, the episode goes on at 110 and ends at 111.
            for (std::int64_t k = s - 10; k <= s - 1; ++k) busy = busy || at_second(d.broken, k) >= EPISODE_BLOCKS;
            if (!busy) {
                d.episode = false;
                d.episode_big = false;
                d.episode_count = 0;
                // Blocks a new episode in this same call, so the director sees at least one call
                // with `destruction` false and can notice the end.
                ended = true;
            }
        }
    }
    const Vec3 l = ctx.listener;
    if (ctx.screen == MusicScreen::Playing) {
        std::uint32_t counted = 0;
        bool own = false;
        for (const game::mirror::BlockBroken& b : f.broken) {
            const float d2 = squared_from(b.pos, l);
            if (d2 <= 4096.0F) ++counted;
            // Only a predicted break within 16 blocks ducks the music; the count above reaches 64
            // blocks.
            if (b.actor == 0 && f.predicted != nullptr && d2 <= 256.0F && (*f.predicted)(b.pos)) own = true;
        }
        const auto count = [&](std::uint32_t n) {
            saturating_add(at_second(d.broken, s), n);
            saturating_add(d.broken_total, n);
            if (d.episode) saturating_add(d.episode_count, n);
        };
        count(counted);
        if (own) retrigger(d.own_duck, own_duck_db(d.own_duck, f.now), f.now);
        for (const game::mirror::FxEvent& e : f.fx) {
            if (e.kind != 0) continue;
            const float d2 = squared_from(e.pos, l);
            // A blast counts as 64 blocks within 200 blocks but ducks only within 100. One is
            // enough to open an episode, and four in it reach the 256 of a big one.
            if (d2 <= 40000.0F) count(BLAST_BLOCKS);
            if (d2 <= 10000.0F) retrigger(d.blast_duck, blast_duck_db(d.blast_duck, f.now), f.now);
        }
    }
    if (!d.episode && !ended && at_second(d.broken, s) >= EPISODE_BLOCKS) {
        d.episode = true;
        // Takes over the blocks of this second, which `count` could not add while no episode was
        // open.
        d.episode_count = at_second(d.broken, s);
    }
    d.episode_big = d.episode && d.episode_count >= BIG_EPISODE;
    MusicContext next = ctx;
    next.destruction_count = d.episode_count;
    next.destruction = d.episode;
    next.destruction_big = d.episode_big;
    // The deeper duck wins; the two don't add up.
    next.duck_db = std::min(blast_duck_db(d.blast_duck, f.now), own_duck_db(d.own_duck, f.now));
    if (!(next == ctx)) ctx = next;
}

void rewind_music(MusicInputs& in, MusicDestruction& d, Director& director, double last, double now) {
    const double back = last - now;
    if (!(back > 0.0)) return;
    const auto s = static_cast<std::int64_t>(std::floor(now));
    // The slots belong to seconds of the old clock, so they can't be carried over.
    in.placed.fill(0);
    in.placed_total = 0;
    in.placed_second = s;
    in.cave.since = std::min(in.cave.since, now);
    in.underwater.since = std::min(in.underwater.since, now);
    in.building_end.since = std::min(in.building_end.since, now);
    const MusicDestruction fresh;
    d.blast_duck = fresh.blast_duck;
    d.own_duck = fresh.own_duck;
    d.broken.fill(0);
    d.broken_total = 0;
    d.broken_second = s;
    // Shifting by the jump keeps what was left: with the clock going from 500 to 2, a `next_at` of
    // 530 becomes 32. Infinite times stay infinite.
    for (double* t : {&director.next_at, &director.hold_until, &director.quiet_since, &director.activity_since,
                      &director.last_mood_switch, &director.last_building, &director.last_aftermath}) {
        *t -= back;
    }
    // A paused title wait holds the seconds left, not a time.
    if (director.title_state != TitleState::Paused) director.title_at -= back;
}

}  // namespace client::sound::music
