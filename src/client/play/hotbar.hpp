#pragma once
// The hotbar's selection by wheel and digit keys, and clicks turned into block
// edits: a left click breaks the aimed block, a right click uses the held item.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "game/protocol/messages.hpp"

namespace client::play {

using HotbarItem = game::protocol::EditOp;

// Resource: nine slots and the selected one (0..8). The HUD fills it from the settings.
struct Hotbar {
    std::array<HotbarItem, 9> slots{};
    std::uint8_t selected = 0;
    friend bool operator==(const Hotbar&, const Hotbar&) = default;
};

// Blocks 1 to 9: stone, dirt, grass, sand, gravel, planks, bricks, cobblestone, log.
Hotbar default_hotbar();

// Wheel steps first (modulo 9), then the first digit key 1..9 pressed: puts the held item there,
// or selects that slot.
Hotbar select_hotbar_slot(const std::array<bool, 9>& digits, std::int32_t steps, const std::optional<HotbarItem>& held,
                          Hotbar hotbar);

struct EditChoice {
    game::protocol::BlockPos cell;
    HotbarItem item;
    friend bool operator==(const EditChoice&, const EditChoice&) = default;
};

struct AimedBlock {
    std::array<std::int32_t, 3> cell{};
    std::array<std::int32_t, 3> normal{};
};

std::optional<EditChoice> edit_for_click(const std::optional<AimedBlock>& target, const std::optional<std::array<float, 3>>& eye,
                                         bool breaking, bool use, const HotbarItem& item,
                                         const game::mirror::ClientWorld& world);

// Play takes the keys and clicks: a grabbed cursor, no blocking UI, and none of Escape, T, E,
// Tab, F1, F2 pressed this frame.
bool play_input_gate(const engine::World& world);

class HotbarInput {
public:
    void operator()(engine::World& world);

private:
    float wheel_ = 0.0f;
};

void use_held_item(engine::World& world);

}  // namespace client::play
