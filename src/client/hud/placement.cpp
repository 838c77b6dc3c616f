/*
 * Turns mouse clicks and the bridge's requests into predicted block edits. For a click,
 * use_held_item passes input_gate, gives way to the object tool, lets edit_for_click choose the
 * cell and item, and hands them with the look direction to predict_edit. send_edit takes the same
 * last step for a cell its caller has already chosen, and answers with edit_report or an error. A
 * refused click leaves only a debug log line.
 */
#include "client/hud/placement.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/numeric.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/object_tool.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/log.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "glm/gtc/quaternion.hpp"
#include "ui_toolkit/input.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud {

namespace edit = game::protocol::edit;
using game::client_net::EditRejectReason;

namespace {

// Indexed by the numeric value of EditRejectReason, so the names must stay in the enum's order.
// Values past the end read as "?".
constexpr std::array<std::string_view, 14> REASONS = {"Stale",   "Rate",      "Range", "Id",        "NotLoaded",
                                                      "Reach",   "Occupied",  "NoSupport", "Air",   "Spectator",
                                                      "Debris",  "PourSolid", "ToolTarget", "ToolCap"};

std::string_view reason_name(EditRejectReason r) {
    const auto i = static_cast<std::size_t>(r);
    return i < REASONS.size() ? REASONS[i] : "?";
}

// The cell that touches the face which was hit: cell (4, 10, -3) with normal (0, 1, 0) gives (4,
// 11, -3). A hit without a face has no such cell, hence no edit.
std::optional<EditChoice> in_front(const std::optional<Target::Hit>& t, const hotbar::HotbarItem& item) {
    if (!t || t->normal == std::array<std::int32_t, 3>{}) return std::nullopt;
    return EditChoice{{t->cell.x + t->normal[0], t->cell.y + t->normal[1], t->cell.z + t->normal[2]}, item};
}

// The position in the list is the variant's index, so the names here and in item_diagnostic must
// follow the order of HotbarItem's alternatives and grow with them; there is no bounds check.
std::string_view op_name(const hotbar::HotbarItem& item) {
    constexpr std::array<std::string_view, 6> NAMES = {"set", "pour", "ignite", "cannon", "wreck", "object"};
    return NAMES[item.index()];
}

std::string cell_text(voxel_core::BlockPos c) {
    return fmt::format("[{}, {}, {}]", c.x, c.y, c.z);
}

std::string item_diagnostic(const hotbar::HotbarItem& item) {
    if (const auto* s = std::get_if<edit::Set>(&item)) return fmt::format("Set({})", s->kind);
    constexpr std::array<std::string_view, 6> NAMES = {"Set", "Pour", "Ignite", "Cannon", "Wreck", "Object"};
    return std::string(NAMES[item.index()]);
}

game::protocol::Vec3 to_wire(glm::vec3 v) { return {v.x, v.y, v.z}; }

}  // namespace

std::optional<EditChoice> edit_for_click(const std::optional<Target::Hit>& target, const std::optional<glm::vec3>& eye,
                                         bool breaking, bool using_item, const hotbar::HotbarItem& item,
                                         const game::mirror::ClientWorld* world) {
    // Breaking comes before using and ignores the held item. It needs a hit but no face, since the
    // edit goes to the hit cell itself.
    if (breaking) {
        if (!target) return std::nullopt;
        return EditChoice{target->cell, edit::Set{0}};
    }
    if (!using_item) return std::nullopt;
    return std::visit(
        [&](const auto& op) -> std::optional<EditChoice> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, edit::Set> || std::is_same_v<T, edit::Pour>) {
                return in_front(target, item);
            } else if constexpr (std::is_same_v<T, edit::Ignite>) {
                // TNT is lit in place; on other blocks, or when no world was passed to look the
                // block up in, the edit goes to the cell in front of the face.
                if (target && world && world->block_at(target->cell) == voxel_core::blocks::TNT)
                    return EditChoice{target->cell, item};
                return in_front(target, item);
            } else if constexpr (std::is_same_v<T, edit::Cannon>) {
                // The cannon's edit goes to the cell the eye is in, so it works with no block
                // aimed at. floor keeps negative positions in the right cell: -0.5 belongs to cell
                // -1, where a plain cast would give 0.
                if (!eye) return std::nullopt;
                return EditChoice{{base::saturating_cast<std::int32_t>(std::floor(eye->x)),
                                   base::saturating_cast<std::int32_t>(std::floor(eye->y)),
                                   base::saturating_cast<std::int32_t>(std::floor(eye->z))},
                                  item};
            } else if constexpr (std::is_same_v<T, edit::Wreck>) {
                // Needs a hit, but unlike Set and Pour it also accepts one without a face.
                if (!target) return std::nullopt;
                return EditChoice{target->cell, item};
            } else {
                // Objects belong to the object tool.
                return std::nullopt;
            }
        },
        item);
}

glm::vec3 look_direction(float yaw, float pitch) {
    // Angles are in radians. Yaw 0 and pitch 0 look along -z, a yaw of a quarter turn gives -x,
    // and a positive pitch looks up. The right-hand factor acts first, so the pitch is applied
    // before the yaw turns the result.
    const glm::quat q = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
    return q * glm::vec3(0.0f, 0.0f, -1.0f);
}

