#pragma once
// The placeable-object tool's state, and the HUD's part of it: the held kind,
// whether an object is held and its quarter turns follow the hotbar's
// selection. The objects plugin inserts the tool, aims and places with it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/world.hpp"

namespace client::hud {

struct ObjectTool {
    struct Candidate {
        std::int32_t x = 0, y = 0, z = 0;
        std::uint16_t kind = 0;
        std::uint8_t rotation = 0;
        std::uint8_t open = 0;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };
    std::optional<std::uint64_t> aimed;
    std::optional<Candidate> candidate;
    std::optional<std::uint32_t> pending;
    std::string_view feedback;
    std::optional<std::string_view> blocked;
    std::uint16_t kind = 0;
    bool holding = false;
    std::uint8_t rotation = 0;
    friend bool operator==(const ObjectTool&, const ObjectTool&) = default;
};

// The tool after this frame's selection; `turn`: R pressed with the input free.
ObjectTool synced_object_tool(ObjectTool tool, const std::optional<std::uint16_t>& held_kind, bool turn);

// Runs only while the tool exists; writes it only when it changed.
void sync_object_tool(engine::World& w);

}  // namespace client::hud
