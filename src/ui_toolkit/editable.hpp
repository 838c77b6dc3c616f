#pragma once
// Editable text: byte-offset selection, IME composition, pending edits that
// one text-editing step applies in order, and a character filter that
// refuses an insert whole.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "engine/world.hpp"

namespace ui_toolkit {

struct Selection {
    std::uint32_t anchor = 0;
    std::uint32_t focus = 0;  // the caret
    bool empty() const { return anchor == focus; }
    std::uint32_t begin() const { return std::min(anchor, focus); }
    std::uint32_t end() const { return std::max(anchor, focus); }
    friend bool operator==(const Selection&, const Selection&) = default;
};

namespace edit {
struct Insert {
    std::string text;
};
struct DeleteBackward {};
struct DeleteForward {};
struct Move {
    enum class To : std::uint8_t { Left, Right, Home, End };
    To to = To::Left;
    bool extend = false;
};
struct SelectAll {};
struct Copy {};
struct Cut {};
struct Paste {};
// The IME's pre-edit text replaces the selection (or the previous pre-edit)
// and is marked as the composition; an empty text ends it.
struct Compose {
    std::string text;
    std::uint32_t cursor = 0;
};
}  // namespace edit

using TextEdit = std::variant<edit::Insert, edit::DeleteBackward, edit::DeleteForward, edit::Move, edit::SelectAll,
                              edit::Copy, edit::Cut, edit::Paste, edit::Compose>;

struct EditableText {
    std::string text;
    Selection selection;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> composition;  // byte range in text
    std::vector<TextEdit> pending;
    // Refuses an insert when it returns false for any of its code points.
    std::function<bool(char32_t)> filter;
    std::uint64_t generation = 0;  // moves when the selection or layout changes
    bool layout_dirty = true;
    // How far the text is moved left inside its field so the caret stays in view (logical
    // pixels); 0 while the text fits. Kept by keep_carets_in_view after each layout.
    float scroll_x = 0.0f;
};

// How a field's caret is drawn while it has the focus: its width as a share of the font size
// (0: one physical pixel) and its blink period (none: it stays lit). A blinking caret is lit
// for the first half of each period, counted from when the caret last moved or the field
// took the focus, so a typist always sees where the next character lands.
struct CaretStyle {
    float width = 0.0f;
    std::optional<double> blink_period;  // seconds
    bool lit = true;                     // this frame's phase, kept by blink_carets
    // Where the phase was counted from: the real-time clock's elapsed seconds, and the
    // field's generation and focus then.
    double since = 0.0;
    std::uint64_t since_generation = 0;
    bool since_focused = false;
};

// The system clipboard, or an in-memory one in tests; absent when the
// platform offers none.
struct Clipboard {
    std::function<bool()> available = [] { return false; };
    std::function<bool(const std::string&)> set = [](const std::string&) { return false; };
    std::function<std::optional<std::string>()> get = [] { return std::optional<std::string>{}; };

    // SDL's clipboard (needs SDL's video subsystem).
    static Clipboard sdl();
    // Keeps the text in the resource itself.
    static Clipboard memory();
};

// Applies the edits to the text; returns whether anything changed.
bool apply_edit(EditableText& field, const TextEdit& e, Clipboard* clipboard);
// Whether the field's filter takes the text as an insert: whole or not at all.
bool takes_text(const EditableText& field, std::string_view text);
struct KeyboardInput;
// The edits a key pressed in a focused field makes (deletes, caret moves, Ctrl shortcuts), an
// Enter or a key that types text making none.
void key_edits(const KeyboardInput& key, std::vector<TextEdit>& out);

// A field whose Enter ends its line (a chat line that Enter sends): what a slow frame brings
// after that Enter is held back a frame and typed only if the line stayed open: the field still
// has the focus then, or a Tab after the Enter took it on and nothing has moved it since, the
// field still shown. So the line Enter takes is the line as it stood when Enter was struck.
struct EnterEndsLine {};

// Keys, text and composition for the focused field become pending edits. The characters of a
// character key already down when the field took the focus (the key that opened it) and of its
// repeats are not typed: that ends with its release or with the next key pressed anew.
class QueueTextEdits {
public:
    void operator()(engine::World& world);

private:
    engine::Entity focused_ = engine::Entity::none();
    std::set<std::int32_t> held_;     // keycodes down after the last run
    std::set<std::int32_t> opening_;  // character keys down when the focused field took the focus
    // The edits that came after an Enter on an EnterEndsLine field, by field: also those a Tab
    // brought back to it later in the frame, and never another field's.
    struct HeldBack {
        engine::Entity field = engine::Entity::none();
        std::vector<TextEdit> edits;
    };
    std::vector<HeldBack> held_back_;
    engine::Entity left_at_ = engine::Entity::none();  // where the last run left the focus
};
// Applies every field's pending edits and mirrors the text into its Text.
void apply_text_edits(engine::World& world);
// Whether a field's text was given less room than it takes (its box's content width, against
// the text's): it then shows and scrolls within its own box, which the layout narrowed beside
// the field's other parts; else within the field's content box, its caret free to stand past
// its end.
inline bool text_cut(float inner_width, float text_width) { return text_width > inner_width + 0.01f; }
// Scrolls each field's text so its caret stays inside the box it shows in (the content box of
// the node the text sits in, or its own when cut), and back to 0 once the text fits. Runs after
// the layout.
void keep_carets_in_view(engine::World& world);
// Puts the caret of the field at the caret stop nearest the point (physical pixels), in the
// text as it is scrolled; returns whether the selection changed.
bool place_caret_at(engine::World& world, engine::Entity field, glm::vec2 point);
// Keeps each caret's blink phase on the real-time clock; writes a field only when its
// phase turns (which draws it again) or its count starts over.
void blink_carets(engine::World& world);

}  // namespace ui_toolkit
