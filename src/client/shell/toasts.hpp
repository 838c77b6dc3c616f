#pragma once
// Short notice cards: any system writes a ui::Toast message; at most three
// show at once, each for 4 s, fading out over its last 0.3 s.
#include <deque>

#include "engine/time.hpp"
#include "engine/world.hpp"

namespace client::shell {

inline constexpr std::size_t MAX_TOASTS = 3;
inline constexpr double TOAST_LIFE_S = 4.0;
inline constexpr double TOAST_FADE_S = 0.3;
inline constexpr std::int32_t TOAST_Z = 150;

struct Toasts {
    struct Live {
        engine::Entity card;
        engine::Instant shown;
    };
    std::deque<Live> live;  // oldest first
    engine::Entity host = engine::Entity::none();
};

// Takes the new messages into cards under the host (made with the first).
// Before the UI fonts are there the messages are dropped.
void show_toasts(engine::World& world);
// Removes cards of 4 s and more; fades the last 0.3 s from the card's base alphas.
void expire_toasts(engine::World& world);
// As fade_in, 0.15 s Reduced, 0.20 s Full dropping 16 px into place.
void fade_in_toast(engine::World& world, engine::Entity card);

}  // namespace client::shell
