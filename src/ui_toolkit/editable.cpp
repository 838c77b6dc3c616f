#include "ui_toolkit/editable.hpp"

#include <SDL.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "base/utf8.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/break_iterator.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace ui_toolkit {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::uint32_t prev_boundary(const std::string& s, std::uint32_t at) {
    if (at == 0) return 0;
    std::uint32_t p = at - 1;
    while (p > 0 && is_continuation(s[p])) --p;
    return p;
}

std::uint32_t next_boundary(const std::string& s, std::uint32_t at) {
    if (at >= s.size()) return static_cast<std::uint32_t>(s.size());
    std::uint32_t p = at + 1;
    while (p < s.size() && is_continuation(s[p])) ++p;
    return p;
}

// The grapheme boundary after (or before) `at`: the caret steps over a letter and its marks, or a
// flag's two letters, as one; the code point boundary where ICU cannot say.
std::uint32_t grapheme_step(const std::string& s, std::uint32_t at, bool forward) {
    const std::uint32_t fallback = forward ? next_boundary(s, at) : prev_boundary(s, at);
    UBreakIterator* iter = text::thread_break_iterator(UBRK_CHARACTER);
    if (!iter) return fallback;
    UErrorCode err = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &err);
    ubrk_setUText(iter, &text, &err);
    const int32_t to = U_SUCCESS(err) ? (forward ? ubrk_following(iter, static_cast<int32_t>(at))
                                                  : ubrk_preceding(iter, static_cast<int32_t>(at)))
                                      : UBRK_DONE;
    utext_close(&text);
    return to == UBRK_DONE ? fallback : static_cast<std::uint32_t>(to);
}

// Where Backspace deletes from: one code point, so a mark typed wrong (or an Indic vowel sign)
// goes alone and its letter stays; but a symbol that a part of it would leave broken (a flag,
// an emoji with its skin tone, variation or joined figures, a keycap) goes whole. Such a symbol
// begins with its pictograph or a flag's letter, or holds a keycap's mark: a skin tone or a
// variation selector typed after a letter is a symbol of its own, and goes alone.
std::uint32_t backspace_start(const std::string& s, std::uint32_t at) {
    const std::uint32_t from = grapheme_step(s, at, false);
    bool base = true;
    for (std::int32_t i = static_cast<std::int32_t>(from); i < static_cast<std::int32_t>(at); base = false) {
        UChar32 cp = 0;
        U8_NEXT(s.data(), i, static_cast<std::int32_t>(at), cp);
        if (cp < 0) break;
        if ((base && (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC) ||
                      u_hasBinaryProperty(cp, UCHAR_REGIONAL_INDICATOR))) ||
            cp == 0x20E3)
            return from;
    }
    return prev_boundary(s, at);
}

void replace_selection(EditableText& f, std::string_view with) {
    const std::uint32_t b = f.selection.begin(), e = f.selection.end();
    f.text.replace(b, e - b, with);
    const auto caret = static_cast<std::uint32_t>(b + with.size());
    f.selection = {caret, caret};
}

// Where a field's text stands and what of it shows: the text's origin in physical pixels and
// the field's content box as a range of x in the text's own logical pixels.
struct FieldView {
    glm::vec2 origin{0.0f};
    float per_px = 1.0f;  // physical pixels per logical pixel of the text
    float lo = 0.0f, hi = 0.0f;
};

