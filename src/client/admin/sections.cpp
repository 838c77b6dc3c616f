// The admin panel's time and night-vision sections: the buttons that send the
// server's clock commands (or move the sun on this machine alone), and their
// read-outs and notes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "client/admin/panel.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/ui/kit.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::admin {

using engine::Entity;
using ui_toolkit::Color;

namespace {

// Button background while the tools may be used; without that right the sections paint their
// buttons transparent instead.
const Color USABLE = Color::srgba(44.0f / 255.0f, 54.0f / 255.0f, 72.0f / 255.0f, 0.9f);
const Color WARN = Color::srgb_u8(255, 194, 122);

Color white(float a) { return Color::srgba(1.0f, 1.0f, 1.0f, a); }

// The buttons of one kind whose interaction became Pressed since the last look. A click whose
// press and release fall in one frame never shows Pressed: its activation counts instead.
template <typename Marker>
class Presses {
public:
    // Call this on each run, even when the result will be thrown away: it compares with the
    // interactions stored by the previous call and reads the activations since. A skipped call
    // would let an old click come out later as a new one. A button held over several calls is
    // returned just once, on the first.
    std::vector<Entity> take(engine::World& w) {
        std::vector<Entity> out;
        std::vector<std::pair<Entity, bool>> now;
        w.query<const Marker, const ui_toolkit::Interaction>().each(
            [&](Entity e, const Marker&, const ui_toolkit::Interaction& i) {
                const bool pressed = i == ui_toolkit::Interaction::Pressed;
                // A button not seen on the previous call counts as previously unpressed, so one
                // that first appears already pressed is reported.
                const auto was = std::find_if(last_.begin(), last_.end(), [&](const auto& p) { return p.first == e; });
                if (pressed && (was == last_.end() || !was->second)) {
                    out.push_back(e);
                    seen_.push_back(e);
                }
                now.emplace_back(e, pressed);
            });
        last_ = std::move(now);
        if (const auto* activations = w.get_resource<engine::Messages<ui_toolkit::Activate>>()) {
            for (const ui_toolkit::Activate& a : reader_.read(*activations)) {
                // Activations come from every kind of button, and the entity may have been
                // despawned since the message was written, so liveness and marker are both tested.
                if (!w.is_alive(a.entity) || !w.has<Marker>(a.entity)) continue;
                // Press in one frame, release in the next: the press was already returned, so its
                // activation only clears the entry in seen_. With no entry, the whole click fell
                // between two calls and is returned here. This must come before the clean-up
                // below, which would drop the entry of a button just released and make its
                // activation count as a second click.
                const auto seen = std::find(seen_.begin(), seen_.end(), a.entity);
                if (seen != seen_.end()) seen_.erase(seen);
                else out.push_back(a.entity);
            }
        }
        // A press released away from its button brings no activation: forget it once released.
        std::erase_if(seen_, [&](Entity e) {
            const auto at = std::find_if(last_.begin(), last_.end(), [&](const auto& p) { return p.first == e; });
            // A button missing from last_ no longer matches the query, so its entry is dropped as
            // well.
            return at == last_.end() || !at->second;
        });
        return out;
    }

private:
    std::vector<std::pair<Entity, bool>> last_;
    std::vector<Entity> seen_;  // pressed, their activation still to come
    engine::MessageReader<ui_toolkit::Activate> reader_;
};

// The one entity carrying T, or nothing when there are none or several, in which case the section
// that asked leaves its texts alone.
template <typename T>
std::optional<Entity> only(engine::World& w) {
    const auto all = hud::entities_with<T>(w);
    if (all.size() != 1) return std::nullopt;
    return all.front();
}

// Offline the tools need no grant; connected, a missing session counts as not granted. AdminPanel
// is read without a check, so callers make sure it exists first.
bool allowed(engine::World& w) {
    const auto& panel = w.resource<AdminPanel>();
    const auto* session = w.get_resource<game::mirror::AdminSession>();
    return panel.offline || (session && session->granted);
}

class PressTimeButtons {
public:
    void operator()(engine::World& w) {
        // Taken before the early return so that presses made while the panel is closed are used up
        // and don't fire when it opens.
        const auto pressed = presses_.take(w);
        const auto* panel = w.get_resource<AdminPanel>();
        if (!panel || !panel->open || pressed.empty() || !w.has_resource<game::mirror::AdminSession>()) return;
        for (const Entity e : pressed) press(w, *w.get<TimeButton>(e));
    }

private:
    // Offline, only presets act, by writing the local sun angles; pause and day length have no
    // effect there. Connected, each kind of button becomes one command to the server.
    void press(engine::World& w, const TimeButton& b) {
        if (w.resource<AdminPanel>().offline) {
            const auto* preset = std::get_if<TimeButton::Preset>(&b.value);
            if (!preset || !w.has_resource<visuals::SunAngles>()) return;
            const PresetSun sun = preset_sun(preset->fraction);
            w.resource_mut<visuals::SunAngles>() = {sun.azimuth_deg, sun.elevation_deg};
            return;
        }
        const auto now = w.resource<engine::RealTime>().elapsed;
        // Made on the first connected press, because the bucket needs a current time to start
        // from.
        if (!bucket_) bucket_ = game::mirror::RateBucket{std::chrono::seconds(8), std::chrono::seconds(8), now, std::chrono::seconds(1)};
        if (!w.resource<game::mirror::AdminSession>().granted) return;
        // Comes after the grant test so that presses without admin rights use up nothing. A press
        // the bucket refuses is dropped, not sent later.
        if (!bucket_->try_take(now)) return;
        namespace cmds = game::protocol::admin;
        game::protocol::AdminCmd cmd;
        if (const auto* preset = std::get_if<TimeButton::Preset>(&b.value)) {
            const auto* clock = w.get_resource<game::mirror::DayClock>();
            // A preset names the daylight to be shown, while the server sets its raw clock, so the
            // fraction is converted for the current day length. Before a clock has arrived it is
            // sent as it is.
            cmd.cmd = cmds::SetTime{clock ? clock_fraction_for_daylight(preset->fraction, clock->day_len_s) : preset->fraction};
        } else if (const auto* pause = std::get_if<TimeButton::Pause>(&b.value)) {
            cmd.cmd = cmds::SetPaused{pause->paused};
        } else {
            cmd.cmd = cmds::SetDayLength{std::get<TimeButton::DayLength>(b.value).seconds};
        }
        w.send(cmd);
    }

