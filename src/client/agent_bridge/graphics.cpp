/*
 * Answers view.graphics: the params become a graphics section, the world's LiveGraphicsApply
 * callback draws it where there is one, and the reply holds the section as it was read plus
 * whether it is live.
 */
#include "client/agent_bridge/graphics.hpp"

#include "client/frontend/graphics_page.hpp"
#include "client/shell/graphics_section.hpp"

namespace client::agent_bridge::graphics {

namespace {

constexpr game::devbridge::MethodRecord GRAPHICS_METHODS[] = {
    {"view.graphics", view_graphics,
     "Draw a graphics section now (Apply without saving); live false: a part waits for a join",
     R"({"preset":"low"})", true},
};

}  // namespace

game::devbridge::MethodTable graphics_methods() { return GRAPHICS_METHODS; }

game::devbridge::MethodResult view_graphics(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(
        params, {"preset", "base", "radius", "horizon_m", "foliage_m", "clouds", "waves"});
    if (!p) return std::unexpected(p.error());
    // Null params that pass the check above are read as an empty object, so a call without params
    // still reaches the apply.
    const shell::GraphicsSection section =
        shell::read_graphics_settings(params.is_null() ? base::json::Value::object() : params);
    bool live = false;
    // Without the game app's apply (no live graphics) nothing changes and nothing is live.
    if (const auto* apply = world.get_resource<frontend::LiveGraphicsApply>(); apply && apply->apply) {
        live = apply->apply(world, section);
    }
    base::json::Value v = base::json::Value::object();
    v.set("graphics", shell::graphics_section_json(section));
    // The section is answered even when nothing was applied, so a caller must look at `live` to
    // tell the two cases apart.
    v.set("live", live);
    return v;
}

}  // namespace client::agent_bridge::graphics
