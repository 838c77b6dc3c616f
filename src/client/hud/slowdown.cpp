/*
 * Turns the slowdown notices among the world messages into the texts, position and visibility of a
 * HUD banner. The update keeps the frame's last notice, hands it to the banner state, and rewrites
 * the texts only if that state changed or the nodes were just built. Visibility is worked out on
 * every run, because the hold after a recovery ends with time and not with a message. A separate
 * function moves the banner down while the support legend is showing.
 */
#include "client/hud/slowdown.hpp"

#include <fmt/format.h>

#include <array>

#include "client/hud/set_if_changed.hpp"
#include "client/hud/markers.hpp"
#include "engine/time.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/client.hpp"

namespace client::hud::slowdown {

namespace {

// The position in this list is the bit number in the slow set, so reordering it would name the
// wrong simulations.
constexpr std::array<std::string_view, 6> SIMS = {"Water", "River", "Fire", "TNT", "Collapse", "Debris"};
constexpr std::uint8_t FULL = 95;

}  // namespace

std::string slow_names(std::uint8_t slow_set) {
    std::string out;
    for (std::size_t bit = 0; bit < SIMS.size(); ++bit)
        if (slow_set & (1u << bit)) {
            if (!out.empty()) out += ", ";
            out += SIMS[bit];
        }
    return out;
}

bool BannerState::take(std::optional<std::pair<std::uint8_t, std::uint8_t>> notice, std::chrono::nanoseconds now) {
    if (!notice) return false;
    const std::uint8_t s = std::min<std::uint8_t>(notice->first, 100);
    const std::uint8_t set = notice->second & 0x3F;
    if (active && s == speed && set == slow_set) return false;
    // The old speed decides about the hold, so it is tested before being overwritten below. Going
    // from 60 to 97 at 10 s holds the banner until 12 s; a further step to 98 leaves that end
    // alone, and a first notice of 100 starts no hold.
    if (s < FULL)
        hold_until.reset();
    else if (active && speed < FULL)
        hold_until = now + std::chrono::seconds(2);
    active = true;
    speed = s;
    slow_set = set;
    return true;
}

bool BannerState::visible(std::chrono::nanoseconds now) const {
    return (active && speed < FULL) || (hold_until && now < *hold_until);
}

void UpdateSlowdownPill::operator()(engine::World& w) {
    namespace wm = game::protocol::world_msg;
    const auto* real = w.get_resource<engine::RealTime>();
    const std::chrono::nanoseconds now = real ? real->elapsed : std::chrono::nanoseconds(0);
    std::optional<std::pair<std::uint8_t, std::uint8_t>> notice;
    const auto* client = w.get_resource<game::replication::ReplicationClient>();
    const bool connected = !client || client->status == game::replication::ClientState::Connected;
    for (const wm::WorldMsg& m : w.read<wm::WorldMsg>())
        if (const auto* s = std::get_if<wm::Slowdown>(&m.msg)) notice = std::pair{s->percent, s->state};
    // Offline, the old state and any notice read this frame are dropped, so the banner hides at
    // once, even during its hold.
    if (!connected) {
        state.reset();
        notice.reset();
    }
    // Freshly spawned nodes lack the current texts, and a repeated notice would not bring them.
    const bool rebuilt = any_added<SlowdownPill>(w) || any_added<SlowSpeed>(w) || any_added<SlowSims>(w);
    if (state.take(notice, now) || (state.active && rebuilt)) {
        const std::string speed = fmt::format("{} %", state.speed);
        for (engine::Entity e : entities_with<SlowSpeed>(w)) set_text(w, e, speed);
        const std::string names = slow_names(state.slow_set);
        for (engine::Entity e : entities_with<SlowSims>(w)) set_text(w, e, names);
        for (engine::Entity e : entities_with<SlowNames>(w))
            set_display(w, e, state.slow_set == 0 ? ui_toolkit::Display::None : ui_toolkit::Display::Flex);
    }
    const auto visibility = state.visible(now) ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden;
    for (engine::Entity e : entities_with<SlowdownPill>(w)) set_visibility(w, e, visibility);
}

void place_slowdown_pill(engine::World& w) {
    bool legend = false;
    for (engine::Entity e : entities_with<support_view::SupportLegend>(w)) {
        const auto* v = w.get<ui_toolkit::VisibilityC>(e);
        // A legend with no visibility component counts as shown.
        legend = legend || !v || v->value != ui_toolkit::Visibility::Hidden;
    }
    const ui_toolkit::Val top = ui_toolkit::Val::px(legend ? 124.0f : 84.0f);
    for (engine::Entity e : entities_with<SlowdownPill>(w)) {
        const auto* n = w.get<ui_toolkit::Node>(e);
        if (n && !(n->top == top)) w.get_mut<ui_toolkit::Node>(e)->top = top;
    }
}

}  // namespace client::hud::slowdown
