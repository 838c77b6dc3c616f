/*
 * Keeps the entities marked HudRoot hidden while one lease holder wants it, and remembers their
 * visibility to put it back. view_hud sets or ends this through the HudOverride resource, where an
 * empty `holder` means nothing is being hidden. hud_override_system has to run repeatedly: it
 * catches new roots and roots shown again, and calls restore_hud once the lease or the Playing
 * screen is gone.
 */
#include "client/agent_bridge/hud.hpp"

#include <algorithm>

#include "client/agent_bridge/status.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/kit.hpp"
#include "engine/state.hpp"

namespace client::agent_bridge::hud {

namespace {

using base::json::Value;
using game::devbridge::refuse;
using ui_toolkit::Visibility;
using ui_toolkit::VisibilityC;

constexpr game::devbridge::MethodRecord HUD_METHODS[] = {
    {"view.hud", view_hud, "Hide ordinary HUD during this control lease; false restores it", R"({"hidden":true})",
     true},
};

bool playing(const engine::World& world) {
    const auto* s = world.get_resource<engine::State<shell::Screen>>();
    return s && s->current == shell::Screen::Playing;
}

// Collected into a vector first, so visibility is changed after the query has ended and not while
// it runs.
std::vector<engine::Entity> hud_roots(engine::World& world) {
    std::vector<engine::Entity> roots;
    world.query<const ui::HudRoot>().each([&](engine::Entity e, const ui::HudRoot&) { roots.push_back(e); });
    return roots;
}

}  // namespace

game::devbridge::MethodTable hud_methods() { return HUD_METHODS; }

// On the Playing screen a saved root gets its old value back; on any other screen it is set to
// Hidden whatever was saved.
void restore_hud(engine::World& world) {
    auto* state = world.get_resource_mut<HudOverride>();
    if (!state) return;
    const bool on_screen = playing(world);
    state->holder.reset();
    // Taken out and cleared, so a second call has nothing to restore and the next hide starts with
    // an empty list.
    auto saved = std::move(state->saved);
    state->saved.clear();
    for (const auto& [entity, visibility] : saved) {
        // A root may have been despawned, or have lost its visibility, since it was saved.
        if (!world.is_alive(entity)) continue;
        const auto* now = world.get<VisibilityC>(entity);
        if (!now) continue;
        // A root another system has shown since it was hidden here keeps that newer value.
        if (on_screen && now->value != Visibility::Hidden) continue;
        world.get_mut<VisibilityC>(entity)->value = on_screen ? visibility : Visibility::Hidden;
    }
}

void hud_override_system(engine::World& world) {
    auto* state = world.get_resource_mut<HudOverride>();
    if (!state || !state->holder) return;
    const std::string* holder = active_lease_holder(world);
    if (!holder || *holder != *state->holder || !playing(world)) {
        restore_hud(world);
        return;
    }
    for (engine::Entity root : hud_roots(world)) {
        const auto* v = world.get<VisibilityC>(root);
        if (!v) continue;
        const auto listed = std::ranges::find_if(state->saved, [&](const auto& s) { return s.first == root; });
        // A root seen for the first time is saved even if it is already Hidden, so the restore
        // leaves it hidden.
        if (listed == state->saved.end()) {
            state->saved.emplace_back(root, v->value);
        } else if (v->value != Visibility::Hidden) {
            // Shown again by the HUD's own logic (the settings page closing): what it wants now.
            listed->second = v->value;
        }
        // Has to come after the saving above, or Hidden would be recorded as the value to put
        // back.
        if (v->value != Visibility::Hidden) world.get_mut<VisibilityC>(root)->value = Visibility::Hidden;
    }
}

game::devbridge::MethodResult view_hud(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"hidden"});
    if (!p) return std::unexpected(p.error());
    const Value* given = p->find("hidden");
    const auto hidden = given && given->is_bool() ? given->as_bool() : std::nullopt;
    if (!hidden) return refuse(game::devbridge::INVALID_PARAMS, "hidden: boolean required");
    const std::string* holder = active_lease_holder(world);
    if (!holder) return refuse(game::devbridge::REFUSED, "control_expired");
    const std::string holder_text = *holder;
    if (!world.has_resource<HudOverride>()) world.insert_resource(HudOverride{});
    // Run before the new holder is set: an override left by an earlier holder is undone first, so
    // its saved values do not mix with this one's.
    hud_override_system(world);
    if (*hidden) {
        if (!playing(world)) return refuse(game::devbridge::REFUSED, "not_connected: Playing screen required");
        world.resource_mut<HudOverride>().holder = holder_text;
        // Run again so the roots are already hidden when the reply is made.
        hud_override_system(world);
    } else {
        restore_hud(world);
    }
    Value v = Value::object();
    v.set("hidden", *hidden);
    v.set("roots", static_cast<std::uint64_t>(hud_roots(world).size()));
    v.set("scope", "ordinary_hud");
    return v;
}

}  // namespace client::agent_bridge::hud
