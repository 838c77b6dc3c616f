#pragma once
// Window input as engine resources and messages. SDL2 events are turned into
// these by translate_sdl_event; tests send the messages directly.
#include <cstdint>
#include <set>
#include <string>

#include <glm/glm.hpp>

#include "engine/world.hpp"

union SDL_Event;
struct SDL_Window;

namespace ui_toolkit {

// Scancodes are positions on the keyboard, keycodes what the layout makes of
// them; both use SDL's numbering.
struct KeyboardInput {
    std::int32_t scancode = 0;
    std::int32_t keycode = 0;
    bool pressed = false;
    bool repeat = false;
    std::uint16_t modifiers = 0;  // SDL's KMOD_ bits
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, Other };

struct MouseButtonInput {
    MouseButton button = MouseButton::Left;
    bool pressed = false;
    glm::vec2 position{0.0f};  // physical pixels
};

struct CursorMoved {
    glm::vec2 position{0.0f};
    glm::vec2 delta{0.0f};
};

// The pointer left the window. `moves_before` places it among the cursor moves: the window hands
// over the move to where the pointer crossed the edge and the leave in one update, and the
// pointer is outside after them both.
struct CursorLeft {
    std::uint64_t moves_before = UINT64_MAX;
};

struct MouseWheel {
    enum class Unit : std::uint8_t { Line, Pixel };
    Unit unit = Unit::Line;
    glm::vec2 amount{0.0f};
};

// `keys_before` places a text among the key messages, as a focus change's does: the keys sent
// before it were typed before it (a slow update can hold "a", Backspace, "b"). The default puts
// it after the update's keys.
struct TextInput {
    std::string text;
    std::uint64_t keys_before = UINT64_MAX;
};

// An IME composition in progress: the pre-edit text and the cursor in it
// (bytes, on a character boundary); an empty text ends the composition.
struct TextComposition {
    std::string text;
    std::uint32_t cursor = 0;
    std::uint64_t keys_before = UINT64_MAX;
};

// `keys_before` and `buttons_before` place the change among the key and button messages: the
// sequence numbers those queues had reached when it was sent. The window hands over a quick
// switch away and back as key up, focus lost, focus gained, key down in one update, so a key
// held through it must stay held. The defaults put the change after the update's messages.
struct WindowFocused {
    bool focused = false;
    std::uint64_t keys_before = UINT64_MAX;
    std::uint64_t buttons_before = UINT64_MAX;
};

// The window's new size in physical pixels.
struct WindowResized {
    std::uint32_t width = 0, height = 0;
};

// Pressed state, for systems that ask rather than listen.
template <typename T>
struct ButtonInput {
    std::set<T> pressed;
    std::set<T> just_pressed;
    std::set<T> just_released;
    bool is_pressed(T v) const { return pressed.contains(v); }
    void press(T v) {
        if (pressed.insert(v).second) just_pressed.insert(v);
    }
    void release(T v) {
        if (pressed.erase(v)) just_released.insert(v);
    }
    void clear_just() {
        just_pressed.clear();
        just_released.clear();
    }
};

// A held key names the key's place, by what a US layout types there (SDLK_w is the key left of
// E on every layout), so a bound key is found where the bindings put it on any layout, also
// one with no Latin letters, and a layout switched while a key is held still releases it.
struct KeyCode {
    std::int32_t value = 0;
    friend auto operator<=>(KeyCode, KeyCode) = default;
};

// The held key of a key message: the place's US keycode, or the keycode itself when the window
// gave no place (scancode 0).
KeyCode key_at_place(const KeyboardInput& key);

struct CursorPosition {
    std::optional<glm::vec2> position;  // none while the pointer is outside the window
};

struct CursorGrab {
    enum class Mode : std::uint8_t { None, Confined, Locked };
    Mode mode = Mode::None;
    bool visible = true;
};

// Registers the messages and resources.
void add_input(engine::World& world);
// Folds this update's messages into the pressed sets and the cursor position.
void update_input_state(engine::World& world);
// Sends the messages an SDL event stands for.
void translate_sdl_event(engine::World& world, const SDL_Event& event);
// Applies CursorGrab to SDL's relative mouse mode, the window's pointer grab and cursor
// visibility.
void apply_cursor_grab(engine::World& world, SDL_Window* window);

}  // namespace ui_toolkit
