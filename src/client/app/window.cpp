/*
 * Settles what the client's window will be before it exists, then builds the app that opens it.
 * choose_window starts from a default WindowDesc and may write a placement over it, read from
 * option text or from saved JSON; both readers hold the sides to the same limits and share
 * parse_window_mode. Only a saved placement is marked for fitting, and fit_window_to_displays acts
 * on that mark once the displays are known. add_window_plugins changes the description for an
 * automated run before storing it as PrimaryWindow, where the window plugin reads it.
 */
#include "client/app/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/app/startup_record.hpp"
#include "client/shell/relaunch.hpp"
#include "client/ui/upkeep.hpp"
#include "client/app/window_plugin.hpp"
#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/cli.hpp"
#include "platform/cpu.hpp"
#include "platform/env.hpp"

namespace client::app {
namespace {

// Strips one sign and parses the rest as an unsigned magnitude. Empty text and a lone sign get
// different errors, so both are caught before parse_unsigned.
std::expected<std::int32_t, std::string_view> parse_i32(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string_view("cannot parse integer from empty string"));
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string_view("invalid digit found in string"));
    // The negative side reaches one further: 2147483648 is accepted after a minus and refused
    // without one.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    auto v = game::cli::parse_unsigned(text, limit);
    if (!v) {
        // Matched by wording, so this text must stay the same as parse_unsigned's. A magnitude too
        // large after a minus means a value too small, as with -3000000000.
        if (negative && v.error() == std::string_view("number too large to fit in target type")) {
            return std::unexpected(std::string_view("number too small to fit in target type"));
        }
        return std::unexpected(v.error());
    }
    // Negated in 64 bits, because the magnitude 2147483648 has no 32-bit signed form although its
    // negative does.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*v)) : static_cast<std::int32_t>(*v);
}

// Writes reason only when it returns nothing. The checks run from field count to numbers, mode and
// side limits, and the first to fail is the one reported.
std::optional<WindowPlacement> placement_or_reason(std::string_view text, std::string& reason) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    // Empty fields are kept, so the count is one more than the commas: empty text gives one field,
    // and a trailing comma after the mode gives a sixth and is refused.
    while (true) {
        const std::size_t comma = text.find(',', from);
        fields.push_back(base::trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (fields.size() != 5) {
        reason = "not 5 fields";
        return std::nullopt;
    }
    WindowPlacement p;
    const auto x = parse_i32(fields[0]);
    const auto y = parse_i32(fields[1]);
    const auto w = game::cli::parse_unsigned(fields[2], std::numeric_limits<std::uint32_t>::max());
    const auto h = game::cli::parse_unsigned(fields[3], std::numeric_limits<std::uint32_t>::max());
    // All four numbers are parsed by now; the first failure in x, y, w, h order supplies the
    // reason. The pointers refer to the results above, which outlive the loop.
    for (const std::string_view* r : {x ? nullptr : &x.error(), y ? nullptr : &y.error(), w ? nullptr : &w.error(),
                                      h ? nullptr : &h.error()}) {
        if (r != nullptr) {
            reason = std::string(*r);
            return std::nullopt;
        }
    }
    const auto mode = parse_window_mode(fields[4]);
    if (!mode) {
        reason = mode.error();
        return std::nullopt;
    }
    p = {*x, *y, static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h), *mode};
    if (p.width < WINDOW_SIDE_MIN || p.width > WINDOW_SIDE_MAX || p.height < WINDOW_SIDE_MIN || p.height > WINDOW_SIDE_MAX) {
        reason = fmt::format("sides outside {}..={}", WINDOW_SIDE_MIN, WINDOW_SIDE_MAX);
        return std::nullopt;
    }
    return p;
}


}  // namespace

std::expected<WindowMode, std::string> parse_window_mode(std::string_view word) {
    if (word == "windowed") return WindowMode::Windowed;
    if (word == "borderless") return WindowMode::Borderless;
    if (word == "fullscreen") return WindowMode::Fullscreen;
    return std::unexpected(fmt::format("window mode `{}`: expected windowed, borderless or fullscreen", word));
}

