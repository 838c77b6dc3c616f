#include "client/hud/chat.hpp"

#include <algorithm>

#include "client/hud/hotbar_hud.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/laid_out.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/slowdown.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::hud::chat {

namespace {

using std::chrono::nanoseconds;
using ui_toolkit::Color;
using ui_toolkit::Display;

constexpr nanoseconds SHOWN = std::chrono::seconds(10);

Color white(float a) { return Color::srgba(1.0f, 1.0f, 1.0f, a); }

// The one editable node of the chat input, none unless exactly one.
engine::Entity the_input(engine::World& w) {
    engine::Entity found = engine::Entity::none();
    std::size_t n = 0;
    for (engine::Entity e : entities_with<ChatInputText>(w))
        if (w.has<ui_toolkit::EditableText>(e)) {
            found = e;
            ++n;
        }
    return n == 1 ? found : engine::Entity::none();
}

// The card grows up from its bottom edge; it may reach the HUD's top margin (where the status
// pill stands) and no further, nor past the room the key-hint pill takes where that stands above
// it (a narrow window): the card gives up its oldest rows, not the pill its place in the window.
constexpr float HUD_TOP = 36.0f;
// Between the card and what stands over it at the window's top.
constexpr float GAP = 12.0f;

bool shown(const engine::World& w, engine::Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return !v || v->value != ui_toolkit::Visibility::Hidden;
}

// The highest the card may reach under the compass, and under the support legend and the
// slowdown banner's pill while they show beneath it, where these stand over the card (a 4:3 or
// 5:4 window, a large interface scale): the card's top rows stay clear of the directions, as
// the status pill does. The top margin where none stands over it.
float top_under_compass(const engine::World& w, engine::Entity card, float scale) {
    float top = HUD_TOP;
    const auto box = laid_out(w, card, scale);
    if (!box) return top;
    const auto under = [&](engine::Entity other) {
        if (const auto b = laid_out(w, other, scale); b && b->left < box->right + GAP) top = std::max(top, b->bottom + GAP);
    };
    for (engine::Entity e : entities_with<compass::Compass>(w)) under(e);
    for (engine::Entity legend : entities_with<support_view::SupportLegend>(w))
        if (shown(w, legend)) under(legend);
    // The banner spans the window; its pill is the part that shows.
    for (engine::Entity banner : entities_with<slowdown::SlowdownPill>(w))
        if (shown(w, banner))
            for (engine::Entity part : w.children(banner)) under(part);
    return top;
}

float card_room(const engine::World& w, engine::Entity e, const ui_toolkit::Node& card) {
    const auto* viewport = w.get_resource<ui_toolkit::UiViewport>();
    const auto* scale = w.get_resource<ui_toolkit::UiScale>();
    const float factor = scale && scale->factor > 0.0f ? scale->factor : 1.0f;
    const float height = (viewport ? viewport->size.y : ui_toolkit::UiViewport{}.size.y) / factor;
    const float top = std::max(top_under_compass(w, e, factor), hotbar::top_under_key_hints(w, e).value_or(HUD_TOP));
    return std::max(height - card.bottom.resolve(height).value_or(0.0f) - top, 0.0f);
}

}  // namespace

float line_alpha(nanoseconds age, bool input_open) {
    if (input_open || age <= SHOWN) return 1.0f;
    const double over = std::chrono::duration<double>(age - SHOWN).count();
    return static_cast<float>(1.0 - std::min(over, 1.0));
}

std::optional<std::string> sender_name(std::uint32_t from, const game::mirror::PlayerNames& names) {
    if (from == 0 || from == 0xFFFFFFFFu) return std::nullopt;
    for (const auto& p : names.players)
        if (p.id == from) return p.name;
    std::string id = "#";
    id.append(std::to_string(from));
    return id;
}

std::string isolated(std::string_view text) {
    // FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE
    std::string out = "\u2068";
    // A line or paragraph separator (E2 80 A8 / E2 80 A9) would start a row of its own without
    // the sender's name; it shows as a space.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    out += "\u2069";
    return out;
}

