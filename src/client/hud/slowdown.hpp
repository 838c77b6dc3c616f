#pragma once
// The "catching up" banner: the world's speed while it is below 95 %, the
// slowed simulations, and a 2 s hold once the speed comes back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/world.hpp"

namespace client::hud::slowdown {

struct SlowdownPill {};
struct SlowSpeed {};
struct SlowNames {};
struct SlowSims {};

// "Water, Fire" for bits 0 and 2; bits 6 and 7 are ignored.
std::string slow_names(std::uint8_t slow_set);

struct BannerState {
    bool active = false;
    std::uint8_t speed = 0;
    std::uint8_t slow_set = 0;
    std::optional<std::chrono::nanoseconds> hold_until;

    // Takes this frame's last notice; true when the texts are to be rewritten.
    bool take(std::optional<std::pair<std::uint8_t, std::uint8_t>> notice, std::chrono::nanoseconds now);
    bool visible(std::chrono::nanoseconds now) const;
    void reset() { *this = {}; }
};

struct UpdateSlowdownPill {
    BannerState state;
    void operator()(engine::World& w);
};
void place_slowdown_pill(engine::World& w);

}  // namespace client::hud::slowdown