    Presses<TimeButton> presses_;
    std::optional<game::mirror::RateBucket> bucket_;
};

void show_time_section(engine::World& w) {
    const auto* panel = w.get_resource<AdminPanel>();
    const auto txt = only<TimeText>(w), note = only<TimeNote>(w);
    if (!panel || !panel->open || !txt || !note || !w.has_resource<game::mirror::AdminSession>()) return;
    std::string text;
    if (panel->offline) {
        const visuals::SunAngles sun = w.has_resource<visuals::SunAngles>() ? w.resource<visuals::SunAngles>() : visuals::SunAngles{};
        text = fmt::format("Sun {:.0f}\u00B0 up, azimuth {:.0f}\u00B0", sun.elevation_deg, sun.azimuth_deg);
    } else if (const auto* clock = w.get_resource<game::mirror::DayClock>(); clock && w.has_resource<game::mirror::ServerClock>() &&
                                                                              w.resource<game::mirror::ServerClock>().valid) {
        // This is the shown daylight, not the raw clock fraction, so after a preset the read-out
        // agrees with the preset's own fraction.
        const float f = hud::pill::daylight_now(*clock, w.resource<game::mirror::ServerClock>().now_tick);
        text = time_text(f, clock->day_len_s, clock->paused);
    } else {
        text = "No clock from the server yet";
    }
    hud::set_text(w, *txt, text);
    const bool usable = allowed(w);
    for (const Entity e : hud::entities_with<TimeButton>(w)) hud::set_background(w, e, usable ? USABLE : Color::transparent());
    for (const Entity e : hud::entities_with<ConnectedOnly>(w)) {
        const auto* n = w.get<ui_toolkit::Node>(e);
        const auto display = panel->offline ? ui_toolkit::Display::None : ui_toolkit::Display::Flex;
        // The node is fetched for writing only when its display really differs, so an unchanged
        // layout isn't touched on every update.
        if (n && n->display != display) w.get_mut<ui_toolkit::Node>(e)->display = display;
    }
    if (panel->offline || usable) {
        hud::set_text(w, *note, panel->offline ? "Presets move the sun on this machine" : "Sets the server's time for everyone");
        hud::set_text_color(w, *note, white(0.8f));
    } else {
        hud::set_text(w, *note, NOT_ADMIN_NOTE);
        hud::set_text_color(w, *note, WARN);
    }
}

class PressNightButton {
public:
    void operator()(engine::World& w) {
        const auto pressed = presses_.take(w);
        if (!w.has_resource<AdminPanel>() || !w.has_resource<NightVision>() || !w.has_resource<game::mirror::AdminSession>()) return;
        // Losing the grant turns night vision off even while the panel is closed, whereas closing
        // the panel alone leaves it on. Several presses taken in one run flip it once.
        if (allowed(w)) {
            if (w.resource<AdminPanel>().open && !pressed.empty()) w.resource_mut<NightVision>().on = !w.resource<NightVision>().on;
        } else if (w.resource<NightVision>().on) {
            w.resource_mut<NightVision>().on = false;
        }
    }

private:
    Presses<NightButton> presses_;
};

void show_night_section(engine::World& w) {
    const auto* panel = w.get_resource<AdminPanel>();
    const auto note = only<NightNote>(w);
    if (!panel || !panel->open || !note || !w.has_resource<NightVision>() || !w.has_resource<game::mirror::AdminSession>()) return;
    const bool usable = allowed(w);
    const bool on = w.resource<NightVision>().on;
    for (const Entity e : hud::entities_with<NightButton>(w)) {
        hud::set_background(w, e, usable ? USABLE : Color::transparent());
        // The On/Off label is a text entity directly under the button.
        for (const Entity c : w.children(e))
            if (w.has<ui_toolkit::Text>(c)) hud::set_text(w, c, on ? "On" : "Off");
    }
    hud::set_text(w, *note, usable ? "Brightens the dark on this screen only" : NOT_ADMIN_NOTE);
    hud::set_text_color(w, *note, usable ? white(0.8f) : WARN);
}

}  // namespace

