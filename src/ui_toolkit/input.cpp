#include "ui_toolkit/input.hpp"

#include <SDL.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace ui_toolkit {

namespace {

// The window library counts the composition's cursor in characters; the field works in bytes.
// A count past the end, a negative one or a malformed sequence stops at the last whole character.
std::uint32_t cursor_byte_offset(std::string_view text, Sint32 chars) {
    std::size_t pos = 0;
    for (Sint32 i = 0; i < chars && pos < text.size(); ++i) {
        const std::size_t n = base::utf8_sequence_length(text, pos);
        if (n == 0) break;
        pos += n;
    }
    return static_cast<std::uint32_t>(pos);
}

std::uint64_t keys_sent(const engine::World& w) { return w.resource<engine::Messages<KeyboardInput>>().end_cursor(); }

}  // namespace

KeyCode key_at_place(const KeyboardInput& key) {
    const std::int32_t sc = key.scancode;
    if (sc <= SDL_SCANCODE_UNKNOWN || sc >= SDL_NUM_SCANCODES) return {key.keycode};
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return {'a' + (sc - SDL_SCANCODE_A)};
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return {'1' + (sc - SDL_SCANCODE_1)};
    // The rest of the main block, from 0 on: what a US layout types or does there.
    static constexpr char MAIN_BLOCK[] = "0\r\x1b\b\t -=[]\\#;'`,./";
    if (sc >= SDL_SCANCODE_0 && sc <= SDL_SCANCODE_SLASH) return {MAIN_BLOCK[sc - SDL_SCANCODE_0]};
    if (sc == SDL_SCANCODE_DELETE) return {SDLK_DELETE};
    // Every other key's keycode is its place's already.
    return {static_cast<std::int32_t>(SDL_SCANCODE_TO_KEYCODE(sc))};
}

void add_input(engine::World& w) {
    w.add_messages<KeyboardInput>();
    w.add_messages<MouseButtonInput>();
    w.add_messages<CursorMoved>();
    w.add_messages<CursorLeft>();
    w.add_messages<MouseWheel>();
    w.add_messages<TextInput>();
    w.add_messages<TextComposition>();
    w.add_messages<WindowFocused>();
    w.add_messages<WindowResized>();
    w.init_resource<ButtonInput<KeyCode>>();
    w.init_resource<ButtonInput<MouseButton>>();
    w.init_resource<CursorPosition>();
    w.init_resource<CursorGrab>();
}

namespace {

// Folds one queue's messages into `state`, emptying the pressed set wherever the window lost the
// focus between them. A message's sequence number is its place counted back from the queue's end.
template <typename Message, typename Button, typename Key>
void fold_presses(engine::World& w, ButtonInput<Button>& state, const std::vector<WindowFocused>& changes,
                  std::uint64_t WindowFocused::*mark, Key key) {
    std::vector<std::uint64_t> losses;
    for (const WindowFocused& f : changes)
        if (!f.focused) losses.push_back(f.*mark);
    std::sort(losses.begin(), losses.end());
    const auto messages = w.read<Message>();
    const std::uint64_t first = w.resource<engine::Messages<Message>>().end_cursor() - messages.size();
    auto loss = losses.begin();
    state.clear_just();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (loss != losses.end() && *loss <= first + i) {
            state.pressed.clear();
            while (loss != losses.end() && *loss <= first + i) ++loss;
        }
        const Message& m = messages[i];
        if (m.pressed) state.press(key(m));
        else state.release(key(m));
    }
    if (loss != losses.end()) state.pressed.clear();
}

}  // namespace

void update_input_state(engine::World& w) {
    const auto focus = w.read<WindowFocused>();
    const std::vector<WindowFocused> changes(focus.begin(), focus.end());
    fold_presses<KeyboardInput>(w, w.resource_mut<ButtonInput<KeyCode>>(), changes, &WindowFocused::keys_before,
                                key_at_place);
    fold_presses<MouseButtonInput>(w, w.resource_mut<ButtonInput<MouseButton>>(), changes,
                                   &WindowFocused::buttons_before, [](const MouseButtonInput& b) { return b.button; });
    // The moves and leaves in the order they came: a leave after the last move leaves the pointer outside.
    std::vector<std::uint64_t> leaves;
    if (w.has_resource<engine::Messages<CursorLeft>>())
        for (const CursorLeft& l : w.read<CursorLeft>()) leaves.push_back(l.moves_before);
    std::sort(leaves.begin(), leaves.end());
    const auto moves = w.read<CursorMoved>();
    const std::uint64_t first = w.resource<engine::Messages<CursorMoved>>().end_cursor() - moves.size();
    auto leave = leaves.begin();
    auto& cursor = w.resource_mut<CursorPosition>();
    for (std::size_t i = 0; i < moves.size(); ++i) {
        for (; leave != leaves.end() && *leave <= first + i; ++leave) cursor.position.reset();
        cursor.position = moves[i].position;
    }
    if (leave != leaves.end()) cursor.position.reset();
}

