/*
 * Reads the launch options out of the parsed arguments and checks how they go together, before
 * anything is built. read_launch_options works in numbered steps and returns at the first refusal,
 * so the order decides which message a user with several mistakes sees. Later steps rely on
 * earlier ones: the route, the automated flag and the single-player name are set before the
 * options that depend on them. The small parsers above it return a value or a reason, and the
 * option's name is added by the caller. resolve_player_name runs afterwards, with the automated
 * flag found here.
 */
#include "client/app/launch.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace client::app {
namespace {

using game::cli::ParsedArgs;
using Refusal = std::unexpected<std::string>;

// Tells only that the option is present; its value is not looked at.
bool given(const ParsedArgs& args, std::string_view name) { return args.values.contains(name); }

std::string value_error(std::string_view option, std::string_view value, std::string_view reason) {
    return fmt::format("--{} {}: {}", option, value, reason);
}

// Unsigned decimal that fits a byte, one leading "+" allowed.
std::optional<std::uint8_t> byte_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so a long text stops early and value cannot overflow: "256"
        // fails at its third digit, while "007" is 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<float> f32_number(std::string_view text) {
    // std::from_chars does not accept a leading "+", so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, or "12x" would pass as 12. "nan" and "inf" do parse, so the caller
    // has to check the range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<AutopilotRoute, std::string> parse_autopilot(std::string_view word) {
    for (std::size_t i = 0; i < AUTOPILOT_ROUTE_COUNT; ++i) {
        // The position in AUTOPILOT_ROUTES is the route's index, which the app later casts to a
        // script kind, so reordering the table changes which script runs.
        if (AUTOPILOT_ROUTES[i] == word) return AutopilotRoute{static_cast<std::uint8_t>(i)};
    }
    std::string all;
    for (std::size_t i = 0; i < AUTOPILOT_ROUTE_COUNT; ++i) {
        if (i > 0) all += ", ";
        all += AUTOPILOT_ROUTES[i];
    }
    return Refusal(fmt::format("unknown script {}: expected {}", word, all));
}

std::expected<UiOpenRequest, std::string> parse_ui_open(std::string_view word) {
    static constexpr std::string_view WORDS[] = {"pause", "palette", "settings", "support", "inspect"};
    for (std::size_t i = 0; i < std::size(WORDS); ++i) {
        // The word's position is cast straight to the enum, so WORDS must stay in the order of
        // UiOpenRequest's values.
        if (WORDS[i] == word) return static_cast<UiOpenRequest>(i);
    }
    return Refusal(fmt::format("`{}`: expected pause, palette, settings, support or inspect", word));
}

std::expected<LightwatchAt, std::string> parse_lightwatch_at(std::string_view text) {
    // The first number tells the form: 0 for night, 1 for noon, 2 for a sun angle. Only the last
    // uses the second number, so "sun:45" gives 2 and 45.
    if (text == "night") return LightwatchAt{0, 0.0f};
    if (text == "noon") return LightwatchAt{1, 0.0f};
    if (text.starts_with("sun:")) {
        const std::string_view deg = text.substr(4);
        float v = 0.0f;
        const auto [end, ec] = std::from_chars(deg.data(), deg.data() + deg.size(), v);
        if (ec == std::errc{} && end == deg.data() + deg.size() && std::isfinite(v) && v >= 0.0f && v <= 90.0f)
            return LightwatchAt{2, v};
    }
    return std::unexpected(std::string("expected night, noon or sun:<deg> (0-90)"));
}

std::expected<SkywatchAt, std::string> parse_skywatch_at(std::string_view text) {
    const auto fail = Refusal("expected HH:MM, hours (0 to 24) or sunset");
    if (text == "sunset") return Sunset{};
    // A text with a colon is settled in this branch and never tried as decimal hours. "6:30"
    // becomes 6 + 30/60 = 6.5.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const auto hours = byte_number(text.substr(0, colon));
        const auto minutes = byte_number(text.substr(colon + 1));
        if (!hours || !minutes || *minutes >= 60) return fail;
        const float value = static_cast<float>(*hours) + static_cast<float>(*minutes) / 60.0f;
        // byte_number lets hours up to 255 through, so the day's limit is set here. 24 itself is
        // outside: "23:59" passes and "24:00" does not.
        if (!(value >= 0.0f && value < 24.0f)) return fail;
        return value;
    }
    const auto value = f32_number(text);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!value || !(*value >= 0.0f && *value < 24.0f)) return fail;
    return *value;
}

