/*
 * Compares each frame with the one recorded before it and, on a break in the view, sets a flag
 * component on the camera that asks for its history to be dropped. The system fills the frame from
 * the single camera with the taa flag and the single own player, and owns the watch that carries
 * the comparison from run to run.
 */
#include "client/play/taa_reset.hpp"

#include "client/visuals/scene.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"

namespace client::play {

bool taa_reset_due(TaaWatch& w, const TaaFrame& f) {
    const bool activated = f.active && !w.was_active;
    const bool jumped = w.seen && glm::distance(f.translation, w.translation) > TAA_JUMP_M;
    bool changed = false;
    // While no player is known nothing counts as changed, but the remembered one is cleared below,
    // so its return does.
    if (f.player) changed = !w.player || f.player->first != *w.player || f.player->second != w.teleports;
    const bool clock_still = f.fixed_elapsed == w.fixed_elapsed;
    const bool was_pending = w.pending;
    w.seen = true;
    w.translation = f.translation;
    w.fixed_elapsed = f.fixed_elapsed;
    w.was_active = f.active;
    w.player = f.player ? std::optional(f.player->first) : std::nullopt;
    if (f.player) w.teleports = f.player->second;
    // A change seen while the clock stands at 5.00 s stays pending until a frame with another
    // time, which resets again. If the clock moved in the very frame of the change, nothing is
    // left pending.
    w.pending = (changed || was_pending) && clock_still;
    return activated || jumped || changed || (was_pending && !clock_still);
}

void TaaResetPlugin::build(engine::App& app) const {
    app.add_systems(engine::Last, engine::system("client::play::taa::reset_taa_history", [watch = TaaWatch{}](engine::World& world) mutable {
        std::optional<engine::Entity> camera;
        std::size_t cameras = 0;
        TaaFrame frame;
        world.query<const visuals::CameraVisuals, const visuals::Transform>().each(
            [&](engine::Entity e, const visuals::CameraVisuals& v, const visuals::Transform& t) {
                if (!v.taa) return;
                camera = e;
                frame.translation = t.translation;
                ++cameras;
            });
        // Returning before the rule runs leaves the watch as the last usable frame set it.
        if (cameras != 1) return;
        std::size_t players = 0;
        world.query<const game::mirror::OwnPlayer, const game::protocol::PlayerState>().each(
            [&](engine::Entity e, const game::mirror::OwnPlayer&, const game::protocol::PlayerState& s) {
                frame.player = std::pair{e, s.teleports};
                ++players;
            });
        if (players != 1) frame.player.reset();
        if (const auto* fixed = world.get_resource<engine::FixedTime>()) frame.fixed_elapsed = fixed->elapsed;
        if (!taa_reset_due(watch, frame)) return;
        if (auto* reset = world.get_mut<visuals::TaaHistoryReset>(*camera)) reset->now = true;
        else world.insert(*camera, visuals::TaaHistoryReset{true});
    }));
}

}  // namespace client::play
