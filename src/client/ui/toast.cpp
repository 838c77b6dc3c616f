#include "client/ui/toast.hpp"

#include "ui_toolkit/editable.hpp"

namespace client::ui {

void copy_to_clipboard(engine::World& w, std::string text) {
    ui_toolkit::Clipboard* clip = w.get_resource_mut<ui_toolkit::Clipboard>();
    const bool ok = clip && clip->available() && clip->set(text);
    w.send(ok ? Toast{"Copied to the clipboard", ToastKind::Info} : Toast{"Could not copy to the clipboard", ToastKind::Warning});
}

engine::Entity toast_card(Parent p, const UiFonts& fonts, std::string_view text, ToastKind kind) {
    const ui_toolkit::Color colour = kind == ToastKind::Info ? swatch::W : kind == ToastKind::Warning ? swatch::A : swatch::R;
    ui_toolkit::Node n;
    n.padding = ui_toolkit::UiRect::axes(ui_toolkit::Val::px(18), ui_toolkit::Val::px(10));
    n.border = ui_toolkit::UiRect::all(ui_toolkit::Val::px(1));
    // A long notice wraps inside its parent rather than running past the window's edges: as a
    // column, the card hands its width down to the text.
    n.max_width = ui_toolkit::Val::percent(100);
    n.flex_direction = ui_toolkit::FlexDirection::Column;
    const engine::Entity card = spawn_node(p, n);
    auto ec = p.commands.entity(card);
    ec.insert(ui_toolkit::BorderRadius::all(20));
    ec.insert(ui_toolkit::BackgroundColor{swatch::D});
    ec.insert(ui_toolkit::BorderColor::all(swatch::W20));
    ec.insert(ToastFade{swatch::D.a, swatch::W20.a, colour.a});
    const engine::Entity line = spawn_text({p.commands, card}, std::string(text), kit_font(fonts, UiFamily::Sans, 500, 16.0f), colour);
    // A word wider than the card (a path, an address) is cut where it must.
    p.commands.entity(line).insert(ui_toolkit::BreakLongWords{});
    return card;
}

std::pair<Motion, engine::Duration> motion_step(const engine::World& w) {
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    const engine::Duration dt = w.has_resource<engine::RealTime>() ? w.resource<engine::RealTime>().delta : engine::Duration{0};
    return {m, dt};
}

}  // namespace client::ui