// The sun follows a circle tilted by 45 degrees. Fraction 0.25 gives azimuth 90 on the horizon,
// 0.5 gives azimuth 180 at its highest, 45 degrees up, and 0.75 gives azimuth 270 on the horizon
// again.
PresetSun preset_sun(float t) {
    constexpr float DEG = 57.29578f;
    const float a = (t - 0.5f) * 6.2831855f;
    const float s = std::sin(a), c = std::cos(a);
    float azimuth = std::fmod(std::atan2(-s, -0.70710677f * c) * DEG, 360.0f);
    // atan2 yields -180 to 180 degrees; at fraction 0.5 it gives -180, which becomes 180 here.
    if (azimuth < 0.0f) azimuth += 360.0f;
    return {azimuth, std::asin(std::clamp(0.70710677f * c, -1.0f, 1.0f)) * DEG};
}

float clock_fraction_for_daylight(float daylight, float day_len_s) {
    // The shown daylight rises with the clock over the day: bisect the clock fraction that shows it.
    const float target = daylight - std::floor(daylight);
    // The target is returned exactly when daylight_at leaves both it and 0.25 unchanged. A target
    // that merely maps to itself on an otherwise bent curve still goes through the bisection.
    if (hud::pill::daylight_at(target, day_len_s) == target && hud::pill::daylight_at(0.25f, day_len_s) == 0.25f) return target;
    // Throughout, lo is 0 or shows less than the target, and hi is 1 or shows at least the target.
    // If 0.5 shows too little, lo becomes 0.5 and 0.75 is tried next. Forty halvings go past float
    // precision near 1, so more would gain nothing there.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (hud::pill::daylight_at(mid, day_len_s) < target) lo = mid;
        else hi = mid;
    }
    // hi is still 1 if every probe fell short; the result is kept just below 1 so that it stays a
    // fraction within the day.
    return std::min(hi, std::nextafter(1.0f, 0.0f));
}

std::string time_text(float f, float day_len_s, bool paused) {
    // Wraps any fraction into one day: -0.25 becomes 0.75, shown as 18:00.
    float g = std::fmod(f, 1.0f);
    if (g < 0.0f) g += 1.0f;
    const double rounded = std::round(static_cast<double>(g) * 1440.0);
    // The bounds are tested before the cast because converting a double beyond the integer's range
    // is undefined.
    const std::uint32_t minutes = rounded <= 0.0 ? 0u : rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
    // Rounding can reach a full day: 0.9999 gives 1439.856, rounded to 1440, which must read 00:00
    // and not 24:00.
    const std::uint32_t m = minutes % 1440u;
    return fmt::format("{:02}:{:02} \u00B7 day {:.0f} min \u00B7 {}", m / 60u, m % 60u, day_len_s / 60.0f,
                       paused ? "paused" : "running");
}

// Both groups come after the toggle system, so they read the panel as it left it in the same
// update. The press systems are objects because they carry state between runs.
void register_sections(engine::App& app) {
    app.add_systems(engine::Update, engine::group(engine::system("client::admin::press_time_button", PressTimeButtons{}),
                                                  engine::system("client::admin::show_time_section", show_time_section))
                                        .after(TOGGLE_ADMIN_PANEL));
    // A NightVision resource inserted earlier keeps its value.
    if (!app.world().has_resource<NightVision>()) app.insert_resource(NightVision{});
    app.add_systems(engine::Update, engine::group(engine::system("client::admin::press_night_button", PressNightButton{}),
                                                  engine::system("client::admin::show_night_section", show_night_section))
                                        .after(TOGGLE_ADMIN_PANEL));
}

}  // namespace client::admin
