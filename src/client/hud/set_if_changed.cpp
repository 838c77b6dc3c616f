/*
 * Each setter reads the component through a const pointer, compares it with the wanted value and
 * returns before writing when they match, so callers can run it every frame. Text, colours and
 * visibility are written by inserting a fresh component, which also adds a missing one. Display
 * and left are single fields of the layout node, so they are changed in place and need a node that
 * already exists.
 */
#include "client/hud/set_if_changed.hpp"

namespace client::hud {

namespace {

bool same_color(const ui_toolkit::Color& a, const ui_toolkit::Color& b) { return a == b; }

}  // namespace

void set_text(engine::World& w, engine::Entity e, std::string_view text) {
    const auto* t = w.get<ui_toolkit::Text>(e);
    if (t && t->text == text) return;
    w.insert(e, ui_toolkit::Text{std::string(text)});
}

void set_text_color(engine::World& w, engine::Entity e, ui_toolkit::Color color) {
    put_if_changed(w, e, ui_toolkit::TextColor{color},
                   [](const auto& a, const auto& b) { return same_color(a.color, b.color); });
}

void set_background(engine::World& w, engine::Entity e, ui_toolkit::Color color) {
    put_if_changed(w, e, ui_toolkit::BackgroundColor{color},
                   [](const auto& a, const auto& b) { return same_color(a.color, b.color); });
}

void set_border_color(engine::World& w, engine::Entity e, ui_toolkit::Color color) {
    // One colour goes to all four sides, but each side is compared, so a border with a single
    // differing side is still rewritten.
    put_if_changed(w, e, ui_toolkit::BorderColor::all(color), [](const auto& a, const auto& b) {
        return same_color(a.left, b.left) && same_color(a.right, b.right) && same_color(a.top, b.top) &&
               same_color(a.bottom, b.bottom);
    });
}

void set_display(engine::World& w, engine::Entity e, ui_toolkit::Display display) {
    const auto* n = w.get<ui_toolkit::Node>(e);
    // Mutable access is asked for only past this test, so an unchanged node is never opened for
    // writing.
    if (!n || n->display == display) return;
    w.get_mut<ui_toolkit::Node>(e)->display = display;
}

void set_left(engine::World& w, engine::Entity e, float px) {
    const auto* n = w.get<ui_toolkit::Node>(e);
    if (!n || n->left == ui_toolkit::Val::px(px)) return;
    w.get_mut<ui_toolkit::Node>(e)->left = ui_toolkit::Val::px(px);
}

void set_visibility(engine::World& w, engine::Entity e, ui_toolkit::Visibility visibility) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    if (v && v->value == visibility) return;
    w.insert(e, ui_toolkit::VisibilityC{visibility});
}

}  // namespace client::hud
