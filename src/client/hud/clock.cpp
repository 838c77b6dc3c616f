/*
 * Turns the mirrored day clock into a time of day and writes it to the pill beside the player
 * count. A day fraction, advanced by the ticks since it was taken, goes through a piecewise-linear
 * remap and is then cut into hours and minutes; the pill and the "Time set to" notice share that
 * last part. The two functors remember what they last saw and act on differences, while the
 * placement step keeps no state and works from the laid-out boxes of the compass and its
 * neighbours.
 */
#include "client/hud/clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/numeric.hpp"
#include "client/hud/laid_out.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/slowdown.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/log.hpp"
#include "game/mirror/remote.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud::pill {

namespace {

constexpr float DAWN = 0.023613721f;
// Times 1440 this is 2, so a jump of up to two minutes of an evenly running day goes unannounced.
constexpr double JUMP = 0.0013888889;

double wrap01(double x) {
    double r = std::fmod(x, 1.0);
    if (r < 0.0) r += 1.0;
    return r;
}

float wrap01f(float x) {
    float r = std::fmod(x, 1.0f);
    if (r < 0.0f) r += 1.0f;
    return r;
}

// The morning's piecewise-linear map of [0, 0.5].
float morning(float g, float h, float d) {
    // The knots stay in order because d never exceeds h. With h = 0.125 and d = DAWN they lie at
    // 0, 0.1014, 0.125 and 0.5, and g = 0.125 gives 0.25, which is 06:00.
    const float xs[4] = {0.0f, h - d, h, 0.5f};
    const float ys[4] = {0.0f, 0.25f - DAWN, 0.25f, 0.5f};
    float px = xs[0], py = ys[0];
    for (int i = 1; i < 4; ++i) {
        // Where h equals d the first segment has no width; skipping it avoids a division by zero.
        if (xs[i] - px <= 0.0f) continue;
        if (g <= xs[i]) return py + (ys[i] - py) * (g - px) / (xs[i] - px);
        px = xs[i];
        py = ys[i];
    }
    return py;
}

double fraction_at(const game::mirror::DayClock& c, double t) {
    if (c.paused) return c.day_fraction;
    // A day of 2880 s spans 32 * 2880 = 92160 ticks, so 23040 ticks move the fraction by 0.25.
    return wrap01(static_cast<double>(c.day_fraction) +
                  game::mirror::ticks_since(t, c.tick) / (32.0 * static_cast<double>(c.day_len_s)));
}

}  // namespace

float daylight_at(float f, float day_length) {
    const float w = 720.0f / day_length;
    // Written as a negation so that NaN fails too; zero or negative lengths and days of 1440 s or
    // less also keep f unchanged.
    if (!(w >= 0.0f && w < 0.5f)) return f;
    const float h = w / 2.0f;
    // In a very short night DAWN would exceed h and put the ramp's start below zero, so the ramp
    // shrinks with w.
    const float d = w < 2.0f * DAWN ? 2.0f * DAWN * w : DAWN;
    const float g = wrap01f(f);
    if (g <= 0.5f) return morning(g, h, d);
    // The second half mirrors the first: in a 2880 s day f = 0.875 becomes 1 - morning(0.125) =
    // 0.75, or 18:00.
    return wrap01f(1.0f - morning(1.0f - g, h, d));
}

float daylight_now(const game::mirror::DayClock& clock, double t) {
    return daylight_at(static_cast<float>(fraction_at(clock, t)), clock.day_len_s);
}

ClockTime clock_time(float fraction, float day_length) {
    const float c = wrap01f(daylight_at(fraction, day_length));
    // Rounding can reach 1440 just before midnight, as 0.9999 gives 1439.86; the modulo makes that
    // 00:00, not 24:00.
    const std::uint32_t m = base::saturating_cast<std::uint32_t>(std::round(c * 1440.0f)) % 1440u;
    return {m / 60u, m % 60u};
}

std::string clock_text(ClockTime t) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u:%02u", t.hours % 100u, t.minutes % 100u);
    return buf;
}