std::expected<LaunchOptions, std::string> read_launch_options(const ParsedArgs& args) {
    LaunchOptions o;
    UiFlags& f = o.flags;
    // 1. The route.
    if (const auto word = game::cli::find_option(args, "autopilot")) {
        o.autopilot_word = *word;
        if (*word == "firewatch" || *word == "skywatch") {
            // Both words share route 6, so the index alone cannot tell them apart; autopilot_word
            // keeps the word, and step 11 tests it.
            o.route = AutopilotRoute{6};
        } else {
            auto route = parse_autopilot(*word);
            if (!route) return Refusal(value_error("autopilot", *word, route.error()));
            o.route = *route;
        }
    }
    // 2.
    if (const auto out = game::cli::find_option(args, "frametime-out")) o.frametime_out = *out;
    o.name = game::cli::find_option(args, "name");
    // Any one of the three makes the run automated, whatever its value. Player naming, the choice
    // of settings files, sound and the window depend on this flag.
    f.automated = given(args, "exit-after") || given(args, "autopilot") || given(args, "frametime-out");
    // 3.
    if (const auto word = game::cli::find_option(args, "ui-open")) {
        auto request = parse_ui_open(*word);
        if (!request) return Refusal(value_error("ui-open", *word, request.error()));
        // The route from step 1 is what counts here; a run automated by --exit-after alone is
        // refused.
        if (!o.route) return Refusal("--ui-open is a test hook: debug builds or --autopilot only");
        f.ui_open = *request;
    }
    // 4.
    f.singleplayer = game::cli::find_option(args, "singleplayer");
    f.open = game::cli::flag_value(args, "open");
    if (f.open && !f.singleplayer) return Refusal("--open goes with --singleplayer");
    // 5.
    if (const auto word = game::cli::find_option(args, "creatures")) {
        if (*word != "on" && *word != "off") return Refusal(fmt::format("--creatures {}: expected on or off", *word));
        if (!f.singleplayer) return Refusal("--creatures goes with --singleplayer");
        f.creatures = *word == "on";
    }
    // 6.
    f.update_auto = game::cli::flag_value(args, "update-auto");
    // The automated flag would not do: --autopilot without --exit-after is refused as well.
    if (f.update_auto && !given(args, "exit-after")) return Refusal("--update-auto is a test hook: it needs --exit-after");
    // 7.
    if (const auto report = game::cli::find_option(args, "update-report")) {
        std::filesystem::path path(*report);
        // An empty value stays an empty path. A relative one is fixed to the directory the program
        // was started in, and if that fails the path is kept as typed.
        if (!report->empty()) {
            std::error_code ec;
            auto absolute = std::filesystem::absolute(path, ec);
            if (!ec) path = absolute;
        }
        f.update_report = path;
    }
    // 8.
    if (const auto text = game::cli::find_option(args, "window")) {
        auto placement = parse_window_option(*text);
        if (!placement) return Refusal(fmt::format("--window {}", placement.error()));
        f.window = *placement;
    }
    // 9.
    if (const auto word = game::cli::find_option(args, "page")) {
        if (*word == "worlds") f.page = MenuPage::Worlds;
        else if (*word == "servers") f.page = MenuPage::Servers;
        else if (*word == "settings") f.page = MenuPage::Settings;
        else return Refusal(value_error("page", *word, fmt::format("page `{}`: expected worlds, servers or settings", *word)));
    }
    // 10.
    f.notice = game::cli::find_option(args, "notice");
    if (const auto v = game::cli::find_option(args, "data-dir")) f.data_dir = *v;
    if (const auto v = game::cli::find_option(args, "settings")) f.settings = *v;
    f.reduce_motion = game::cli::flag_value(args, "reduce-motion");
    // 11.
    if (o.autopilot_word == "skywatch") {
        if (const auto at = game::cli::find_option(args, "skywatch-at")) {
            auto parsed = parse_skywatch_at(*at);
            if (!parsed) return Refusal(value_error("skywatch-at", *at, parsed.error()));
            f.skywatch_at = *parsed;
        }
        const auto out = game::cli::find_option(args, "skywatch-out");
        // The output path is required, while --skywatch-at may be left out and then leaves its
        // field untouched.
        if (!out) return Refusal("--autopilot skywatch needs --skywatch-out PATH");
        f.skywatch_out = *out;
    } else if (given(args, "skywatch-at") || given(args, "skywatch-out")) {
        return Refusal("--skywatch-at and --skywatch-out go with --autopilot skywatch");
    }
    return o;
}

std::optional<std::string> resolve_player_name(const std::optional<std::string>& given_name, bool automated,
                                               std::uint32_t pid, const shell::SettingsFiles& files) {
    // Automated runs return before the settings files are read or written. The process id keeps
    // the default names of runs side by side on one machine apart: process 4321 plays as
    // "player-4321".
    if (automated) return given_name ? given_name : std::optional(fmt::format("player-{}", pid));
    if (!given_name) return shell::load_player_name(files);
    // A name that breaks the rule is used for this run only.
    if (shell::valid_player_name(*given_name)) shell::save_player_name(files, *given_name);
    return given_name;
}

}  // namespace client::app