std::expected<WindowPlacement, std::string> parse_window_option(std::string_view text) {
    std::string reason;
    if (auto p = placement_or_reason(text, reason)) return *p;
    return std::unexpected(fmt::format("{}: {} (expected x,y,w,h,mode)", text, reason));
}

std::optional<WindowPlacement> read_saved_window(const base::json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    // Folds a missing key and a value of another type into null, so one test below covers both.
    auto integer = [&](std::string_view key) -> const base::json::Value* {
        const base::json::Value* v = value.find(key);
        return v != nullptr && v->is_integer() ? v : nullptr;
    };
    const auto* x = integer("x");
    const auto* y = integer("y");
    const auto* w = integer("w");
    const auto* h = integer("h");
    const auto* mode = value.find("mode");
    if (!x || !y || !w || !h || mode == nullptr || !mode->is_string()) return std::nullopt;
    const auto xi = x->as_i64(), yi = y->as_i64();
    const auto wu = w->as_u64(), hu = h->as_u64();
    constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min(), I32_MAX = std::numeric_limits<std::int32_t>::max();
    // The empty results are ruled out first, as the comparisons dereference them. The range test
    // is what makes the narrowing casts at the end keep their values.
    if (!xi || !yi || *xi < I32_MIN || *xi > I32_MAX || *yi < I32_MIN || *yi > I32_MAX) return std::nullopt;
    if (!wu || !hu || *wu < WINDOW_SIDE_MIN || *wu > WINDOW_SIDE_MAX || *hu < WINDOW_SIDE_MIN || *hu > WINDOW_SIDE_MAX) {
        return std::nullopt;
    }
    const auto m = parse_window_mode(*mode->as_string());
    if (!m) return std::nullopt;
    return WindowPlacement{static_cast<std::int32_t>(*xi), static_cast<std::int32_t>(*yi), static_cast<std::uint32_t>(*wu),
                           static_cast<std::uint32_t>(*hu), *m};
}

// Overwrites position, size, scale and mode and leaves the rest, fit_to_displays included, so a
// caller that wants fitting sets it separately.
void apply_placement(WindowDesc& window, const WindowPlacement& placement) {
    window.position = {WindowPosition::Kind::At, placement.x, placement.y};
    window.width = placement.width;
    window.height = placement.height;
    window.scale_factor = 1.0f;
    window.scale_factor_override.reset();
    window.mode = placement.mode;
}

