/*
 * Turns each frame's context into at most one cue. `director_pick` sends a playing frame to
 * `game_rules` and the menu and loading screens to `title_rules`; `choose` is where a game piece
 * gets picked and started. Everything remembered between calls sits in the `Director`, mostly as
 * absolute times on the clock of `now`, so calls must follow that clock. The director never hears
 * back from the player: it reckons the end of a piece from its length.
 */
#include "client/sound/music_director.hpp"

#include <algorithm>

#include "base/hash.hpp"

namespace client::sound::music {

namespace {

Activity activity_of(const MusicContext& c) {
    return c.underwater ? Activity::Underwater : c.cave ? Activity::Cave : Activity::Surface;
}

// A fixed `first_s` draws no random number, so the later sequence differs from a run without it.
double first_wait(Director& d, const MusicSettings& s) { return s.first_s ? *s.first_s : d.range(30.0, 90.0); }

// Goes round the title pieces in bank order. With titles at 2 and 5 and `last` = 2, the search
// starts at 3 and finds 5; next time it starts at 6, finds nothing and wraps round to 2. The wrap
// includes `last` itself, so a lone title repeats. The `min` keeps a stale index within a smaller
// bank.
std::optional<std::size_t> find_title(const MusicBank& bank, std::optional<std::size_t> last) {
    const std::size_t n = bank.pieces.size();
    const std::size_t from = last ? std::min(*last + 1, n) : 0;
    for (std::size_t i = from; i < n; ++i) {
        if (bank.pieces[i].mood == Mood::Title) return i;
    }
    for (std::size_t i = 0; i < from; ++i) {
        if (bank.pieces[i].mood == Mood::Title) return i;
    }
    // Without a title piece, this one day piece stands in.
    for (std::size_t i = 0; i < n; ++i) {
        if (bank.pieces[i].mood == Mood::Day && bank.pieces[i].id == "day-r2-s20") return i;
    }
    return std::nullopt;
}

DirectorCue title_rules(Director& d, double now, const MusicContext& ctx, const MusicSettings& s, const MusicBank& bank) {
    // Makes the next playing frame count as a new game, with a new first wait.
    d.game_state = GameState::Fresh;
    if (d.title_state == TitleState::Retired) return {};
    if (s.frequency == MusicFrequency::Off) {
        const bool sounding = d.title_state == TitleState::Sounding;
        d.title_state = TitleState::Idle;
        if (sounding) {
            // Holds back the next title until the fade is over. Switched off at 100 and on again
            // at 100.5, the title waits for max(103.5, 104) = 104.
            d.hold_until = now + 4.0;
            return FadeCue{4.0F, "off"};
        }
        return {};
    }
    const bool menu = ctx.screen == MusicScreen::Menu;
    switch (d.title_state) {
        case TitleState::Idle:
            if (!menu || !bank.loaded) return {};
            d.title_at = std::max(now + 3.0, d.hold_until);
            d.title_state = TitleState::Waiting;
            d.title_why = "title";
            break;
        case TitleState::Waiting:
            if (!menu) {
                d.title_state = TitleState::Paused;
                // While paused, `title_at` holds the seconds left: 50 at time 47 becomes 3, and
                // returning to the menu adds the new `now`. Loading time thus doesn't use up the
                // wait.
                d.title_at -= now;
                return {};
            }
            break;
        case TitleState::Paused:
            if (!menu) return {};
            d.title_at += now;
            d.title_state = TitleState::Waiting;
            break;
        case TitleState::Sounding:
            // While sounding, `title_at` is the end of the piece, and the screen isn't checked, so
            // a title plays on through loading. The gap is added to that end, not to `now`.
            if (now < d.title_at) return {};
            d.title_at += d.range(60.0, 180.0);
            d.title_state = TitleState::Waiting;
            d.title_why = "gap";
            break;
        case TitleState::Retired: return {};
    }
    if (now < d.title_at) return {};
    const auto found = find_title(bank, d.title_last);
    if (!found) {
        // Waits a whole gap before searching again, rather than on each frame.
        d.title_at = now + d.range(60.0, 180.0);
        d.title_state = TitleState::Waiting;
        d.title_why = "gap";
        return {};
    }
    d.title_last = *found;
    d.title_at = now + 0.5 + bank.pieces[*found].len_s;
    d.title_state = TitleState::Sounding;
    return StartCue{*found, d.title_why};
}

DirectorCue choose(Director& d, double now, const MusicContext& ctx, const MusicSettings& s, const MusicBank& bank) {
    // 10. The building cue.
    if (ctx.building && !d.aftermath_armed && now - d.quiet_since >= 120.0 && now - d.last_building >= 600.0 &&
        d.next_at > now + 30.0) {
        // Building can only bring a piece nearer: one due in 400 s moves to 30 s, one due in 20 s
        // stays. As `next_at` is now ahead, this call still returns no cue.
        d.last_building = now;
        d.game_state = GameState::Waiting;
        d.next_at = now + 30.0;
        d.why = "building";
    }
    // 11.
    if (d.next_at > now || d.aftermath_armed || !bank.loaded) return {};
    // 12.
    Mood mood = Mood::Day;
    // Used up before the pick. The fallback below has no step for Aftermath, so a bank without
    // such pieces ends in an ordinary gap, and the 600 s limit still starts.
    if (d.aftermath_due) {
        d.aftermath_due = false;
        d.last_aftermath = now;
        mood = Mood::Aftermath;
    } else {
        mood = ctx.underwater ? Mood::Underwater : ctx.cave ? Mood::Cave : d.daynight == 0 ? Mood::Day : Mood::Night;
    }
    std::optional<std::size_t> picked;
    // Falls back from underwater to cave to night until a mood has a piece. `mood` becomes the one
    // found, so the history entry lands in the list that `pick_piece` reads for it.
    for (std::optional<Mood> m = mood; m && !picked;) {
        picked = pick_piece(d, bank, *m);
        if (picked) {
            mood = *m;
            break;
        }
        m = *m == Mood::Underwater ? std::optional(Mood::Cave) : *m == Mood::Cave ? std::optional(Mood::Night) : std::nullopt;
    }
    if (!picked) {
        d.schedule_gap(now, s.frequency);
        return {};
    }
    // 13.
    auto& h = d.history[static_cast<std::size_t>(mood)];
    h[1] = h[0];
    h[0] = *picked;
    d.game_state = GameState::Sounding;
    // Remembers where the piece began, so that rule 8 can tell when the listener has moved
    // elsewhere.
    d.piece_activity = d.activity;
    d.next_at = now + 0.5 + bank.pieces[*picked].len_s;
    return StartCue{*picked, d.why};
}

DirectorCue game_rules(Director& d, double now, const MusicContext& ctx, const MusicSettings& s, const MusicBank& bank) {
    // 1.
    const TitleState title = d.title_state;
    // Retires the title for good: `title_rules` returns at once in this state, even back in the
    // menu.
    d.title_state = TitleState::Retired;
    DirectorCue cue;
    if (title == TitleState::Sounding) {
        d.hold_until = now + 6.0;
        cue = FadeCue{6.0F, "screen"};
    }
    // 2.-4.
    if (ctx.sun_elevation > 6.0F) {
        // Between -6 and 6 degrees the last value stays, so a sun near the horizon doesn't flip it
        // back and forth.
        d.daynight = 0;
    } else if (ctx.sun_elevation < -6.0F) {
        d.daynight = 1;
    }
    if (const Activity a = activity_of(ctx); a != d.activity) {
        d.activity = a;
        d.activity_since = now;
    }
    // Keeps the previous flags, because rule 8 acts on the change from one call to the next.
    const Director::Destruction before = d.last_destruction;
    d.last_destruction = {ctx.destruction_count, ctx.destruction, ctx.destruction_big};
    // 5., 6.
    if (d.game_state == GameState::Fresh) {
        d.frequency_seen = s.frequency;
        d.quiet_since = now;
        if (s.frequency == MusicFrequency::Off) {
            d.game_state = GameState::Off;
        } else {
            // `hold_until` keeps the first piece out of the title's 6 s fade, even with `first_s`
            // = 0.
            d.next_at = std::max(now + first_wait(d, s), d.hold_until);
            d.game_state = GameState::Waiting;
        }
        d.why = "first";
        if (title == TitleState::Sounding) return cue;
    } else if (title == TitleState::Sounding) {
        return cue;
    }
    // 7.
    if (s.frequency != d.frequency_seen) {
        const MusicFrequency old = d.frequency_seen;
        d.frequency_seen = s.frequency;
        if (s.frequency == MusicFrequency::Off) {
            const bool sounding = d.game_state == GameState::Sounding;
            d.game_state = GameState::Off;
            d.aftermath_armed = false;
            d.aftermath_due = false;
            return sounding ? DirectorCue{FadeCue{4.0F, "off"}} : DirectorCue{};
        }
        if (old == MusicFrequency::Off) {
            d.quiet_since = now;
            d.next_at = now + first_wait(d, s);
            d.game_state = GameState::Waiting;
            d.why = "first";
        } else if (d.game_state == GameState::Waiting && static_cast<int>(s.frequency) > static_cast<int>(old)) {
            // A higher frequency may shorten a running wait but never lengthens it. Going from
            // Rare to Default with 1200 s left and a draw of 500 gives 500; with 200 s left
            // nothing changes. A lower frequency leaves the wait alone.
            const double wait = s.frequency == MusicFrequency::Frequent ? d.range(120.0, 300.0) : d.range(360.0, 720.0);
            d.next_at = std::min(d.next_at, now + wait);
        } else if (d.game_state == GameState::Off) {
            return {};
        }
    } else if (d.game_state == GameState::Off) {
        return {};
    }
    // 8.
    if (ctx.destruction_big && !before.big && now - d.last_aftermath >= 600.0) {
        // Arms when destruction turns big. While armed, `choose` starts nothing, so the music
        // stays silent until the destruction ends.
        d.aftermath_armed = true;
        if (d.game_state == GameState::Sounding) {
            d.quiet_since = now + 2.0;
            d.game_state = GameState::Waiting;
            // No time is known yet; the end of the destruction sets one.
            d.next_at = NEVER;
            d.why = "aftermath";
            return FadeCue{2.0F, "aftermath"};
        }
    } else if (!ctx.destruction && before.on && d.aftermath_armed) {
        d.aftermath_armed = false;
        d.aftermath_due = true;
        d.game_state = GameState::Waiting;
        d.next_at = now + 20.0;
        d.why = "aftermath";
        return choose(d, now, ctx, s, bank);
    } else if (d.game_state == GameState::Sounding) {
        // Here `next_at` is the end of the piece. Counting the gap from it keeps a late frame from
        // stretching the silence.
        if (now >= d.next_at) {
            d.quiet_since = d.next_at;
            d.schedule_gap(d.next_at, s.frequency);
            return {};
        }
        if (d.activity == d.piece_activity || now - d.activity_since < 15.0) return {};
        // At most one mood fade in 180 s. Otherwise the piece adopts the new place and plays on:
        // after a switch at 1000, a cave entered at 1100 is accepted at 1115 without a fade.
        if (now - d.last_mood_switch < 180.0) {
            d.piece_activity = d.activity;
            return {};
        }
        d.last_mood_switch = now;
        d.quiet_since = now + 8.0;
        d.game_state = GameState::Waiting;
        d.next_at = now + 8.0 + d.range(10.0, 20.0);
        d.why = "gap";
        return FadeCue{8.0F, "mood"};
    }
    return choose(d, now, ctx, s, bank);
}

}  // namespace

Director Director::seeded(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    Director d;
    d.rng = x;
    return d;
}

// The state is a counter that is stepped before mixing, so a zero seed works too. Unsigned
// wrap-around is intended.
std::uint64_t Director::draw() {
    rng += base::SPLITMIX64_GAMMA;
    return base::splitmix64_mix(rng);
}

// Sets the state as well as the time. Off leaves `next_at` and `why` as they were.
void Director::schedule_gap(double b, MusicFrequency f) {
    switch (f) {
        case MusicFrequency::Off: game_state = GameState::Off; return;
        case MusicFrequency::Rare: next_at = b + range(900.0, 1500.0); break;
        case MusicFrequency::Default: next_at = b + range(360.0, 720.0); break;
        case MusicFrequency::Frequent: next_at = b + range(120.0, 300.0); break;
    }
    game_state = GameState::Waiting;
    why = "gap";
}

// Random pick within one mood that avoids the latest pieces but always leaves one to choose: with
// one piece nothing is excluded, with two the last one, with three or more the last two.
std::optional<std::size_t> pick_piece(Director& d, const MusicBank& bank, Mood m) {
    std::size_t n = 0;
    for (const Piece& p : bank.pieces) n += p.mood == m ? 1 : 0;
    const auto& h = d.history[static_cast<std::size_t>(m)];
    std::array<std::optional<std::size_t>, 2> excluded{};
    if (n >= 2) {
        std::size_t keep = std::min<std::size_t>(n - 1, 2);
        for (std::size_t k = 0, taken = 0; k < h.size() && taken < keep; ++k) {
            if (h[k]) excluded[taken++] = h[k];
        }
    }
    // An empty exclusion differs from every index, so it rules nothing out.
    const auto eligible = [&](std::size_t i) {
        return bank.pieces[i].mood == m && excluded[0] != i && excluded[1] != i;
    };
    std::size_t c = 0;
    for (std::size_t i = 0; i < bank.pieces.size(); ++i) c += eligible(i) ? 1 : 0;
    if (c == 0) return std::nullopt;
    std::size_t r = d.draw() % c;
    for (std::size_t i = 0; i < bank.pieces.size(); ++i) {
        if (!eligible(i)) continue;
        if (r-- == 0) return i;
    }
    return std::nullopt;
}

DirectorCue director_pick(Director& d, double now, const MusicContext& ctx, const MusicSettings& settings, const MusicBank& bank) {
    return ctx.screen == MusicScreen::Playing ? game_rules(d, now, ctx, settings, bank) : title_rules(d, now, ctx, settings, bank);
}

}  // namespace client::sound::music