void update_chat_panel(engine::World& w) {
    const auto& log = w.resource<game::mirror::ChatLog>();
    const auto& names = w.resource<game::mirror::PlayerNames>();
    const auto& input = w.resource<ChatInput>();
    const bool added = any_added<ChatLineText>(w) || any_added<ChatPanel>(w) || any_added<ChatInputRow>(w);
    const bool refresh =
        added || w.resource_changed<game::mirror::ChatLog>() || w.resource_changed<game::mirror::PlayerNames>();
    const bool open = input.open();
    const auto* real = w.get_resource<engine::RealTime>();
    const nanoseconds now = real ? real->elapsed : nanoseconds(0);
    float p = 0.0f;
    for (engine::Entity line : entities_with<ChatLineText>(w)) {
        const std::size_t i = w.get<ChatLineText>(line)->index;
        const game::mirror::ChatLine* entry = i < log.lines.size() ? &log.lines[i] : nullptr;
        float a = 0.0f;
        if (entry) a = line_alpha(std::max(now - entry->received, nanoseconds(0)), open);
        set_display(w, line, a <= 0.0f ? Display::None : Display::Flex);
        p = std::max(p, a);
        const auto kids = w.children(line);
        const std::vector<engine::Entity> parts(kids.begin(), kids.end());
        for (engine::Entity part : parts) {
            const bool sender = w.has<ChatSender>(part);
            if (!sender && !w.has<ChatMessage>(part)) continue;
            set_text_color(w, part, white(sender ? a : a * 0.88f));
            if (!entry || !refresh) continue;
            const auto name = sender_name(entry->from, names);
            if (sender)
                set_text(w, part, name ? isolated(*name) : std::string());
            else {
                std::string message = name ? " " : "";
                message.append(isolated(entry->text));
                set_text(w, part, message);
            }
        }
    }
    if (open) p = 1.0f;
    for (engine::Entity card : entities_with<ChatPanel>(w)) {
        set_display(w, card, p <= 0.0f ? Display::None : Display::Flex);
        if (const auto* node = w.get<ui_toolkit::Node>(card)) {
            const ui_toolkit::Val room = ui_toolkit::Val::px(card_room(w, card, *node));
            if (node->max_height != room) w.get_mut<ui_toolkit::Node>(card)->max_height = room;
        }
        const CardAlpha alpha = w.get<CardAlpha>(card) ? *w.get<CardAlpha>(card) : CardAlpha{};
        if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(card))
            set_background(w, card, bg->color.with_alpha(alpha.fill * p));
        if (const auto* border = w.get<ui_toolkit::BorderColor>(card))
            set_border_color(w, card, border->left.with_alpha(alpha.border * p));
    }
    if (added || w.resource_changed<ChatInput>())
        for (engine::Entity row : entities_with<ChatInputRow>(w)) set_display(w, row, open ? Display::Flex : Display::None);
}

void sync_chat_input_text(engine::World& w) {
    const engine::Entity field = the_input(w);
    if (field.is_none() || !w.is_changed<ui_toolkit::EditableText>(field)) return;
    const auto* ed = w.get<ui_toolkit::EditableText>(field);
    // Not while an IME composition is in progress.
    if (ed->composition) return;
    auto* input = w.get_resource<ChatInput>();
    if (!input || !input->open() || *input->text == ed->text) return;
    w.resource_mut<ChatInput>().text = ed->text;
}

void focus_chat_input(engine::World& w) {
    const engine::Entity field = the_input(w);
    if (field.is_none()) return;
    const auto& input = w.resource<ChatInput>();
    const bool open = input.open();
    if (w.get<ChatInputText>(field)->open != open) {
        w.get_mut<ChatInputText>(field)->open = open;
        auto* ed = w.get_mut<ui_toolkit::EditableText>(field);
        ed->text.clear();
        ed->pending.clear();
        ed->composition.reset();
        ed->layout_dirty = true;
        if (open) ed->text = *input.text;
        // The cursor stands after the loaded text.
        const auto end = static_cast<std::uint32_t>(ed->text.size());
        ed->selection = {end, end};
    }
    if (auto* focus = w.get_resource<ui_toolkit::InputFocus>()) {
        if (!open && focus->entity == field) w.resource_mut<ui_toolkit::InputFocus>().entity = engine::Entity::none();
        if (open && focus->entity != field) w.resource_mut<ui_toolkit::InputFocus>().entity = field;
    }
}

}  // namespace client::hud::chat