void fit_window_to_displays(WindowDesc& window, std::span<const DisplayArea> displays) {
    if (window.fit_to_displays == DisplayFit::None || window.position.kind != WindowPosition::Kind::At) return;
    // Widened to 64 bits: a position near the 32-bit limit plus a width would overflow otherwise.
    const std::int64_t x = window.position.x, y = window.position.y;
    const auto overlap = [&](const DisplayArea& d) -> std::uint64_t {
        // The shared span along one axis: a window at 1800, 1280 wide, on a display from 0 to 1920
        // gives 1920 - 1800 = 120. A gap gives a negative number, and both spans must be positive,
        // or two negatives would multiply into a false area.
        const std::int64_t w = std::min(x + window.width, std::int64_t{d.x} + d.width) - std::max(x, std::int64_t{d.x});
        const std::int64_t h = std::min(y + window.height, std::int64_t{d.y} + d.height) - std::max(y, std::int64_t{d.y});
        return w > 0 && h > 0 ? static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) : 0;
    };
    const DisplayArea* on = nullptr;
    std::uint64_t most = 0;
    for (const DisplayArea& d : displays) {
        if (d.width == 0 || d.height == 0) continue;
        const std::uint64_t o = overlap(d);
        // The first display with an area is taken even at zero overlap, which makes it the
        // fallback. The strict comparison lets the earlier display win a tie.
        if (on == nullptr || o > most) {
            on = &d;
            most = o;
        }
    }
    if (on == nullptr) return;
    // Sizes come before positions, since the position is worked out from the final sides. On a
    // display 300 wide, a 1280 window becomes 320, not 300.
    if (window.fit_to_displays == DisplayFit::PlaceAndSize) {
        window.width = std::min(window.width, std::max(on->width, WINDOW_SIDE_MIN));
        window.height = std::min(window.height, std::max(on->height, WINDOW_SIDE_MIN));
    }
    // Within the display where the window fits it; at the display's corner where it cannot.
    const auto inside = [](std::int64_t at, std::int64_t from, std::uint32_t span, std::uint32_t side) {
        // The furthest start that still fits: from 0, span 1920 and side 1280 give 640, so a
        // window at 1800 moves to 640. When the side exceeds the span, last falls below from, a
        // range std::clamp must not be given.
        const std::int64_t last = from + static_cast<std::int64_t>(span) - static_cast<std::int64_t>(side);
        const std::int64_t v = last < from ? from : std::clamp(at, from, last);
        using limits = std::numeric_limits<std::int32_t>;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, limits::min(), limits::max()));
    };
    window.position.x = inside(x, on->x, on->width, window.width);
    window.position.y = inside(y, on->y, on->height, window.height);
}

// Position, visibility and full screen are not passed on here; the window plugin applies them to
// the created window. Both full-screen modes are asked for without a frame.
renderer::window::WindowOptions sdl_window_options(const WindowDesc& desc) {
    renderer::window::WindowOptions o;
    o.title = desc.title;
    o.width = desc.width;
    o.height = desc.height;
    o.borderless = !desc.decorations || desc.mode != WindowMode::Windowed;
    o.vsync = desc.present == PresentMode::Vsync;
    if (!o.borderless) {
        o.min_width = std::min(o.width, WINDOW_SIDE_MIN);
        o.min_height = std::min(o.height, WINDOW_SIDE_MIN);
    }
    return o;
}

// The mode stays Windowed, so it is the missing decorations that make the back end open it without
// a frame. fit_to_displays stays None, which keeps the size exact on a smaller display.
WindowDesc window_settings(std::string_view title, std::uint32_t width, std::uint32_t height) {
    WindowDesc w;
    w.title = std::string(title);
    w.present = PresentMode::AutoNoVsync;
    w.position = {WindowPosition::Kind::Centered, 0, 0};
    w.width = width;
    w.height = height;
    w.scale_factor_override = 1.0f;
    w.decorations = false;
    return w;
}

// The name carries its own trailing space, so leaving it out does not double the space before the
// @. Without a server the name and preset are ignored.
std::string window_title(const std::optional<std::string>& name, const std::optional<game::net::SocketAddr>& connect,
                         std::string_view preset) {
    if (!connect) return "terravell-zint";
    const std::string who = name ? fmt::format("{} ", *name) : std::string();
    return fmt::format("terravell-zint {}@ {} ({})", who, connect->to_string(), preset);
}

// A timed run returns early and ignores every placement. Otherwise the window option beats the
// saved section, which automated runs skip; a saved section that is refused leaves the default
// size and automatic position.
WindowDesc choose_window(const WindowChoice& choice) {
    if (choice.timed) {
        const auto [w, h] = choice.resolution.value_or(std::pair<std::uint32_t, std::uint32_t>{2560, 1440});
        return window_settings(choice.title, w, h);
    }
    WindowDesc window;
    window.title = choice.title;
    if (choice.window_option) {
        apply_placement(window, *choice.window_option);
    } else if (!choice.automated && choice.saved_window != nullptr) {
        if (auto saved = read_saved_window(*choice.saved_window)) {
            apply_placement(window, *saved);
            window.fit_to_displays = DisplayFit::PlaceAndSize;
        }
    }
    // Comes after the placement so that it replaces only the size and scale; position and mode
    // stay as placed.
    if (choice.resolution) {
        window.width = choice.resolution->first;
        window.height = choice.resolution->second;
        window.scale_factor = 1.0f;
        window.scale_factor_override.reset();
        // The size is this run's: a saved place is still moved onto the displays, not shrunk to them.
        if (window.fit_to_displays == DisplayFit::PlaceAndSize) window.fit_to_displays = DisplayFit::Place;
    }
    return window;
}