base::json::Value edit_report(std::uint32_t sequence, voxel_core::BlockPos cell, const hotbar::HotbarItem& item) {
    // Members are set in sorted order, so a new one belongs at its alphabetical place. accepted
    // carries no verdict because the edit is only queued at this point, and block has a kind only
    // for a Set.
    base::json::Value out = base::json::Value::object();
    out.set("accepted", base::json::Value());
    if (const auto* s = std::get_if<edit::Set>(&item))
        out.set("block", s->kind);
    else
        out.set("block", base::json::Value());
    out.set("edit_sequence", sequence);
    out.set("effect_asserted", false);
    out.set("item", hotbar::palette_item_id(item));
    out.set("op", op_name(item));
    base::json::Value pos = base::json::Value::array();
    pos.push_back(cell.x);
    pos.push_back(cell.y);
    pos.push_back(cell.z);
    out.set("pos", std::move(pos));
    out.set("state", "queued");
    out.set("verification", "player.edit_status; acceptance does not assert a lasting world effect");
    return out;
}

std::expected<base::json::Value, BridgeError> send_edit(engine::World& w, voxel_core::BlockPos cell,
                                                        const hotbar::HotbarItem& item, glm::vec3 look) {
    if (!w.has_resource<game::mirror::ClientWorld>())
        return std::unexpected(BridgeError{-32000, "edit_system: the resource ClientWorld is missing"});
    // The result holds either a reject reason or the edit's sequence number, so once the reason is
    // ruled out the std::get below cannot throw. input_gate is not asked here: a bridge edit does
    // not depend on the cursor or open screens.
    const auto result = game::client_net::predict_edit(w, {cell.x, cell.y, cell.z}, item, to_wire(look));
    if (const auto* reason = std::get_if<EditRejectReason>(&result))
        return std::unexpected(BridgeError{-32000, fmt::format("edit_rejected: {}", reason_name(*reason))});
    return edit_report(std::get<std::uint32_t>(result), cell, item);
}

bool input_gate(const engine::World& w) {
    const auto* grab = w.get_resource<ui_toolkit::CursorGrab>();
    // A missing CursorGrab closes the gate, while missing overlays, chat or keys merely skip their
    // own check.
    if (!grab || grab->mode == ui_toolkit::CursorGrab::Mode::None) return false;
    if (const auto* overlays = w.get_resource<ui::Overlays>())
        for (std::uint8_t kind : overlays->kinds)
            if (kind != 8 && kind != 9) return false;
    if (const auto* chat = w.get_resource<chat::ChatInput>(); chat && chat->open()) return false;
    if (admin_panel_open(w) || players_tab_open(w)) return false;
    if (const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>())
        for (std::int32_t key : {27, 116, 101, 9, 0x4000003A, 0x4000003B})  // Escape, T, E, Tab, F1, F2
            if (keys->just_pressed.contains(ui_toolkit::KeyCode{key})) return false;
    return true;
}

void use_held_item(engine::World& w) {
    if (!input_gate(w)) return;
    const auto* buttons = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
    const auto* input = w.get_resource<game::client_net::InputSource>();
    // Without the look angles in InputSource no edit can be sent, so the click is dropped.
    if (!buttons || !input) return;
    // The object tool owns the clicks while it holds or points at an object.
    if (const auto* tool = w.get_resource<ObjectTool>(); tool && (tool->holding || tool->aimed)) return;
    // When both buttons go down in one frame, the left one wins and the right one is ignored.
    const bool breaking = buttons->just_pressed.contains(ui_toolkit::MouseButton::Left);
    const bool using_item = !breaking && buttons->just_pressed.contains(ui_toolkit::MouseButton::Right);
    if (!breaking && !using_item) return;
    const auto& bar = w.resource<hotbar::Hotbar>();
    const hotbar::HotbarItem item = bar.slots[bar.selected];
    // Only the cannon needs the eye; with no predicted player the other items still work.
    std::optional<glm::vec3> eye;
    if (const auto* me = w.get_resource<game::client_net::PredictedPlayer>())
        eye = glm::vec3(me->current.pos.x, me->current.pos.y + game::client_net::EYE_HEIGHT, me->current.pos.z);
    const auto* target = w.get_resource<Target>();
    // A missing Target resource is treated like aiming at nothing.
    const auto choice = edit_for_click(target ? target->hit : std::nullopt, eye, breaking, using_item, item,
                                       w.get_resource<game::mirror::ClientWorld>());
    if (!choice) return;
    const glm::vec3 look = look_direction(input->yaw, input->pitch);
    const auto result =
        game::client_net::predict_edit(w, {choice->cell.x, choice->cell.y, choice->cell.z}, choice->item, to_wire(look));
    if (const auto* reason = std::get_if<EditRejectReason>(&result))
        engine::log::debug("client::hud", "edit {} at {} not sent: {}", item_diagnostic(choice->item),
                           cell_text(choice->cell), reason_name(*reason));
}

}  // namespace client::hud
