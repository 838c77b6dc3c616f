/*
 * Checks the rules that turn command-line text, saved JSON and the environment into a window
 * description, and that description into SDL options. The tests are mostly tables of inputs and
 * expected results, each row fed to one function. Placements are parsed or read first, then
 * choose_window ranks them, and separate functions move automated windows aside or fit placed ones
 * to the displays. The last test builds whole apps without running them and depends on state the
 * process shares: the start-up record and an environment variable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json/reader.hpp"
#include "client/app/startup_record.hpp"
#include "client/app/window.hpp"
#include "engine/log.hpp"
#include "platform/env.hpp"

namespace client::app::app_window_test {
namespace {

using Kind = WindowPosition::Kind;

TEST(AppWindow, WindowOptionValuesAndReasons) {
    struct Case {
        const char* text;
        std::optional<WindowPlacement> placement;
        const char* reason;
    };
    // The accepted rows show that blanks and tabs around a field are dropped, a leading plus is
    // allowed, and both side limits, 320 and 16384, are themselves valid. Sides take no minus
    // sign, so -800 fails as an invalid digit and never reaches the range check. A trailing comma
    // makes a sixth, empty field. A lone "-" and an empty field give different reasons.
    const Case cases[] = {
        {"10,20,1280,720,borderless", WindowPlacement{10, 20, 1280, 720, WindowMode::Borderless}, nullptr},
        {" -5 , +7 ,\t320 , 16384 , fullscreen ", WindowPlacement{-5, 7, 320, 16384, WindowMode::Fullscreen}, nullptr},
        {"-2147483648,0,800,600,windowed", WindowPlacement{INT32_MIN, 0, 800, 600, WindowMode::Windowed}, nullptr},
        {"1,2,3", std::nullopt, "not 5 fields"},
        {"10,20,1280,720", std::nullopt, "not 5 fields"},
        {"10,20,1280,720,windowed,", std::nullopt, "not 5 fields"},
        {"10,20,319,720,windowed", std::nullopt, "sides outside 320..=16384"},
        {"10,20,1280,16385,windowed", std::nullopt, "sides outside 320..=16384"},
        {"-2147483649,0,800,600,windowed", std::nullopt, "number too small to fit in target type"},
        {"2147483648,0,800,600,windowed", std::nullopt, "number too large to fit in target type"},
        {"x,0,800,600,windowed", std::nullopt, "invalid digit found in string"},
        {"-,0,800,600,windowed", std::nullopt, "invalid digit found in string"},
        {",0,800,600,windowed", std::nullopt, "cannot parse integer from empty string"},
        {"0,0,-800,600,windowed", std::nullopt, "invalid digit found in string"},
        {"0,0,800,600,Windowed", std::nullopt, "window mode `Windowed`: expected windowed, borderless or fullscreen"},
    };
    for (const auto& c : cases) {
        const auto got = parse_window_option(c.text);
        if (c.placement) {
            // The streamed message is evaluated only when the check fails, so error() is not
            // called on a result that holds a value. ASSERT also leaves the test there, before the
            // dereference below.
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.placement) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            // The message quotes the option exactly as given, then the reason, then the expected
            // form: "1,2,3: not 5 fields (expected x,y,w,h,mode)".
            EXPECT_EQ(got.error(), std::string(c.text) + ": " + c.reason + " (expected x,y,w,h,mode)");
        }
    }
}

TEST(AppWindow, SavedWindowIsTakenWholeOrNotAtAll) {
    struct Case {
        const char* json;
        bool valid;
    };
    // One bad field rejects the whole placement; nothing is clamped or filled in.
    // 18446744073709551615 is 2^64 - 1, which would turn into a plausible -1 if it were narrowed
    // to a signed type, and 2147483648 is one past the largest int32. 1600.0 is refused although
    // its value is whole.
    const Case cases[] = {
        {R"({"x":-100,"y":50,"w":1600,"h":900,"mode":"windowed"})", true},
        {R"({"x":18446744073709551615,"y":50,"w":1600,"h":900,"mode":"windowed"})", false},
        {R"({"x":-100,"y":50,"w":200,"h":900,"mode":"windowed"})", false},
        {R"({"x":-100,"y":50,"w":1600.0,"h":900,"mode":"windowed"})", false},
        {R"({"x":-100,"y":50,"w":1600,"h":900,"mode":"maximised"})", false},
        {R"({"x":-100,"y":50,"w":1600,"h":900})", false},
        {R"({"x":-100,"y":2147483648,"w":1600,"h":900,"mode":"windowed"})", false},
        {R"([1,2,3,4,"windowed"])", false},
    };
    for (const auto& c : cases) {
        const auto value = base::json::parse(c.json);
        // Every row must be well-formed JSON, so that a rejection comes from read_saved_window and
        // not from the parser.
        ASSERT_TRUE(value) << c.json;
        const auto saved = read_saved_window(*value);
        EXPECT_EQ(saved.has_value(), c.valid) << c.json;
        if (c.valid) {
            EXPECT_EQ(*saved, (WindowPlacement{-100, 50, 1600, 900, WindowMode::Windowed}));
        }
    }
}

TEST(AppWindow, ChoiceOfTheWindow) {
    const auto saved = base::json::parse(R"({"x":5,"y":6,"w":1600,"h":900,"mode":"borderless"})");
    ASSERT_TRUE(saved);

    // A timed run has a fixed size, scale and place, so the saved 1600x900 borderless window has
    // no effect on it.
    const WindowDesc timed = choose_window({.title = "t", .timed = true, .saved_window = &*saved});
    EXPECT_EQ(timed.width, 2560u);
    EXPECT_EQ(timed.height, 1440u);
    EXPECT_EQ(timed.present, PresentMode::AutoNoVsync);
    EXPECT_EQ(timed.position.kind, Kind::Centered);
    EXPECT_FALSE(timed.decorations);
    EXPECT_EQ(timed.scale_factor_override, 1.0f);

    // --window with --resolution: the size from --resolution, the rest from --window.
    const WindowDesc both = choose_window({.title = "t",
                                           .resolution = std::pair{800u, 600u},
                                           .window_option = WindowPlacement{10, 20, 1280, 720, WindowMode::Borderless}});
    EXPECT_EQ(both.position, (WindowPosition{Kind::At, 10, 20}));
    EXPECT_EQ(both.width, 800u);
    EXPECT_EQ(both.height, 600u);
    EXPECT_EQ(both.mode, WindowMode::Borderless);

    EXPECT_EQ(both.fit_to_displays, DisplayFit::None);

    // Only a saved place is fitted to the displays there are when the window opens; a size
    // --resolution asked for is kept, the place alone fitted.
    const WindowDesc interactive = choose_window({.title = "t", .saved_window = &*saved});
    EXPECT_EQ(interactive.position, (WindowPosition{Kind::At, 5, 6}));
    EXPECT_EQ(interactive.width, 1600u);
    EXPECT_EQ(interactive.fit_to_displays, DisplayFit::PlaceAndSize);
    // The size asked for wins over the saved 1600x900, and the fit drops from PlaceAndSize to
    // Place so that a later fitting cannot shrink it.
    const WindowDesc sized = choose_window({.title = "t", .resolution = std::pair{2560u, 1440u}, .saved_window = &*saved});
    EXPECT_EQ(std::pair(sized.width, sized.height), std::pair(2560u, 1440u));
    EXPECT_EQ(sized.fit_to_displays, DisplayFit::Place);
    // Automated runs ignore the saved window.
    const WindowDesc automated = choose_window({.title = "t", .automated = true, .saved_window = &*saved});
    // Comparing the whole description shows that no field of the saved window leaks in: only the
    // title differs from the defaults.
    EXPECT_EQ(automated, WindowDesc{.title = "t"});

    // Without a server address the quality is left out too, so "high" does not appear.
    EXPECT_EQ(window_title(std::nullopt, std::nullopt, "high"), "terravell-zint");
    EXPECT_EQ(window_title("alice", game::net::SocketAddr::v4(127, 0, 0, 1, 24650), "medium"),
              "terravell-zint alice @ 127.0.0.1:24650 (medium)");
    // Fifteen zero bytes and a final 1 are the IPv6 loopback, printed in short form and in
    // brackets so that its colons stay apart from the port's.
    std::array<std::uint8_t, 16> v6{};
    v6[15] = 1;
    EXPECT_EQ(window_title(std::nullopt, game::net::SocketAddr::v6(v6, 5), "low"), "terravell-zint @ [::1]:5 (low)");
}

TEST(AppWindow, AutomatedWindowsKeepOutOfTheWay) {
    struct Case {
        std::optional<std::string> env;
        bool visible;
        std::optional<std::string> warning;
    };
    // An unset variable acts like "offdesktop". An unknown value does the same but also returns a
    // warning. The byte FF is not valid UTF-8, so the warning shows it as EF BF BD, the encoding
    // of the replacement character U+FFFD.
    const Case cases[] = {
        {std::nullopt, true, std::nullopt},
        {"offdesktop", true, std::nullopt},
        {"hidden", false, std::nullopt},
        {"foo", true, "warning: TZN_AUTOMATED_WINDOW=foo is not hidden or offdesktop; window off the desktop\n"},
        {"b\xFFr", true, "warning: TZN_AUTOMATED_WINDOW=b\xEF\xBF\xBDr is not hidden or offdesktop; window off the desktop\n"},
    };
    for (const auto& c : cases) {
        WindowDesc w;
        // The width has to be set before the call, since the off-desktop position is worked out
        // from it.
        w.width = 1920;
        w.position = {Kind::Centered, 0, 0};
        const auto warning = apply_automated_window(w, c.env);
        EXPECT_EQ(warning, c.warning);
        EXPECT_FALSE(w.focused);
        EXPECT_EQ(w.visible, c.visible);
        if (c.visible) {
            // The window sits its own width plus 16 to the left of the origin: -(1920 + 16) =
            // -1936.
            EXPECT_EQ(w.position, (WindowPosition{Kind::At, -1936, 0}));
            EXPECT_TRUE(w.skip_taskbar);
            EXPECT_EQ(w.level, WindowLevel::AlwaysOnBottom);
        } else {
            // A hidden window needs no moving, so its position stays as it was.
            EXPECT_EQ(w.position, (WindowPosition{Kind::Centered, 0, 0}));
        }
    }
    WindowDesc huge;
    // Minus the width and the margin would be far below the int32 range, so x must stop at
    // INT32_MIN instead of wrapping round to a visible place.
    huge.width = UINT32_MAX;
    apply_automated_window(huge, std::nullopt);
    EXPECT_EQ(huge.position.x, INT32_MIN);
}

// A saved place from displays since gone or shrunk: the window ends up wholly on one display.
TEST(AppWindow, APlacedWindowIsFittedToTheDisplayItOverlapsMost) {
    const DisplayArea primary{0, 0, 1024, 768};
    // Covers x from -1280 to 0 and y from -200 to 824, so it meets the primary display at x = 0.
    const DisplayArea left{-1280, -200, 1280, 1024};
    struct Case {
        const char* what;
        WindowPosition at;
        std::uint32_t width, height;
        std::vector<DisplayArea> displays;
        WindowPosition fitted;
        std::uint32_t fitted_width, fitted_height;
        DisplayFit fit = DisplayFit::PlaceAndSize;
    };
    // The window is moved just far enough to lie inside the chosen display: 800x600 at 3000,1500
    // goes to 1024 - 800 = 224 and 768 - 600 = 168. In the row across two displays, 900 of the
    // 1200 columns are on the left one, so the right edge is pulled back to 0 and x becomes -1200.
    // With no overlap at all the primary is used. Shrinking stops at 320 a side, yet a window
    // asked for smaller keeps its size. One too large to fit starts at the display's corner.
    const Case cases[] = {
        {"on the display", {Kind::At, 100, 50}, 800, 600, {primary}, {Kind::At, 100, 50}, 800, 600},
        {"off every display", {Kind::At, 3000, 1500}, 800, 600, {primary}, {Kind::At, 224, 168}, 800, 600},
        {"larger than the display", {Kind::At, 0, 0}, 16384, 16384, {primary}, {Kind::At, 0, 0}, 1024, 768},
        {"hanging off an edge", {Kind::At, -300, 700}, 800, 600, {primary}, {Kind::At, 0, 168}, 800, 600},
        {"on a display left of the primary", {Kind::At, -1200, -100}, 1000, 700, {primary, left},
         {Kind::At, -1200, -100}, 1000, 700},
        {"across two, mostly on the left", {Kind::At, -900, 0}, 1200, 700, {primary, left}, {Kind::At, -1200, 0}, 1200, 700},
        {"off both, to the primary", {Kind::At, -9000, 5000}, 640, 400, {primary, left}, {Kind::At, 0, 368}, 640, 400},
        {"a display under the smallest side", {Kind::At, 50, 50}, 1280, 720, {{0, 0, 200, 150}}, {Kind::At, 0, 0}, 320, 320},
        {"smaller than the smallest side as asked", {Kind::At, 5000, 0}, 200, 150, {primary}, {Kind::At, 824, 0}, 200, 150},
        {"no display known", {Kind::At, 3000, 1500}, 800, 600, {}, {Kind::At, 3000, 1500}, 800, 600},
        {"centred, not placed", {Kind::Centered, 0, 0}, 16384, 16384, {primary}, {Kind::Centered, 0, 0}, 16384, 16384},
        {"a size asked for, larger than the display", {Kind::At, 3000, 100}, 2560, 1440, {primary, left}, {Kind::At, 0, 0}, 2560,
         1440, DisplayFit::Place},
        {"nothing to fit", {Kind::At, 3000, 1500}, 16384, 16384, {primary}, {Kind::At, 3000, 1500}, 16384, 16384, DisplayFit::None},
    };
    for (const auto& c : cases) {
        WindowDesc w;
        w.position = c.at;
        w.width = c.width;
        w.height = c.height;
        w.fit_to_displays = c.fit;
        fit_window_to_displays(w, c.displays);
        EXPECT_EQ(w.position, c.fitted) << c.what;
        EXPECT_EQ(std::pair(w.width, w.height), std::pair(c.fitted_width, c.fitted_height)) << c.what;
    }
}

// Only a window the user can drag about is held at the smallest side the interface is laid out
// for, and never above the size it was asked for.
TEST(AppWindow, OnlyAFramedWindowIsHeldAtTheSmallestSide) {
    struct Case {
        WindowMode mode;
        bool decorations;
        std::uint32_t width, height;
        std::pair<std::uint32_t, std::uint32_t> min;
    };
    // The minimum is taken for each side separately as the lesser of WINDOW_SIDE_MIN and the size
    // asked for, so 320x180 gives 320 and 180. Without a frame, or in another mode, it is 0 by 0.
    const Case cases[] = {
        {WindowMode::Windowed, true, 1280, 720, {WINDOW_SIDE_MIN, WINDOW_SIDE_MIN}},
        {WindowMode::Windowed, true, 320, 180, {320, 180}},
        {WindowMode::Windowed, false, 1280, 720, {0, 0}},
        {WindowMode::Borderless, true, 1280, 720, {0, 0}},
        {WindowMode::Fullscreen, true, 1280, 720, {0, 0}},
    };
    for (const auto& c : cases) {
        WindowDesc w;
        w.mode = c.mode;
        w.decorations = c.decorations;
        w.width = c.width;
        w.height = c.height;
        const auto o = sdl_window_options(w);
        EXPECT_EQ(std::pair(o.min_width, o.min_height), c.min) << int(c.mode) << " " << c.decorations << " " << c.height;
    }
    // A framed window of this size would report 200 by 200, so the zeros show that window_settings
    // does not describe a framed one.
    const auto timed = sdl_window_options(window_settings("timed", 200, 200));
    EXPECT_EQ(std::pair(timed.min_width, timed.min_height), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(AppWindow, TaskPoolSizesFollowTheProcessorCount) {
    struct Case {
        std::size_t n, io, async_compute, compute;
    };
    // The io and async_compute pools each get a quarter of the processors, at least 1 and at most
    // 4 and 8. The compute pool gets the rest, again at least 1: 32 gives 4, 8 and 32 - 12 = 20.
    // For 2 nothing is left over, so the three pools add up to more than the count.
    const Case cases[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}, {4, 1, 1, 2},
                          {8, 2, 2, 4}, {16, 4, 4, 8}, {32, 4, 8, 20}, {64, 4, 8, 52}};
    for (const auto& c : cases) {
        const auto counts = task_pool_sizes(c.n);
        EXPECT_EQ(counts.io, c.io) << c.n;
        EXPECT_EQ(counts.async_compute, c.async_compute) << c.n;
        EXPECT_EQ(counts.compute, c.compute) << c.n;
    }
}

TEST(AppWindow, PluginSetUpReadsTheVariableOnlyWhenAutomatedAndLogsTheStartUp) {
    // The record can be written once per process, so this needs to be the first write in the test
    // program. The second write is refused and leaves the first values in place.
    ASSERT_TRUE(write_startup_record({12.34f, 1}));
    EXPECT_FALSE(write_startup_record({99.0f, 0}));
    EXPECT_EQ(startup_record(), (StartupRecord{12.34f, 1}));

    // Set before both apps are built, so the interactive one staying visible proves that it
    // ignores the variable. It is unset straight afterwards to keep it from later tests.
    ASSERT_TRUE(platform::set_env(AUTOMATED_WINDOW_ENV, "hidden"));
    // Has to exist before the apps are built, as the start-up line is logged while the plugins are
    // added.
    engine::log::Capture capture;
    const auto interactive = add_window_plugins(WindowDesc{}, false);
    const auto automated = add_window_plugins(WindowDesc{}, true);
    ASSERT_TRUE(platform::unset_env(AUTOMATED_WINDOW_ENV));

    const WindowDesc& shown = interactive->world().resource<PrimaryWindow>().desc;
    EXPECT_TRUE(shown.visible);
    EXPECT_TRUE(shown.focused);
    const WindowDesc& hidden = automated->world().resource<PrimaryWindow>().desc;
    EXPECT_FALSE(hidden.visible);
    EXPECT_FALSE(hidden.focused);
    EXPECT_TRUE(interactive->world().has_resource<engine::TaskPools>());
    EXPECT_TRUE(interactive->is_added("client::WindowRenderPlugin"));
    const auto texts = capture.texts();
    // One line for each of the two apps, with 12.34 rounded to one decimal.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "update: hook_ms=12.3 auto_apply=1"), 2) << ::testing::PrintToString(texts);
}

}  // namespace
}  // namespace client::app::app_window_test