void translate_sdl_event(engine::World& w, const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            w.send(KeyboardInput{ev.key.keysym.scancode, ev.key.keysym.sym, ev.type == SDL_KEYDOWN, ev.key.repeat != 0,
                                 ev.key.keysym.mod});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            MouseButton b = MouseButton::Other;
            if (ev.button.button == SDL_BUTTON_LEFT) b = MouseButton::Left;
            else if (ev.button.button == SDL_BUTTON_MIDDLE) b = MouseButton::Middle;
            else if (ev.button.button == SDL_BUTTON_RIGHT) b = MouseButton::Right;
            w.send(MouseButtonInput{b, ev.type == SDL_MOUSEBUTTONDOWN, {float(ev.button.x), float(ev.button.y)}});
            break;
        }
        case SDL_MOUSEMOTION:
            w.send(CursorMoved{{float(ev.motion.x), float(ev.motion.y)}, {float(ev.motion.xrel), float(ev.motion.yrel)}});
            break;
        case SDL_MOUSEWHEEL: {
            // A touchpad gives fractions of a notch in the precise fields, still counted in notches:
            // they are lines, so ten tenths move as far as one notch does. The whole fields are
            // SDL's running sum of the same fractions and would count them twice.
#if SDL_VERSION_ATLEAST(2, 0, 18)
            w.send(MouseWheel{MouseWheel::Unit::Line, {ev.wheel.preciseX, ev.wheel.preciseY}});
#else
            w.send(MouseWheel{MouseWheel::Unit::Line, {float(ev.wheel.x), float(ev.wheel.y)}});
#endif
            break;
        }
        case SDL_TEXTINPUT: w.send(TextInput{ev.text.text, keys_sent(w)}); break;
        case SDL_TEXTEDITING:
            w.send(TextComposition{ev.edit.text, cursor_byte_offset(ev.edit.text, ev.edit.start), keys_sent(w)});
            break;
#if SDL_VERSION_ATLEAST(2, 0, 22)
        // A composition too long for the fixed buffer arrives whole here once the window asks for it.
        case SDL_TEXTEDITING_EXT:
            if (ev.editExt.text)
                w.send(TextComposition{ev.editExt.text, cursor_byte_offset(ev.editExt.text, ev.editExt.start),
                                       keys_sent(w)});
            break;
#endif
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                w.send(WindowFocused{ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED,
                                     keys_sent(w),
                                     w.resource<engine::Messages<MouseButtonInput>>().end_cursor()});
            else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                w.send(WindowResized{static_cast<std::uint32_t>(std::max(ev.window.data1, 0)),
                                     static_cast<std::uint32_t>(std::max(ev.window.data2, 0))});
            else if (ev.window.event == SDL_WINDOWEVENT_LEAVE)
                w.send(CursorLeft{w.resource<engine::Messages<CursorMoved>>().end_cursor()});
            break;
        default: break;
    }
}

void apply_cursor_grab(engine::World& w, SDL_Window* window) {
    if (!w.resource_changed<CursorGrab>()) return;
    const CursorGrab& g = w.resource<CursorGrab>();
    SDL_SetRelativeMouseMode(g.mode == CursorGrab::Mode::Locked ? SDL_TRUE : SDL_FALSE);
    // The grab is the game window's, not that of whichever window the pointer is over: a grab
    // released while the pointer was elsewhere (the player switched away) would otherwise stay
    // on the window and take the pointer again when the window gets the focus back.
    if (window != nullptr) SDL_SetWindowGrab(window, g.mode != CursorGrab::Mode::None ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(g.visible ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace ui_toolkit