std::optional<FieldView> field_view(const engine::World& w, engine::Entity e) {
    const auto* cn = w.get<ComputedNode>(e);
    const auto* gt = w.get<UiGlobalTransform>(e);
    if (!cn || !gt || !cn->in_layout) return std::nullopt;
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    const glm::vec2 s = gt->scale;
    FieldView v;
    v.origin = gt->translation - cn->size * glm::abs(s) / 2.0f + glm::vec2(cn->border.left + cn->padding.left, cn->border.top + cn->padding.top) * s;
    v.per_px = scale * std::abs(s.x);
    if (v.per_px <= 0.0f) return std::nullopt;
    // The box the text is shown in: its parent's content box, or its own without a parent or
    // when cut (as the layout's clip has it).
    const engine::Entity parent = w.parent(e);
    const auto* pcn = parent.is_none() ? nullptr : w.get<ComputedNode>(parent);
    const auto* pgt = parent.is_none() ? nullptr : w.get<UiGlobalTransform>(parent);
    const float inner = cn->size.x - cn->border.left - cn->border.right - cn->padding.left - cn->padding.right;
    const bool cut = text_cut(inner * cn->inverse_scale_factor, cn->content_size.x * cn->inverse_scale_factor);
    float left = 0.0f, right = 0.0f;
    if (pcn && pgt && !cut) {
        const float ps = std::abs(pgt->scale.x);
        left = pgt->translation.x - pcn->size.x * ps / 2.0f + (pcn->border.left + pcn->padding.left) * ps;
        right = pgt->translation.x + pcn->size.x * ps / 2.0f - (pcn->border.right + pcn->padding.right) * ps;
    } else {
        left = v.origin.x;
        right = v.origin.x + std::max(inner, 0.0f) * std::abs(s.x);
    }
    v.lo = (left - v.origin.x) / v.per_px;
    v.hi = std::max((right - v.origin.x) / v.per_px, v.lo);
    return v;
}

// The caret's width in the text's logical pixels, as the draw list makes it.
float caret_width(const engine::World& w, engine::Entity e, const FieldView& v) {
    const auto* cs = w.get<CaretStyle>(e);
    const auto* tf = w.get<TextFont>(e);
    if (cs && cs->width > 0.0f && tf) return cs->width * tf->size.pixels();
    const float scale = w.has_resource<UiScale>() ? w.resource<UiScale>().factor : 1.0f;
    return std::max(1.0f, scale) / v.per_px;
}

}  // namespace

bool takes_text(const EditableText& f, std::string_view text) {
    if (!base::utf8_valid(text)) return false;
    if (!f.filter) return true;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = base::utf8_sequence_length(text, i);
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (n > 1) {
            cp &= 0xFFu >> (n + 1);
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        if (!f.filter(cp)) return false;
        i += n;
    }
    return true;
}

Clipboard Clipboard::sdl() {
    Clipboard c;
    c.available = [] { return SDL_WasInit(SDL_INIT_VIDEO) != 0; };
    c.set = [](const std::string& t) { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_SetClipboardText(t.c_str()) == 0; };
    c.get = []() -> std::optional<std::string> {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return std::nullopt;
        char* t = SDL_GetClipboardText();
        if (!t) return std::nullopt;
        std::string out(t);
        SDL_free(t);
        return out;
    };
    return c;
}

Clipboard Clipboard::memory() {
    auto store = std::make_shared<std::optional<std::string>>();
    Clipboard c;
    c.available = [] { return true; };
    c.set = [store](const std::string& t) {
        *store = t;
        return true;
    };
    c.get = [store] { return *store; };
    return c;
}