void UpdateStatusPill::operator()(engine::World& w) {
    const auto* names = w.get_resource<game::mirror::PlayerNames>();
    if (!names) {
        engine::log::error("client::hud", "update_status_pill: the resource PlayerNames is missing");
        return;
    }
    const bool added = any_added<PillTime>(w) || any_added<PillOnline>(w);
    std::optional<ClockTime> now;
    if (const auto* clock = w.get_resource<game::mirror::DayClock>()) {
        const auto* server = w.get_resource<game::mirror::ServerClock>();
        // Without a valid server time the last received fraction is shown as it stands, not
        // advanced.
        const double f = server && server->valid && !clock->paused ? fraction_at(*clock, server->now_tick)
                                                                    : static_cast<double>(clock->day_fraction);
        now = clock_time(static_cast<float>(f), clock->day_len_s);
    }
    // An empty `now` equals the initial empty `shown`, so `written` is what gets the placeholder
    // out on a first run without new nodes.
    if (added || !written || now != shown) {
        written = true;
        shown = now;
        const std::string text = now ? clock_text(*now) : std::string("--:--");
        for (engine::Entity e : entities_with<PillTime>(w)) set_text(w, e, text);
    }
    const std::size_t n = names->players.size();
    if (!added && online == n) return;
    online = n;
    for (engine::Entity e : entities_with<PillOnline>(w)) set_text(w, e, fmt::format("{} online", n));
}

namespace {

bool shown(const engine::World& w, engine::Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return !v || v->value != ui_toolkit::Visibility::Hidden;
}

}  // namespace

void place_status_pill(engine::World& w) {
    const auto* scale = w.get_resource<ui_toolkit::UiScale>();
    const auto* view = w.get_resource<ui_toolkit::UiViewport>();
    if (!scale || !view || !(scale->factor > 0.0f)) return;
    std::optional<LaidOutBox> compass;
    for (engine::Entity e : entities_with<compass::Compass>(w))
        if (auto b = laid_out(w, e, scale->factor)) compass = b;
    if (!compass) return;
    // Where the window is too narrow (a 4:3 window at a large interface scale) for the pill to
    // stand beside the compass, it stands below it, so no direction slides under the pill; below
    // the support legend and the slowdown banner too while they show under the compass.
    constexpr float GAP = 12.0f;
    const float right = view->size.x / scale->factor - RIGHT;
    for (engine::Entity e : entities_with<StatusPill>(w)) {
        const auto* n = w.get<ui_toolkit::ComputedNode>(e);
        // A pill with no width yet has no left edge to test, so its place stays as it was.
        if (!n || !(n->size.x > 0.0f)) continue;
        const float left = right - n->size.x * n->inverse_scale_factor;
        float at = TOP;
        // With the compass ending at 590, a pill starting at 600 is closer than GAP (600 < 602)
        // and moves below.
        if (left < compass->right + GAP) {
            at = compass->bottom + GAP;
            const auto below = [&](engine::Entity other) {
                if (auto b = laid_out(w, other, scale->factor); b && left < b->right + GAP)
                    at = std::max(at, b->bottom + GAP);
            };
            for (engine::Entity legend : entities_with<support_view::SupportLegend>(w))
                if (shown(w, legend)) below(legend);
            // The banner spans the window; its pill is the part that shows.
            for (engine::Entity banner : entities_with<slowdown::SlowdownPill>(w))
                if (shown(w, banner))
                    for (engine::Entity part : w.children(banner)) below(part);
        }
        const ui_toolkit::Val top = ui_toolkit::Val::px(at);
        if (!(w.get<ui_toolkit::Node>(e)->top == top)) w.get_mut<ui_toolkit::Node>(e)->top = top;
    }
}

void AnnounceClockChanges::operator()(engine::World& w) {
    // A new session's first clock tells where that world's day stands; it changes nothing.
    if (w.has_resource<game::mirror::ServerWelcome>() && w.resource_changed<game::mirror::ServerWelcome>()) last.reset();
    const auto* clock = w.get_resource<game::mirror::DayClock>();
    if (!clock || !w.resource_changed<game::mirror::DayClock>()) return;
    // Stored before the returns below, so the next change is measured from this clock even when no
    // notice is sent.
    const auto previous = std::exchange(last, *clock);
    if (!previous) return;
    if (previous->paused != clock->paused) {
        w.send(ui::Toast{clock->paused ? "Time paused" : "Time running", ui::ToastKind::Info});
        return;
    }
    double old = previous->day_fraction;
    // The expected fraction now, at the previous day length. The signed difference makes a tick
    // slightly behind the previous one a small step back, not a huge one forward.
    if (!clock->paused)
        old = wrap01(old + static_cast<double>(static_cast<std::int32_t>(clock->tick - previous->tick)) /
                               (32.0 * static_cast<double>(previous->day_len_s)));
    const double j = wrap01(static_cast<double>(clock->day_fraction) - old);
    // The distance is taken the short way round the day: j = 0.999 counts as 0.001 and stays
    // silent.
    if (std::min(j, 1.0 - j) <= JUMP) return;
    w.send(ui::Toast{fmt::format("Time set to {}", clock_text(clock_time(clock->day_fraction, clock->day_len_s))),
                     ui::ToastKind::Info});
}

}  // namespace client::hud::pill
