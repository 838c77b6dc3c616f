#include "ui_toolkit/input.hpp"

#include <SDL.h>

namespace ui_toolkit {

void add_input(engine::World& w) {
    w.add_messages<KeyboardInput>();
    w.add_messages<MouseButtonInput>();
    w.add_messages<CursorMoved>();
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

void update_input_state(engine::World& w) {
    auto& keys = w.resource_mut<ButtonInput<KeyCode>>();
    keys.clear_just();
    for (const KeyboardInput& k : w.read<KeyboardInput>()) {
        if (k.pressed) keys.press({k.keycode});
        else keys.release({k.keycode});
    }
    auto& buttons = w.resource_mut<ButtonInput<MouseButton>>();
    buttons.clear_just();
    for (const MouseButtonInput& b : w.read<MouseButtonInput>()) {
        if (b.pressed) buttons.press(b.button);
        else buttons.release(b.button);
    }
    auto& cursor = w.resource_mut<CursorPosition>();
    for (const CursorMoved& m : w.read<CursorMoved>()) cursor.position = m.position;
    for (const WindowFocused& f : w.read<WindowFocused>())
        if (!f.focused) {
            keys.pressed.clear();
            buttons.pressed.clear();
        }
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
            // SDL reports whole lines; touchpads give fractions through the precise fields.
#if SDL_VERSION_ATLEAST(2, 0, 18)
            const bool precise = ev.wheel.preciseX != float(ev.wheel.x) || ev.wheel.preciseY != float(ev.wheel.y);
            if (precise) {
                w.send(MouseWheel{MouseWheel::Unit::Pixel, {ev.wheel.preciseX * 16.0f, ev.wheel.preciseY * 16.0f}});
                break;
            }
#endif
            w.send(MouseWheel{MouseWheel::Unit::Line, {float(ev.wheel.x), float(ev.wheel.y)}});
            break;
        }
        case SDL_TEXTINPUT: w.send(TextInput{ev.text.text}); break;
        case SDL_TEXTEDITING:
            w.send(TextComposition{ev.edit.text, static_cast<std::uint32_t>(std::max(ev.edit.start, 0))});
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) w.send(WindowFocused{true});
            else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) w.send(WindowFocused{false});
            else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                w.send(WindowResized{static_cast<std::uint32_t>(std::max(ev.window.data1, 0)),
                                     static_cast<std::uint32_t>(std::max(ev.window.data2, 0))});
            else if (ev.window.event == SDL_WINDOWEVENT_LEAVE) w.resource_mut<CursorPosition>().position.reset();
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