bool apply_edit(EditableText& f, const TextEdit& e, Clipboard* clipboard) {
    const std::string before = f.text;
    const Selection sel_before = f.selection;
    auto clamp_sel = [&] {
        const auto n = static_cast<std::uint32_t>(f.text.size());
        f.selection.anchor = std::min(f.selection.anchor, n);
        f.selection.focus = std::min(f.selection.focus, n);
    };
    clamp_sel();
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            // While the input method composes, the text is its to change: an edit of ours would
            // move the text under the composition's byte range, and ending the composition would
            // then cut what follows it or split a character.
            constexpr bool rewrites = std::is_same_v<T, edit::DeleteBackward> || std::is_same_v<T, edit::DeleteForward> ||
                                      std::is_same_v<T, edit::Cut> || std::is_same_v<T, edit::Paste>;
            if (rewrites && f.composition) return;
            if constexpr (std::is_same_v<T, edit::Insert>) {
                if (!takes_text(f, op.text)) return;
                if (f.composition) {
                    f.selection = {f.composition->first, f.composition->second};
                    f.composition.reset();
                }
                replace_selection(f, op.text);
            } else if constexpr (std::is_same_v<T, edit::DeleteBackward>) {
                if (f.selection.empty()) f.selection.anchor = backspace_start(f.text, f.selection.focus);
                replace_selection(f, "");
            } else if constexpr (std::is_same_v<T, edit::DeleteForward>) {
                // What the caret steps over: a letter without its marks would leave them on the one before.
                if (f.selection.empty()) f.selection.anchor = grapheme_step(f.text, f.selection.focus, true);
                replace_selection(f, "");
            } else if constexpr (std::is_same_v<T, edit::Move>) {
                std::uint32_t to = f.selection.focus;
                const bool collapse_only = !op.extend && !f.selection.empty();
                switch (op.to) {
                    case edit::Move::To::Left: to = collapse_only ? f.selection.begin() : grapheme_step(f.text, to, false); break;
                    case edit::Move::To::Right: to = collapse_only ? f.selection.end() : grapheme_step(f.text, to, true); break;
                    case edit::Move::To::Home: to = 0; break;
                    case edit::Move::To::End: to = static_cast<std::uint32_t>(f.text.size()); break;
                }
                f.selection.focus = to;
                if (!op.extend) f.selection.anchor = to;
            } else if constexpr (std::is_same_v<T, edit::SelectAll>) {
                f.selection = {0, static_cast<std::uint32_t>(f.text.size())};
            } else if constexpr (std::is_same_v<T, edit::Copy> || std::is_same_v<T, edit::Cut>) {
                if (f.selection.empty() || !clipboard || !clipboard->available()) return;
                const std::string part = f.text.substr(f.selection.begin(), f.selection.end() - f.selection.begin());
                if (clipboard->set(part) && std::is_same_v<T, edit::Cut>) replace_selection(f, "");
            } else if constexpr (std::is_same_v<T, edit::Paste>) {
                if (!clipboard || !clipboard->available()) return;
                const auto text = clipboard->get();
                if (!text) return;
                // A copied line often brings its line end along; a field that takes no line
                // break takes the line without it rather than refusing the whole paste.
                std::string_view line = *text;
                if (!takes_text(f, line))
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
                if (!line.empty() && takes_text(f, line)) replace_selection(f, line);
            } else if constexpr (std::is_same_v<T, edit::Compose>) {
                // An input method may end a composition that never began here (it resets as the
                // window loses the focus, or went on in another field): the selection stays.
                if (op.text.empty() && !f.composition) return;
                if (f.composition) f.selection = {f.composition->first, f.composition->second};
                if (op.text.empty()) {
                    replace_selection(f, "");
                    f.composition.reset();
                    return;
                }
                if (!base::utf8_valid(op.text)) return;
                const std::uint32_t start = f.selection.begin();
                replace_selection(f, op.text);
                f.composition = std::pair{start, static_cast<std::uint32_t>(start + op.text.size())};
                const std::uint32_t caret = start + std::min<std::uint32_t>(op.cursor, static_cast<std::uint32_t>(op.text.size()));
                f.selection = {caret, caret};
            }
        },
        e);
    clamp_sel();
    const bool changed = f.text != before || f.selection != sel_before;
    if (f.text != before) f.layout_dirty = true;
    if (changed) ++f.generation;
    return changed;
}

void key_edits(const KeyboardInput& k, std::vector<TextEdit>& out) {
    const bool ctrl = (k.modifiers & KMOD_CTRL) != 0;
    const bool shift = (k.modifiers & KMOD_SHIFT) != 0;
    switch (k.keycode) {
        case SDLK_BACKSPACE: out.push_back(edit::DeleteBackward{}); break;
        case SDLK_DELETE: out.push_back(edit::DeleteForward{}); break;
        case SDLK_LEFT: out.push_back(edit::Move{edit::Move::To::Left, shift}); break;
        case SDLK_RIGHT: out.push_back(edit::Move{edit::Move::To::Right, shift}); break;
        case SDLK_HOME: out.push_back(edit::Move{edit::Move::To::Home, shift}); break;
        case SDLK_END: out.push_back(edit::Move{edit::Move::To::End, shift}); break;
        default: break;
    }
    if (!ctrl) return;
    // The shortcut's letter is the layout's where it types one in ASCII (Ctrl+C is the key
    // marked C on Dvorak too) and the place's where it does not.
    const std::int32_t letter = k.keycode >= 0 && k.keycode < 128 ? k.keycode : key_at_place(k).value;
    switch (letter) {
        case SDLK_a: out.push_back(edit::SelectAll{}); break;
        case SDLK_c: out.push_back(edit::Copy{}); break;
        case SDLK_x: out.push_back(edit::Cut{}); break;
        case SDLK_v: out.push_back(edit::Paste{}); break;
        default: break;
    }
}

