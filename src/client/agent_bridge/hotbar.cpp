/*
 * Reads and changes the HUD's Hotbar resource for the agent, and uses its selected item along the
 * predicted view. The methods that act first ask input_ready, then check their params, then look
 * up the resources they need, so a refused select or assign leaves the bar as it was. Both changes
 * answer through hotbar_state and so show the bar after the change. player_use casts a ray from
 * the predicted eye, lets the HUD's click rule choose the edit and hands that to send_edit.
 */
#include "client/agent_bridge/hotbar.hpp"

#include "client/agent_bridge/input.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/placement.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/eye_ray.hpp"

namespace client::agent_bridge::hotbar {

namespace {

using base::json::Value;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodResult;
using game::devbridge::REFUSED;
using game::devbridge::refuse;
namespace hb = client::hud::hotbar;

constexpr game::devbridge::MethodRecord HOTBAR_METHODS[] = {
    {"player.hotbar", player_hotbar, "Selected slot, assigned items and allowed palette ids", "{}", false},
    {"player.hotbar_select", player_hotbar_select, "Select a normal hotbar slot (0..8)", R"({"slot":0})", true},
    {"player.hotbar_assign", player_hotbar_assign,
     "Assign one palette item; follows normal hotbar settings persistence", R"({"slot":0,"item":"tool:igniter"})",
     true},
    {"player.use", player_use, "Normal selected-tool use or break from the current predicted view",
     R"({"action":"use"})", true},
};

// The reply shared by reading, selecting and assigning: the selected item, the slots in order and
// the catalog. Slots count from 0, which `slot_base` tells the caller.
MethodResult hotbar_state(const engine::World& world) {
    const auto* bar = world.get_resource<hb::Hotbar>();
    if (!bar) return refuse(REFUSED, "hotbar_unavailable");
    Value slots = Value::array();
    for (std::size_t i = 0; i < hb::SLOTS; ++i) {
        Value slot = Value::object();
        slot.set("item", hb::palette_item_id(bar->slots[i]));
        slot.set("name", hb::item_label(bar->slots[i]));
        slot.set("slot", static_cast<std::uint64_t>(i));
        slots.push_back(std::move(slot));
    }
    Value palette = Value::array();
    for (const hb::CatalogRow& row : hb::hotbar_catalog()) {
        Value entry = Value::object();
        entry.set("item", hb::palette_item_id(row.item));
        entry.set("name", hb::item_label(row.item));
        palette.push_back(std::move(entry));
    }
    Value v = Value::object();
    // This index needs `selected` below SLOTS; for the writes made here slot_param keeps that
    // rule.
    v.set("item", hb::palette_item_id(bar->slots[bar->selected]));
    v.set("palette", std::move(palette));
    v.set("selected", static_cast<std::uint64_t>(bar->selected));
    v.set("slot_base", 0);
    v.set("slots", std::move(slots));
    return v;
}

// One empty answer covers a value that is no unsigned integer and one that is out of range. The
// bound is SLOTS itself, while the `0..8` in the refusals is fixed text that has to follow if
// SLOTS changes.
std::optional<std::size_t> slot_param(const game::devbridge::Params& p) {
    const auto n = game::devbridge::json_u64(p.find("slot"));
    if (!n || *n >= hb::SLOTS) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

}  // namespace

game::devbridge::MethodTable hotbar_methods() { return HOTBAR_METHODS; }

// Reading does not ask input_ready, so it works on other screens too as long as a Hotbar resource
// exists.
MethodResult player_hotbar(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"expect"});
    if (!p) return std::unexpected(p.error());
    // `expect` is optional. When it is given, the bar is answered only if the block passes against
    // the served identity; with no identity to compare, the call is refused rather than the block
    // ignored.
    if (const Value* expect = p->find("expect")) {
        const auto* identity = game::devbridge::served_identity(world);
        if (!identity) return refuse(REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    return hotbar_state(world);
}

MethodResult player_hotbar_select(engine::World& world, const Value& params) {
    if (!input::input_ready(world)) return refuse(REFUSED, std::string(input::NOT_READY));
    auto p = game::devbridge::require_params_object(params, {"slot"});
    if (!p) return std::unexpected(p.error());
    const auto slot = slot_param(*p);
    if (!slot) return refuse(INVALID_PARAMS, "slot: integer 0..8");
    auto* bar = world.get_resource_mut<hb::Hotbar>();
    if (!bar) return refuse(REFUSED, "hotbar_unavailable");
    bar->selected = *slot;
    return hotbar_state(world);
}

MethodResult player_hotbar_assign(engine::World& world, const Value& params) {
    if (!input::input_ready(world)) return refuse(REFUSED, std::string(input::NOT_READY));
    auto p = game::devbridge::require_params_object(params, {"slot", "item"});
    if (!p) return std::unexpected(p.error());
    const auto slot = slot_param(*p);
    if (!slot) return refuse(INVALID_PARAMS, "slot: integer 0..8");
    const Value* given = p->find("item");
    const std::string* word = given ? given->as_string() : nullptr;
    // A missing item, one that is not a string and an id that palette_item does not know all end
    // as an empty `item` and share one refusal.
    const auto item = word ? hb::palette_item(*word) : std::nullopt;
    if (!item) return refuse(INVALID_PARAMS, "item: a player.hotbar palette id");
    auto* bar = world.get_resource_mut<hb::Hotbar>();
    if (!bar) return refuse(REFUSED, "hotbar_unavailable");
    // The selection stays where it is, so player.use picks up the new item at once only if this is
    // the selected slot.
    bar->slots[*slot] = *item;
    return hotbar_state(world);
}

MethodResult player_use(engine::World& world, const Value& params) {
    if (!input::input_ready(world)) return refuse(REFUSED, std::string(input::NOT_READY));
    auto p = game::devbridge::require_params_object(params, {"action"});
    if (!p) return std::unexpected(p.error());
    // A call without `action` means use. A given one must be exactly `use` or `break`; anything
    // else is refused rather than taken as use.
    bool breaking = false;
    if (const Value* action = p->find("action")) {
        const std::string* word = action->as_string();
        if (!word || (*word != "use" && *word != "break")) return refuse(INVALID_PARAMS, "action: use or break");
        breaking = *word == "break";
    }
    const auto* bar = world.get_resource<hb::Hotbar>();
    if (!bar) return refuse(REFUSED, "hotbar_unavailable");
    const hb::HotbarItem item = bar->slots[bar->selected];
    const auto* me = world.get_resource<game::client_net::PredictedPlayer>();
    if (!me) return refuse(REFUSED, std::string(client::hud::ERR_EYE_UNAVAILABLE));
    // The ray starts EYE_HEIGHT above the predicted position: at y = 64 it leaves from 64 +
    // EYE_HEIGHT.
    const glm::vec3 eye(me->current.pos.x, me->current.pos.y + game::client_net::EYE_HEIGHT, me->current.pos.z);
    const auto* view = world.get_resource<game::client_net::InputSource>();
    if (!view) return refuse(REFUSED, std::string(client::hud::ERR_PLAYER_VIEW_UNAVAILABLE));
    const glm::vec3 look = client::hud::look_direction(view->yaw, view->pitch);
    const auto* chunks = world.get_resource<game::mirror::ClientWorld>();
    if (!chunks) return refuse(REFUSED, "not_connected: client chunks unavailable");
    // Stays empty when the ray hits no block. That is no refusal yet: edit_for_click decides with
    // or without a hit, and the call fails here when it finds no edit.
    std::optional<client::hud::Target::Hit> target;
    if (const auto hit = game::mirror::raycast_block(*chunks, {eye.x, eye.y, eye.z}, {look.x, look.y, look.z})) {
        target = client::hud::Target::Hit{voxel_core::BlockPos{hit->block[0], hit->block[1], hit->block[2]}, hit->normal};
    }
    // `breaking` and its opposite go in as a pair, so exactly one of the two clicks is set.
    const auto choice = client::hud::edit_for_click(target, eye, breaking, !breaking, item, chunks);
    if (!choice) return refuse(REFUSED, std::string(client::hud::ERR_NO_USABLE_TARGET));
    auto sent = client::hud::send_edit(world, choice->cell, choice->item, look);
    if (!sent) return refuse(sent.error().code, sent.error().message);
    return std::move(*sent);
}

}  // namespace client::agent_bridge::hotbar
