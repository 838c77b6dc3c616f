/*
 * Formats the client's frame, world and network figures as a text for the HUD and as one log line
 * at exit. The key handler changes the text entity's visibility, or the value photo mode holds
 * aside for it; the updater reads that visibility and skips formatting while the text is hidden.
 * Both look the entity up anew on each run and do nothing unless exactly one exists. The updater
 * copies its figures from world resources into a plain struct, so the formatting itself needs no
 * world.
 */
#include "client/play/stats.hpp"

#include <SDL_keycode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/autopilot/script_state.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/photo_hidden.hpp"
#include "client/hud/set_if_changed.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/replication/client.hpp"
#include "platform/resources.hpp"
#include "ui_toolkit/input.hpp"

namespace client::play {
namespace {

// Limits rewriting of the text to four times a second; the frame time average below still takes in
// each run.
constexpr std::chrono::milliseconds STATS_REFRESH{250};

using ui_toolkit::Visibility;

// The HUD's statistics text, none unless exactly one.
engine::Entity single_stats_text(const engine::World& w) {
    const auto found = hud::entities_with<hud::stats::StatsText>(w);
    return found.size() == 1 ? found.front() : engine::Entity::none();
}

// v, or +0 when v shows as zero at this many decimals, so no "-0.0" appears.
float unsigned_zero(float v, int decimals) {
    // Half of the last shown digit: with one decimal it is 0.05, so -0.04 becomes 0 while -0.06
    // stays and prints as -0.1. A NaN fails the comparison and is returned as it is.
    const float half_step = 0.5f * std::pow(10.0f, static_cast<float>(-decimals));
    return std::abs(v) < half_step ? 0.0f : v;
}

// An entity without the component counts as shown, and so does an inherited visibility.
bool shown(const engine::World& w, engine::Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return !v || v->value != Visibility::Hidden;
}

}  // namespace

std::string stats_text(const StatsFigures& f, const game::mirror::ClientNetStats& s) {
    // Without a position the coordinates are NaN, which prints as such instead of as a believable
    // place.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto pos = f.position.value_or(std::array<float, 3>{nan, nan, nan});
    // A coordinate that rounds to zero reads 0.0 whichever side of it the player stands.
    const auto coord = [](float v) { return unsigned_zero(v, 1); };
    // The floor of 0.001 ms keeps the division finite when no frame time is known. A smoothed
    // 16.67 ms prints as 60 fps, and a round trip of 0.042 s as 42 ms.
    return fmt::format(
        "{:.0f} fps ({:.2f} ms)\npos {:.1f} {:.1f} {:.1f}\nchunks {} held, {} meshes\ndebris {} bodies, {} meshes\n"
        "corrections >1cm {} >5cm {} >2m {} (max {:.3f} m)\nrtt {}",
        1000.0f / std::max(f.smoothed_ms, 0.001f), f.smoothed_ms, coord(pos[0]), coord(pos[1]), coord(pos[2]), f.chunks,
        f.chunk_meshes, f.debris_bodies, f.debris_meshes, s.corrections_gt_1cm, s.corrections_gt_5cm,
        s.corrections_gt_2m, s.max_correction_m,
        f.rtt_s ? fmt::format("{:.0f} ms", *f.rtt_s * 1000.0f) : std::string("-- ms"));
}

std::string client_stats_line(const game::mirror::ClientNetStats& s, const std::array<std::uint32_t, 3>& tools,
                              const std::string& cpu_cores) {
    // Arguments are matched to the keys by position: a new counter goes to the same place in both
    // lists, since two swapped integers would still compile.
    return fmt::format(
        "client stats: edits_sent={} edits_acked={} edit_timeouts={} corrections_gt_5cm={} corrections_gt_2m={} "
        "edits_rejected={} edits_fell={} corrections_gt_1cm={} max_correction_m={:.3f} chunks_received={} "
        "decode_errors={} tools_sent={},{},{} boat_ticks={} pushed_ticks={} cpu_cores={}",
        s.edits_sent, s.edits_acked, s.edit_timeouts, s.corrections_gt_5cm, s.corrections_gt_2m, s.edits_rejected,
        s.edits_fell, s.corrections_gt_1cm, s.max_correction_m, s.chunks_received, s.decode_errors, tools[0], tools[1],
        tools[2], s.boat_ticks, s.pushed_ticks, cpu_cores);
}

std::string cpu_cores_text() {
    const auto cpu = platform::process_cpu_time();
    const auto age = platform::process_age();
    // The quotient is the average number of busy cores: 30 s of processor time in 60 s of age
    // gives 0.500, and several threads can bring it above 1.
    if (!cpu || !age || age->count() <= 0) return "na";
    return fmt::format("{:.3f}", static_cast<double>(cpu->total().count()) / static_cast<double>(age->count()));
}

void toggle_stats_text(engine::World& w) {
    if (!w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().just_pressed.contains({SDLK_F3})) return;
    const engine::Entity t = single_stats_text(w);
    if (t.is_none()) return;
    const auto* v = w.get<ui_toolkit::VisibilityC>(t);
    // An inherited visibility is left as it is.
    if (v && v->value == Visibility::Inherited) return;
    // Photo mode keeps the text hidden and gives it back the value it holds aside: the key flips
    // that one, or every press would read photo mode's hidden as the player's and show the text.
    if (auto* aside = w.get_mut<hud::PhotoHidden>(t)) {
        if (aside->before != Visibility::Inherited)
            aside->before = aside->before == Visibility::Hidden ? Visibility::Visible : Visibility::Hidden;
        return;
    }
    w.insert(t, ui_toolkit::VisibilityC{shown(w, t) ? Visibility::Hidden : Visibility::Visible});
}

void UpdateStatsText::operator()(engine::World& w) {
    const auto& real = w.resource<engine::RealTime>();
    const float ms = real.delta_secs() * 1000.0f;
    // Moving average with 5% for the new frame: after a steady 10 ms, one frame of 30 ms gives 11
    // ms. Zero means no sample yet, so the first frame is taken whole. It is updated before the
    // return below, so the figure is current when the text is shown again.
    smoothed_ = smoothed_ == 0.0f ? ms : 0.95f * smoothed_ + 0.05f * ms;
    const engine::Entity t = single_stats_text(w);
    if (t.is_none() || !shown(w, t) || real.elapsed < next_) return;
    next_ = real.elapsed + STATS_REFRESH;
    StatsFigures f;
    f.smoothed_ms = smoothed_;
    if (const auto* p = w.get_resource<game::client_net::PredictedPlayer>()) {
        f.position = std::array<float, 3>{p->current.pos.x, p->current.pos.y, p->current.pos.z};
    }
    f.chunks = w.resource<game::mirror::ClientWorld>().chunks.size();
    if (const auto* client = w.get_resource<game::replication::ReplicationClient>();
        client && client->status == game::replication::ClientState::Connected) {
        // Milliseconds from the transport become seconds here, and stats_text turns them back.
        f.rtt_s = static_cast<float>(client->stats.rtt_ms / 1000.0);
    }
    if (const auto* drawn = w.get_resource<DrawnCounts>()) {
        f.chunk_meshes = drawn->chunk_meshes;
        f.debris_bodies = drawn->debris_bodies;
        f.debris_meshes = drawn->debris_meshes;
    }
    hud::set_text(w, t, stats_text(f, w.resource<game::mirror::ClientNetStats>()));
}

void LogClientStats::operator()(engine::World& w) {
    if (written_) return;
    bool exiting = false;
    for (const auto& e : w.read<engine::AppExit>()) {
        (void)e;
        exiting = true;
    }
    if (!exiting) return;
    // Set before writing, so later runs return at the top and the line appears once.
    written_ = true;
    // The play script's tool edits that were predicted and sent; none without a script.
    std::array<std::uint32_t, 3> tools{0, 0, 0};
    const auto* script = w.get_resource<autopilot::ScriptState>();
    if (script) tools = {script->sent_ignite, script->sent_cannon, script->sent_wreck};
    engine::log::info("client::play::stats", "{}",
                      client_stats_line(w.resource<game::mirror::ClientNetStats>(), tools, cpu_cores_text()));
    if (script) {
        engine::log::info("client::play::stats", "autopilot driver: {} fixed ticks, slowest {:.1f} us",
                          script->driven_ticks, static_cast<double>(script->slowest_tick_ns) / 1000.0);
    }
}

}  // namespace client::play