void QueueTextEdits::operator()(engine::World& w) {
    const InputFocus* focus = w.get_resource<InputFocus>();
    const engine::Entity now = focus ? focus->entity : engine::Entity::none();
    const auto keys = w.read<KeyboardInput>();
    const std::uint64_t first_key = w.resource<engine::Messages<KeyboardInput>>().end_cursor() - keys.size();
    // Tab among these keys: what was typed before it is the field's it left. Followed only while
    // the focus is where the last Tab put it; anything else that moved it since (a dialog
    // opening, a field holding on to it) leaves the frame's text to the focus as it is.
    std::span<const FocusMove> moves;
    if (const auto* m = w.get_resource<FocusMoves>(); m && !m->moves.empty() && m->moves.back().to == now &&
                                                      m->moves.front().key >= first_key)
        moves = m->moves;
    std::size_t next_move = 0;
    // Last frame's edits after an Enter that ended the line are the field's only while the line
    // stayed open: the focus is still on it as this frame's keys find it, or still where last
    // frame's Tabs took it from there (an Enter that closed the line moves it or hides the field).
    // They come before anything of this frame.
    const engine::Entity start = moves.empty() ? now : moves.front().from;
    for (HeldBack& h : held_back_) {
        if (h.edits.empty() || h.field.is_none() || !w.is_alive(h.field) || !w.has<EditableText>(h.field)) continue;
        const auto* shown = w.get<InheritedVisibility>(h.field);
        const auto* cn = w.get<ComputedNode>(h.field);
        const bool open = start == h.field || (!start.is_none() && start == left_at_ && (!shown || shown->visible) &&
                                               (!cn || cn->in_layout));
        if (!open) continue;
        auto& pending = w.get_mut<EditableText>(h.field)->pending;
        pending.insert(pending.begin(), std::make_move_iterator(h.edits.begin()), std::make_move_iterator(h.edits.end()));
    }
    held_back_.clear();
    left_at_ = now;
    EditableText* f = nullptr;
    engine::Entity f_entity = engine::Entity::none();
    // Where the focused field's edits go: the field, or once its Enter ended the line, next frame.
    std::vector<TextEdit>* out = nullptr;
    const auto held_for = [&](engine::Entity e) -> std::vector<TextEdit>* {
        for (HeldBack& h : held_back_)
            if (h.field == e) return &h.edits;
        return nullptr;
    };
    const auto take = [&](engine::Entity e) {
        if (e != focused_) {
            // The input method's pre-edit is not yet text: a field it leaves mid-composition drops
            // it (the composition goes on where the keys go now), or its text would keep letters
            // never typed and refuse deletes as though still composing.
            if (const auto* left = !focused_.is_none() && w.is_alive(focused_) ? w.get<EditableText>(focused_) : nullptr) {
                std::vector<TextEdit>* held = held_for(focused_);
                const std::vector<TextEdit>& queued = held ? *held : left->pending;
                const bool composes = left->composition || std::any_of(queued.begin(), queued.end(), [](const TextEdit& t) {
                                          return std::holds_alternative<edit::Compose>(t);
                                      });
                if (composes) (held ? *held : w.get_mut<EditableText>(focused_)->pending).push_back(edit::Compose{});
            }
            focused_ = e;
            opening_.clear();
            // Only a key that types a character can leak one into the field (not Enter, Shift or F1).
            if (!e.is_none())
                for (const std::int32_t k : held_)
                    if (k >= 32 && k != 127 && (k & SDLK_SCANCODE_MASK) == 0) opening_.insert(k);
        }
        f = !e.is_none() && w.has<EditableText>(e) ? w.get_mut<EditableText>(e) : nullptr;
        f_entity = f ? e : engine::Entity::none();
        // A Tab back to a field whose line ended this frame still types after that Enter.
        std::vector<TextEdit>* held = f ? held_for(e) : nullptr;
        out = held ? held : f ? &f->pending : nullptr;
    };
    take(moves.empty() ? now : moves.front().from);
    for (const WindowFocused& wf : w.read<WindowFocused>())
        if (!wf.focused) {
            held_.clear();
            opening_.clear();
        }
    // The window may hand over a key's character a frame after the key, even in the frame of
    // its release, so text counts as the opening key's until a key is pressed anew.
    bool opening_text = !opening_.empty();
    const auto moves_before = [&](std::uint64_t key) {
        for (; next_move < moves.size() && moves[next_move].key < key; ++next_move) {
            take(moves[next_move].to);
            opening_text = !opening_.empty();
        }
    };
    // The text and compositions go in among the keys where they came, so edits keep the typing order.
    const auto compositions = w.read<TextComposition>();
    const auto texts = w.read<TextInput>();
    std::size_t next_composition = 0, next_text = 0;
    const auto typed_before = [&](std::uint64_t key) {
        for (; next_composition < compositions.size() && compositions[next_composition].keys_before <= key; ++next_composition)
            if (out) out->push_back(edit::Compose{compositions[next_composition].text, compositions[next_composition].cursor});
        for (; next_text < texts.size() && texts[next_text].keys_before <= key; ++next_text)
            if (out && !opening_text) out->push_back(edit::Insert{texts[next_text].text});
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        moves_before(first_key + i);
        typed_before(first_key + i);
        const KeyboardInput& k = keys[i];
        const bool ctrl = (k.modifiers & KMOD_CTRL) != 0;
        if (k.pressed) {
            held_.insert(k.keycode);
            if (!k.repeat) {
                opening_.clear();
                opening_text = false;
                // A key pressed with Ctrl is a shortcut, yet a layout without Latin letters still
                // hands over its letter (Ctrl+C gives a Cyrillic es), which must not be typed
                // either. Ctrl with Alt still types, as some systems give AltGr so.
                if (ctrl && (k.modifiers & KMOD_ALT) == 0 && (k.keycode < SDLK_LCTRL || k.keycode > SDLK_RGUI)) {
                    opening_.insert(k.keycode);
                    opening_text = true;
                }
            }
        } else {
            held_.erase(k.keycode);
            opening_.erase(k.keycode);
        }
        if (!out || !k.pressed) continue;
        // An Enter while an input method composes is the composition's, and ends no line.
        if (!k.repeat && (k.keycode == SDLK_RETURN || k.keycode == SDLK_KP_ENTER) && out == &f->pending &&
            !f->composition && w.has<EnterEndsLine>(f_entity)) {
            held_back_.push_back({f_entity, {}});
            out = &held_back_.back().edits;
            continue;
        }
        key_edits(k, *out);
    }
    moves_before(UINT64_MAX);
    typed_before(UINT64_MAX);
}

