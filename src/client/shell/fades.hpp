#pragma once
// Screen roots fade in when built and fade out before they are removed. The
// fades run on the real-time clock; apply_motion of the kit advances them.
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"

namespace client::shell {

inline constexpr float FADE_IN_REDUCED = 0.15f;
inline constexpr float FADE_IN_FULL = 0.22f;
inline constexpr float FADE_OUT = 0.12f;
inline constexpr float FADE_RISE = 12.0f;
inline constexpr float STAGGER_STEP = 0.025f;
inline constexpr std::int32_t CLOSING_Z = 40;

// The real-time instant the UI's motion reads.
engine::Instant ui_now(const engine::World& world);

// The offset of a fade moves the node's transform, which it gets when missing.
void ensure_transform(engine::World& world, engine::Entity e);

// Off: the root shows at once. Reduced: opacity 0 to 1 in 0.15 s. Full: in
// 0.22 s, rising 12 px into place.
void fade_in(engine::World& world, engine::Entity root);
// The staggered entrance of a list's n-th item: only at the full motion level, the full fade
// in after a delay of 25 ms for each item before it.
void stagger_in(engine::World& world, engine::Entity node, std::uint32_t n);
// Starts from the opacity and offset a running fade reached; the closing root
// draws above the rest, takes no pointer and no focus, and is removed after
// 0.12 s (at once with Off).
void fade_out_and_despawn(engine::World& world, engine::Entity root);

// The screen roots close through this: the marker goes at once, so queries
// for the screen no longer find the closing root.
template <typename Marker>
void close_screen_root(engine::Commands& commands, engine::Entity root) {
    commands.add([root](engine::World& w) {
        if (!w.is_alive(root)) return;
        w.remove<Marker>(root);
        fade_out_and_despawn(w, root);
    });
}
inline void queue_fade_in(engine::Commands& commands, engine::Entity root) {
    commands.add([root](engine::World& w) { fade_in(w, root); });
}

}  // namespace client::shell
