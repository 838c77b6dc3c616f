#pragma once
// The hotbar's selection by wheel and digit keys while the world is played by
// hand; the HUD owns the hotbar and uses its held item on the aimed block.
#include <cstdint>

#include "engine/world.hpp"

namespace client::play {

// How far short of a whole notch the carried fractions may fall and still make it: a touchpad
// splits a notch into equal fractions whose float sum falls a few units of the last place short
// (twelve twelfths make 0.99999988), and that notch would move nothing until the next turn.
inline constexpr float WHEEL_NOTCH_TOLERANCE = 1.0f / 1024.0f;

// Takes `lines` of wheel turn (up positive) into the carried fractions of a notch and returns
// the whole steps it makes, down positive; the rest, or the little a near-whole overshot the
// sum, is carried.
std::int32_t take_wheel_steps(float& carried, float lines);

// Blocked by the chat line, the admin panel and any overlay other than kinds 8
// and 9, except with the block palette on top.
class HotbarInput {
public:
    void operator()(engine::World& world);

private:
    float wheel_ = 0.0f;
};

}  // namespace client::play