void apply_text_edits(engine::World& w) {
    Clipboard* clipboard = w.get_resource_mut<Clipboard>();
    std::vector<engine::Entity> fields;
    if (const auto* s = w.storage<EditableText>())
        for (engine::Entity e : s->entities())
            if (!w.get<EditableText>(e)->pending.empty() || !w.has<Text>(e) || w.get<Text>(e)->text != w.get<EditableText>(e)->text)
                fields.push_back(e);
    for (engine::Entity e : fields) {
        EditableText& f = *w.get_mut<EditableText>(e);
        std::vector<TextEdit> edits = std::move(f.pending);
        f.pending.clear();
        for (const TextEdit& ed : edits) (void)apply_edit(f, ed, clipboard);
        const Text* t = w.get<Text>(e);
        if (!t || t->text != f.text) w.insert(e, Text{f.text});
    }
}

void keep_carets_in_view(engine::World& w) {
    const auto* s = w.storage<EditableText>();
    if (!s) return;
    const std::vector<engine::Entity> fields(s->entities().begin(), s->entities().end());
    for (engine::Entity e : fields) {
        const EditableText& ed = *w.get<EditableText>(e);
        const auto* tl = w.get<TextLayoutInfo>(e);
        const auto view = field_view(w, e);
        float scroll = 0.0f;
        if (tl && view && !tl->layout.lines.empty()) {
            const float cw = caret_width(w, e, *view);
            const float x = tl->layout.caret_x(std::min<std::uint32_t>(ed.selection.focus, static_cast<std::uint32_t>(ed.text.size())));
            // Never further than shows the end of the text with the caret after it, so deleting
            // back scrolls the text in again and a text that fits stands at 0.
            const float most = std::max(0.0f, tl->layout.size.x + cw - view->hi);
            scroll = std::clamp(ed.scroll_x, 0.0f, most);
            if (x - scroll + cw > view->hi) scroll = x + cw - view->hi;
            if (x - scroll < view->lo) scroll = x - view->lo;
            scroll = std::clamp(scroll, 0.0f, most);
        }
        if (scroll != ed.scroll_x) w.get_mut<EditableText>(e)->scroll_x = scroll;
    }
}

