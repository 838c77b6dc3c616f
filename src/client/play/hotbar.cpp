#include "client/play/hotbar.hpp"

#include <SDL_keycode.h>

#include <fmt/format.h>

#include <cmath>

#include "base/numeric.hpp"
#include "client/play/aim.hpp"
#include "client/play/camera.hpp"
#include "client/play/overlays.hpp"
#include "engine/log.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "ui_toolkit/input.hpp"

namespace client::play {
namespace {

namespace edit = game::protocol::edit;
constexpr std::uint16_t TNT = 24;

constexpr std::string_view REJECT_NAMES[] = {"Stale", "Rate",  "Range",    "Id",        "NotLoaded",
                                             "Reach", "Occupied", "NoSupport", "Air",       "Spectator",
                                             "Debris", "PourSolid", "ToolTarget", "ToolCap"};

bool any_swallowing_key(const ui_toolkit::ButtonInput<ui_toolkit::KeyCode>& keys) {
    for (const std::int32_t k : {SDLK_ESCAPE, SDLK_t, SDLK_e, SDLK_TAB, SDLK_F1, SDLK_F2}) {
        if (keys.just_pressed.contains({k})) return true;
    }
    return false;
}

std::string item_text(const HotbarItem& item) {
    if (const auto* set = std::get_if<edit::Set>(&item)) return fmt::format("Set({})", set->kind);
    if (std::holds_alternative<edit::Pour>(item)) return "Pour";
    if (std::holds_alternative<edit::Ignite>(item)) return "Ignite";
    if (std::holds_alternative<edit::Cannon>(item)) return "Cannon";
    if (std::holds_alternative<edit::Wreck>(item)) return "Wreck";
    return "Object";
}

}  // namespace

Hotbar default_hotbar() {
    Hotbar h;
    for (std::uint16_t i = 0; i < 9; ++i) h.slots[i] = edit::Set{static_cast<std::uint16_t>(i + 1)};
    return h;
}

Hotbar select_hotbar_slot(const std::array<bool, 9>& digits, std::int32_t steps, const std::optional<HotbarItem>& held,
                          Hotbar h) {
    if (steps != 0) h.selected = static_cast<std::uint8_t>(((h.selected + steps) % 9 + 9) % 9);
    for (std::size_t i = 0; i < 9; ++i) {
        if (!digits[i]) continue;
        if (held) h.slots[i] = *held;
        else h.selected = static_cast<std::uint8_t>(i);
        break;
    }
    return h;
}

std::optional<EditChoice> edit_for_click(const std::optional<AimedBlock>& target, const std::optional<std::array<float, 3>>& eye,
                                         bool breaking, bool use, const HotbarItem& item,
                                         const game::mirror::ClientWorld& world) {
    const auto at = [](const std::array<std::int32_t, 3>& c) { return game::protocol::BlockPos{c[0], c[1], c[2]}; };
    const auto in_front = [&]() -> std::optional<EditChoice> {
        if (!target || target->normal == std::array<std::int32_t, 3>{0, 0, 0}) return std::nullopt;
        const auto& c = target->cell;
        const auto& n = target->normal;
        return EditChoice{{c[0] + n[0], c[1] + n[1], c[2] + n[2]}, item};
    };
    if (breaking) {
        if (!target) return std::nullopt;
        return EditChoice{at(target->cell), edit::Set{0}};
    }
    if (!use) return std::nullopt;
    if (std::holds_alternative<edit::Set>(item) || std::holds_alternative<edit::Pour>(item)) return in_front();
    if (std::holds_alternative<edit::Ignite>(item)) {
        if (!target) return std::nullopt;
        const auto block = world.block_at({target->cell[0], target->cell[1], target->cell[2]});
        if (block == TNT) return EditChoice{at(target->cell), item};
        return in_front();
    }
    if (std::holds_alternative<edit::Cannon>(item)) {
        if (!eye) return std::nullopt;
        return EditChoice{{base::saturating_cast<std::int32_t>(std::floor((*eye)[0])),
                           base::saturating_cast<std::int32_t>(std::floor((*eye)[1])),
                           base::saturating_cast<std::int32_t>(std::floor((*eye)[2]))},
                          item};
    }
    if (std::holds_alternative<edit::Wreck>(item)) {
        if (!target) return std::nullopt;
        return EditChoice{at(target->cell), item};
    }
    return std::nullopt;
}

bool play_input_gate(const engine::World& w) {
    if (w.resource<ui_toolkit::CursorGrab>().mode == ui_toolkit::CursorGrab::Mode::None) return false;
    if (overlays_take_input(w) || chat_open(w) || admin_open(w) || players_tab_open(w)) return false;
    return !any_swallowing_key(w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>());
}

void HotbarInput::operator()(engine::World& w) {
    const auto* overlays = w.get_resource<Overlays>();
    const bool palette_on_top = overlays && overlay_top(*overlays) == static_cast<std::uint8_t>(OverlayKind::Palette);
    if (!palette_on_top && (chat_open(w) || admin_open(w) || overlays_take_input(w))) return;
    float delta = 0.0f;
    for (const auto& m : w.read<ui_toolkit::MouseWheel>()) {
        delta += m.unit == ui_toolkit::MouseWheel::Unit::Pixel ? m.amount.y / 100.0f : m.amount.y;
    }
    wheel_ -= delta;
    const float steps = std::trunc(wheel_);
    wheel_ -= steps;
    const auto& keys = w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    std::array<bool, 9> digits{};
    for (std::int32_t i = 0; i < 9; ++i) digits[static_cast<std::size_t>(i)] = keys.just_pressed.contains({SDLK_1 + i});
    // The palette's held item joins with the palette.
    const Hotbar next = select_hotbar_slot(digits, base::saturating_cast<std::int32_t>(steps), std::nullopt, w.resource<Hotbar>());
    if (!(next == w.resource<Hotbar>())) w.resource_mut<Hotbar>() = next;
}

void use_held_item(engine::World& w) {
    if (!play_input_gate(w)) return;
    // The object tool takes the clicks while it holds or points at an object, once it exists.
    const auto& buttons = w.resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
    const bool breaking = buttons.just_pressed.contains(ui_toolkit::MouseButton::Left);
    const bool use = !breaking && buttons.just_pressed.contains(ui_toolkit::MouseButton::Right);
    if (!breaking && !use) return;
    const Hotbar& hotbar = w.resource<Hotbar>();
    const HotbarItem item = hotbar.slots[hotbar.selected % 9];
    const Target& t = w.resource<Target>();
    std::optional<AimedBlock> target;
    if (t.hit) target = AimedBlock{t.cell, t.normal};
    std::optional<std::array<float, 3>> eye;
    if (const auto* p = w.get_resource<game::client_net::PredictedPlayer>()) {
        eye = std::array<float, 3>{p->current.pos.x, p->current.pos.y + EYE_HEIGHT_M, p->current.pos.z};
    }
    const auto choice = edit_for_click(target, eye, breaking, use, item, w.resource<game::mirror::ClientWorld>());
    if (!choice) return;
    const auto& input = w.resource<game::client_net::InputSource>();
    const glm::vec3 look = view_direction(input.yaw, input.pitch);
    const auto result = game::client_net::predict_edit(w, choice->cell, choice->item, {look.x, look.y, look.z});
    if (const auto* refused = std::get_if<game::client_net::EditRejectReason>(&result)) {
        engine::log::debug("client::play", "edit {} at [{}, {}, {}] not sent: {}", item_text(choice->item), choice->cell.x,
                           choice->cell.y, choice->cell.z, REJECT_NAMES[static_cast<std::size_t>(*refused)]);
    }
}

}  // namespace client::play