// Hidden leaves the position alone. An unset variable means off the desktop without a warning, and
// an unknown value is treated the same but with one.
std::optional<std::string> apply_automated_window(WindowDesc& window, const std::optional<std::string>& env_value) {
    window.focused = false;
    if (env_value && *env_value == "hidden") {
        window.visible = false;
        return std::nullopt;
    }
    std::optional<std::string> warning;
    if (env_value && *env_value != "offdesktop") {
        warning = fmt::format("warning: {}={} is not hidden or offdesktop; window off the desktop\n", AUTOMATED_WINDOW_ENV,
                              base::utf8_lossy(*env_value));
    }
    // A width of 1280 gives -1296, so the right edge ends 16 pixels left of zero. The width is
    // made signed first, since negating it unsigned would wrap, and the result is held to the
    // 32-bit range.
    const std::int64_t x = -static_cast<std::int64_t>(window.width) - 16;
    window.position = {WindowPosition::Kind::At,
                       x < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                                    : static_cast<std::int32_t>(x),
                       0};
    window.visible = true;
    window.skip_taskbar = true;
    window.level = WindowLevel::AlwaysOnBottom;
    // Linux has no power throttling of a process to opt out of.
    return warning;
}

engine::TaskPoolCounts task_pool_sizes(std::size_t processors) {
    const std::size_t n = processors < 1 ? 1 : processors;
    // A quarter of the processors, rounded to nearest with halves up: 5 gives 1 and 6 gives 2.
    // With 16, I/O and async get 4 each and compute 8; with 32 they get 4, 8 and 20.
    const std::size_t q = (n + 2) / 4;
    engine::TaskPoolCounts counts;
    counts.io = std::clamp<std::size_t>(q, 1, 4);
    counts.async_compute = std::clamp<std::size_t>(q, 1, 8);
    // Compared before subtracting, as the unsigned difference would wrap: one processor already
    // has two threads given out. Compute still gets one, making three in all.
    const std::size_t rest = n > counts.io + counts.async_compute ? n - counts.io - counts.async_compute : 0;
    counts.compute = rest < 1 ? 1 : rest;
    return counts;
}

std::unique_ptr<engine::App> add_window_plugins(WindowDesc window, bool automated) {
    if (automated) {
        if (auto warning = apply_automated_window(window, platform::get_env(AUTOMATED_WINDOW_ENV))) {
            std::fputs(warning->c_str(), stderr);
        }
    }
    auto app = std::make_unique<engine::App>();
    app->add_plugin(engine::MinimalPlugins{task_pool_sizes(platform::available_processors())});
    // The asset folder and the start-up timing join here once their subsystems exist.
    app->insert_resource(
        ui::UiWindowSize{window.height, window.scale_factor_override ? *window.scale_factor_override : window.scale_factor});
    shell::WindowRecord record;
    record.parked = automated;
    app->insert_resource(record);
    // The description is moved from here, so the interface size above has to be read first.
    // WindowRenderPlugin puts in a default PrimaryWindow when it finds none, so this one goes in
    // before it.
    app->insert_resource(PrimaryWindow{std::move(window)});
    app->add_plugin(WindowRenderPlugin{automated});
    // Nothing is logged when no start-up record was written.
    if (const auto record = startup_record()) {
        engine::log::info("update", "hook_ms={:.1f} auto_apply={}", record->elapsed_ms, record->updater_flag);
    }
    return app;
}

}  // namespace client::app