bool place_caret_at(engine::World& w, engine::Entity e, glm::vec2 point) {
    const auto* ed = w.get<EditableText>(e);
    const auto* tl = w.get<TextLayoutInfo>(e);
    const auto view = field_view(w, e);
    if (!ed || !tl || !view || ed->composition || tl->layout.carets.empty()) return false;
    const glm::vec2 at = (point - view->origin) / view->per_px + glm::vec2(ed->scroll_x, 0.0f);
    // The line under the point (the nearest one above or below the text), then its nearest stop.
    std::uint32_t line = 0;
    float best = std::numeric_limits<float>::infinity();
    for (std::uint32_t i = 0; i < tl->layout.lines.size(); ++i) {
        const text::TextLine& ln = tl->layout.lines[i];
        const float d = at.y < ln.top ? ln.top - at.y : at.y > ln.top + ln.height ? at.y - ln.top - ln.height : 0.0f;
        if (d < best) {
            best = d;
            line = i;
        }
    }
    std::optional<std::uint32_t> byte;
    best = std::numeric_limits<float>::infinity();
    for (const text::CaretStop& c : tl->layout.carets)
        if (c.line == line && std::abs(c.x - at.x) < best) {
            best = std::abs(c.x - at.x);
            byte = c.byte;
        }
    if (!byte) return false;
    const std::uint32_t b = std::min<std::uint32_t>(*byte, static_cast<std::uint32_t>(ed->text.size()));
    if (ed->selection == Selection{b, b}) return false;
    EditableText& m = *w.get_mut<EditableText>(e);
    m.selection = {b, b};
    ++m.generation;
    return true;
}

void blink_carets(engine::World& w) {
    const auto* s = w.storage<CaretStyle>();
    if (!s) return;
    const double now = w.has_resource<engine::RealTime>() ? w.resource<engine::RealTime>().elapsed_secs() : 0.0;
    const auto* focus = w.get_resource<InputFocus>();
    const engine::Entity focused = focus ? focus->entity : engine::Entity::none();
    std::vector<engine::Entity> fields(s->entities().begin(), s->entities().end());
    for (engine::Entity e : fields) {
        const CaretStyle& cs = *w.get<CaretStyle>(e);
        const auto* ed = w.get<EditableText>(e);
        const std::uint64_t generation = ed ? ed->generation : 0;
        const bool has_focus = e == focused;
        // Typing, moving the caret or taking the focus starts the count over, lit.
        const bool restart = generation != cs.since_generation || has_focus != cs.since_focused;
        const double since = restart ? now : cs.since;
        bool lit = true;
        if (cs.blink_period && *cs.blink_period > 0.0 && std::isfinite(*cs.blink_period))
            lit = std::fmod(std::max(0.0, now - since), *cs.blink_period) < *cs.blink_period / 2.0;
        if (!restart && lit == cs.lit) continue;
        CaretStyle& m = *w.get_mut<CaretStyle>(e);
        m.lit = lit;
        m.since = since;
        m.since_generation = generation;
        m.since_focused = has_focus;
    }
}

}  // namespace ui_toolkit
