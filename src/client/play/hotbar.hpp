#pragma once
// The hotbar's selection by wheel and digit keys while the world is played by
// hand; the HUD owns the hotbar and uses its held item on the aimed block.
#include "engine/world.hpp"

namespace client::play {

// Blocked by the chat line, the admin panel and any overlay other than kinds 8
// and 9, except with the block palette on top.
class HotbarInput {
public:
    void operator()(engine::World& world);

private:
    float wheel_ = 0.0f;
};

}  // namespace client::play
