#pragma once
// The client's primary window before the app exists: its description, the
// placement from --window or the saved settings, the timed-run window, and the
// window of automated runs that keeps out of the user's way.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "game/net/address.hpp"
#include "renderer/window/sdl_window.hpp"

namespace client::app {

enum class WindowMode : std::uint8_t { Windowed = 0, Borderless = 1, Fullscreen = 2 };
enum class PresentMode : std::uint8_t { Vsync, AutoNoVsync };
enum class WindowLevel : std::uint8_t { Normal, AlwaysOnTop, AlwaysOnBottom };
// What of a window is fitted to the displays there are when it opens: nothing, its place, or its
// place and its size.
enum class DisplayFit : std::uint8_t { None, Place, PlaceAndSize };

struct WindowPosition {
    enum class Kind : std::uint8_t { Automatic, Centered, At };
    Kind kind = Kind::Automatic;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowDesc {
    std::string title = "terravell-zint";
    std::uint32_t width = 1280;  // physical pixels
    std::uint32_t height = 720;
    float scale_factor = 1.0f;
    std::optional<float> scale_factor_override;
    WindowPosition position;
    WindowMode mode = WindowMode::Windowed;
    PresentMode present = PresentMode::Vsync;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool skip_taskbar = false;
    WindowLevel level = WindowLevel::Normal;
    // A place saved by an earlier run, whose displays may since have gone or shrunk: it is fitted
    // to the displays there are when the window opens. A --window place is this run's, taken as
    // given, as is a size --resolution asked for: such a window is only moved.
    DisplayFit fit_to_displays = DisplayFit::None;
    friend bool operator==(const WindowDesc&, const WindowDesc&) = default;
};

struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    WindowMode mode = WindowMode::Windowed;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

inline constexpr std::uint32_t WINDOW_SIDE_MIN = 320;
inline constexpr std::uint32_t WINDOW_SIDE_MAX = 16384;

std::expected<WindowMode, std::string> parse_window_mode(std::string_view word);
// "x,y,w,h,mode"; the error is "{value}: {reason} (expected x,y,w,h,mode)".
std::expected<WindowPlacement, std::string> parse_window_option(std::string_view text);
// The saved `window` section; anything missing, mistyped or out of range drops it whole.
std::optional<WindowPlacement> read_saved_window(const base::json::Value& value);

void apply_placement(WindowDesc& window, const WindowPlacement& placement);

// Where a display shows the desktop, in screen pixels; the primary display comes first.
struct DisplayArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A window placed at a position, moved and (for PlaceAndSize) shrunk to lie wholly on the display
// it overlaps most (the primary when it overlaps none), so it opens where the player can see and
// reach it; no side is made smaller than WINDOW_SIDE_MIN for that, and one still larger than the
// display starts at its corner. Other windows, those whose fit_to_displays is None, and any
// without a display to go by, are left as they are.
void fit_window_to_displays(WindowDesc& window, std::span<const DisplayArea> displays);

// What the window back end is asked for. A window the user can drag about is held at
// WINDOW_SIDE_MIN a side, the smallest the interface is laid out for, or at the size it was
// asked for where --resolution asked for less; a timed run's or a full screen's is left alone.
renderer::window::WindowOptions sdl_window_options(const WindowDesc& desc);

// The timed-run window: borderless, centred, vsync off, exactly width x height.
WindowDesc window_settings(std::string_view title, std::uint32_t width, std::uint32_t height);

// "terravell-zint", or with a server "terravell-zint {name }@ {addr} ({preset})".
std::string window_title(const std::optional<std::string>& name, const std::optional<game::net::SocketAddr>& connect,
                         std::string_view preset);

struct WindowChoice {
    std::string title;
    bool timed = false;  // --frametime-out
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution;
    std::optional<WindowPlacement> window_option;
    bool automated = false;
    const base::json::Value* saved_window = nullptr;  // the settings' `window` section
};
WindowDesc choose_window(const WindowChoice& choice);

inline constexpr std::string_view AUTOMATED_WINDOW_ENV = "TZN_AUTOMATED_WINDOW";

// An automated run's window: not focused; hidden, or parked just left of the
// desktop at the bottom of the stack. Returns the warning for an unknown value.
std::optional<std::string> apply_automated_window(WindowDesc& window, const std::optional<std::string>& env_value);

// Fixed thread counts from the processor count, so timing runs do not follow percentages.
engine::TaskPoolCounts task_pool_sizes(std::size_t processors);

// Resource: the window the app's window plugin opens.
struct PrimaryWindow {
    WindowDesc desc;
};

// A new app with the default plugins sized for this machine and the window
// (opened on the first update); in an automated run the window is first made automated.
std::unique_ptr<engine::App> add_window_plugins(WindowDesc window, bool automated);

}  // namespace client::app
