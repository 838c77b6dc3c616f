/*
 * Keeps the object tool in step with the hotbar. sync_object_tool reads the selected slot and the
 * R key, has synced_object_tool work out the next state from a copy, and stores that if it
 * differs.
 */
#include "client/hud/object_tool.hpp"

#include "client/hud/hotbar.hpp"
#include "client/hud/placement.hpp"
#include "ui_toolkit/input.hpp"

namespace client::hud {

ObjectTool synced_object_tool(ObjectTool tool, const std::optional<std::uint16_t>& held_kind, bool turn) {
    if (held_kind && turn) tool.rotation = static_cast<std::uint8_t>((tool.rotation + 1) % 4);
    // A new kind in the hand, or an object taken up or put away, starts the tool's work afresh.
    const bool fresh = held_kind ? (!tool.holding || tool.kind != *held_kind) : tool.holding;
    // Must follow the test for fresh, which compares against the old kind and holding. Going from
    // kind 5 to 7 clears the candidate and feedback; a turn alone keeps them.
    if (held_kind) tool.kind = *held_kind;
    tool.holding = held_kind.has_value();
    if (fresh) {
        tool.candidate.reset();
        tool.feedback = {};
    }
    return tool;
}

void sync_object_tool(engine::World& w) {
    const auto* tool = w.get_resource<ObjectTool>();
    if (!tool) return;
    const auto& bar = w.resource<hotbar::Hotbar>();
    std::optional<std::uint16_t> held;
    if (const auto* object = std::get_if<game::protocol::edit::Object>(&bar.slots[bar.selected])) {
        // An object edit other than Place counts as an empty hand.
        if (const auto* place = std::get_if<game::protocol::edit::Place>(&object->op)) held = place->kind;
    }
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const bool turn = keys && keys->just_pressed.contains(ui_toolkit::KeyCode{'r'}) && input_gate(w);
    const ObjectTool next = synced_object_tool(*tool, held, turn);
    if (next != *tool) w.resource_mut<ObjectTool>() = next;
}

}  // namespace client::hud
