#pragma once
// Writes to HUD nodes that happen only when the value differs, so an unchanged
// node is never marked changed and the layout and text passes stay quiet.
#include <string_view>
#include <vector>

#include "engine/world.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::hud {

template <typename T>
std::vector<engine::Entity> entities_with(const engine::World& w) {
    const auto* s = w.storage<T>();
    if (!s) return {};
    const auto span = s->entities();
    return {span.begin(), span.end()};
}

template <typename T>
bool any_added(engine::World& w) {
    const auto* s = w.storage<T>();
    if (!s) return false;
    for (engine::Entity e : s->entities())
        if (w.is_added<T>(e)) return true;
    return false;
}

// Replaces the component when it is missing or differs.
template <typename T, typename Eq>
void put_if_changed(engine::World& w, engine::Entity e, const T& value, Eq same) {
    const T* now = w.get<T>(e);
    if (now && same(*now, value)) return;
    w.insert(e, value);
}

void set_text(engine::World& w, engine::Entity e, std::string_view text);
void set_text_color(engine::World& w, engine::Entity e, ui_toolkit::Color color);
void set_background(engine::World& w, engine::Entity e, ui_toolkit::Color color);
void set_border_color(engine::World& w, engine::Entity e, ui_toolkit::Color color);
void set_display(engine::World& w, engine::Entity e, ui_toolkit::Display display);
void set_left(engine::World& w, engine::Entity e, float px);
void set_visibility(engine::World& w, engine::Entity e, ui_toolkit::Visibility visibility);

}  // namespace client::hud
