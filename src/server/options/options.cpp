/*
 * Turns parsed command-line arguments into a checked ServerConfig, or into SurveyOptions for the
 * weather survey. Both readers start from default values, lay the given options over them and stop
 * at the first bad one with a message for the user, so a half-filled result is never handed back.
 * read_server_options sends its config through the listing, creature and weather helpers, and some
 * checks look at settings made earlier, so the order of the steps counts. The option table
 * supplies names and help text, while the ranges are enforced in the readers.
 */
#include "server/options/options.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "game/number_text.hpp"

namespace server::options {

namespace {

using game::cli::OptionSpec;
using game::cli::ParsedArgs;

constexpr std::string_view GAP = "                    ";  // 20 spaces, as the help lines print them

// This text and the three after it are put together at start-up. Such objects in one source file
// are built from top to bottom, so they have to stand above OPTIONS, which takes them in, and
// OPTIONS above SPEC.
const std::string FIRE_SPREAD_HELP =
    std::string("Fire spread rule; overrides level.json rules.fire_spread and writes it back") + std::string(GAP) +
    "[default: the stored rule, on in a new world]";
const std::string SERVER_NAME_HELP = std::string("Name in the server list and Tab, 1..=32 bytes, no control chars") +
                                     std::string(GAP) + "[default: terravell-zint server]";
const std::string MOTD_HELP = std::string("Message of the day in the server list, at most 64 bytes, no control chars") +
                              std::string(GAP) + "[default: none]";
const std::string STATUS_HELP = std::string("UDP status port on the game IP (server list queries); off = none") +
                                std::string(GAP) + "[default: the game port + 1]";

// The 31 must match the entries: one entry more does not compile, and one fewer leaves an empty
// spec at the end. A std::nullopt in place of the value name marks an option given without a
// value, such as --stop-on-eof. Ranges and defaults in these texts are plain words, so changing a
// check or a default elsewhere means changing them here too.
const std::array<OptionSpec, 31> OPTIONS = {{
    {"bind", "UDP address to listen on; port 0 picks a free port [default: 127.0.0.1:24650]", "ADDR"},
    {"seed", "World seed [default: 42]", "N"},
    {"worldgen",
     "Terrain of a new world: terrain-v2, terrain-v1 or flat [default: terrain-v2]; an existing world keeps its "
     "stored worldgen",
     "ID"},
    {"world", "World directory [default: target/worlds/dev; an installed server needs it]", "DIR", true},
    {"max-view-radius", "Largest view radius granted to clients, 2..=12 [default: 12]", "CHUNKS"},
    {"max-clients", "Connected clients at most, 1..=64 [default: 64]", "N"},
    {"exit-after", "Exit with status 0 after SECS seconds of wall time", "SECS"},
    {"stop-on-eof",
     "Shut down when stdin closes (otherwise only on the line `stop`); the lines `pause` / `resume` pause the world "
     "simulation while at most one player is on",
     std::nullopt},
    {"metrics-out", "Write server metrics JSON here at shutdown", "PATH", true},
    {"physics-threads", "Bullet threads, 1..=64 [default: 8]", "N"},
    {"day-length",
     "Seconds per in-game day, 60..=86400; overrides level.json clock and writes it back [default: the stored one, "
     "3600 in a new world]",
     "S"},
    {"cloud-time",
     "Dev: cloud time at startup, 0 <= S < 2^31 ticks (the weather's clock; tests and the gate) [default: the time "
     "saved with the world]",
     "S"},
    {"time-of-day",
     "Day fraction at startup, 0 <= F < 1 (0 = midnight, 0.5 = noon); overrides level.json clock and writes it back "
     "[default: the stored one, 0.375 in a new world]",
     "F"},
    {"sim-distance", "Simulation distance in chunk columns, 2..=32; 0 = unlimited [default: 8]", "N"},
    {"fire-spread", FIRE_SPREAD_HELP, "on|off"},
    {"creatures",
     "Creature rule; on/off overrides level.json rules.creatures and writes it back; stress = on, every eligible "
     "cell filled, never written [default: the stored rule, off in a new world]",
     "on|off|stress"},
    {"creature-blind", "Creature senses off (the noticing probe)", std::nullopt},
    {"weather", "Weather simulation; off = no weather systems and no weather bytes [default: on]", "on|off"},
    {"weather-probe",
     "Dev: a weather probe that fails its gate row: dry, anywhere, flat-cells, no-douse, no-wind-server, low-tops, "
     "no-melt or fog-stuck [default: none]",
     "NAME"},
    {"weather-survey",
     "Dev: run the weather survey around the spawn of --worldgen and --seed headless, write its JSON and exit; exit "
     "1 when a role found no hit",
     std::nullopt},
    {"out", "The survey JSON's file with --weather-survey [default: stdout]", "PATH"},
    {"area-km", "The survey area's edge with --weather-survey, a multiple of 16 up to 256 [default: 64]", "KM"},
    {"hours", "World hours the survey runs with --weather-survey, at least 1 [default: 200]", "H"},
    {"weather-warp",
     "Dev: a survey JSON; with --weather-role a new world (--world missing or empty) starts at the role's hit: seed, "
     "weather, clock and spawn, held until a player is on (--weather off: seed, clock and spawn only)",
     "PATH"},
    {"weather-role", "The --weather-warp role: rain, shower, firerain, glide, storm or under", "ROLE"},
    {"admin-policy",
     "Who is admin at join: all (every player, D31) or token (only with --admin-token-file <world>/admin.token, D17) "
     "[default: all]",
     "all|token"},
    {"server-name", SERVER_NAME_HELP, "NAME"},
    {"motd", MOTD_HELP, "TEXT"},
    {"status", STATUS_HELP, "PORT|off"},
    {"devtools",
     "Serve the dev methods on 127.0.0.1:<random> for `devtool` (target/devtool/<name>/endpoint.json); never during "
     "a measurement",
     std::nullopt},
    {"devtools-name", "Endpoint name with --devtools [default: server]", "NAME"},
}};

const game::cli::CommandLineSpec SPEC{"server [OPTIONS]", OPTIONS};

using game::cli::number_text;

// Unwraps an accessor: the value (or the default when absent), or returns its message.
#define TZN_READ(var, expr)                                  \
    auto var##_read = (expr);                                \
    if (!var##_read) return std::unexpected(var##_read.error()); \
    auto var = *var##_read

// Works on the config after --bind was read, as the status port is compared with the game port.
// The name and the message are checked even when they were not given, so the defaults have to pass
// as well.
std::expected<void, std::string> read_listing_options(const ParsedArgs& args, ServerConfig& config) {
    if (auto name = game::cli::find_option(args, "server-name")) config.server_name = *name;
    if (!listing_text_ok(config.server_name, 1, SERVER_NAME_MAX))
        return std::unexpected(fmt::format("--server-name {} not 1..={} bytes without control chars",
                                           input::quote_text(config.server_name), SERVER_NAME_MAX));
    if (auto motd = game::cli::find_option(args, "motd")) config.motd = *motd;
    if (!listing_text_ok(config.motd, 0, MOTD_MAX))
        return std::unexpected(
            fmt::format("--motd {} not at most {} bytes without control chars", input::quote_text(config.motd), MOTD_MAX));
    if (auto status = game::cli::find_option(args, "status")) {
        if (*status == "off") {
            config.status = StatusPort{StatusPort::Kind::Off, 0};
        } else {
            auto port = game::cli::parse_unsigned(*status, 65535);
            // With the game on 24650, a status port of 24650 is refused and 24651 is taken. Two
            // zeros are let through, as 0 is no fixed port that could collide.
            if (!port || (*port != 0 && *port == config.bind.port))
                return std::unexpected(
                    fmt::format("--status {} not off or a port other than the game port", *status));
            config.status = StatusPort{StatusPort::Kind::Port, static_cast<std::uint16_t>(*port)};
        }
    }
    return {};
}

// Without --creatures the config keeps its value; --creature-blind is a flag and is written either
// way.
std::expected<void, std::string> read_creature_options(const ParsedArgs& args, ServerConfig& config) {
    if (auto text = game::cli::find_option(args, "creatures")) {
        auto mode = input::parse_creature_mode(*text);
        if (!mode) return std::unexpected(mode.error());
        config.creatures = *mode;
    }
    config.creature_blind = game::cli::flag_value(args, "creature-blind");
    return {};
}

std::expected<void, std::string> read_weather_options(const ParsedArgs& args, ServerConfig& config) {
    // TZN_READ declares `weather` in this scope and returns from this function when the accessor
    // fails. What it declares is still an optional, empty when the option was not given, hence the
    // second test. It expands to three statements, so it cannot be the body of an `if` without
    // braces.
    TZN_READ(weather, game::cli::option_on_off(args, "weather"));
    if (weather) config.weather = *weather;
    if (auto name = game::cli::find_option(args, "weather-probe")) {
        auto probe = input::parse_weather_probe(*name);
        if (!probe) return std::unexpected(probe.error());
        // Tested after --weather was applied, so `--weather off --weather-probe dry` is refused in
        // whichever order the two are written.
        if (!config.weather) return std::unexpected("--weather-probe needs --weather on");
        config.weather_probe = *probe;
    }
    return {};
}

// A folder that can be listed and holds anything is not new.
bool folder_has_entries(const std::filesystem::path& folder) {
    std::error_code ec;
    // With `ec`, a folder that is missing or cannot be read sets the error instead of throwing,
    // and the answer is then false.
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

const game::cli::CommandLineSpec& server_command_line() { return SPEC; }

ServerConfig default_server_config() { return ServerConfig{}; }

std::string_view default_devtools_name() { return "server"; }

// An explicit --world wins, also for an installed server. Otherwise the marker file beside the
// program decides: for a program /srv/game/server it is looked for in /srv/game. A program path
// that is unknown, or a bare name without a folder, counts as not installed and gets the default
// folder.
std::expected<std::filesystem::path, std::string> resolve_world_dir(
    const std::optional<std::string>& world, const std::optional<std::filesystem::path>& program) {
    bool installed = false;
    if (program && program->has_parent_path()) {
        std::error_code ec;
        installed = std::filesystem::is_regular_file(program->parent_path() / INSTALL_MARKER, ec) && !ec;
    }
    if (world) return std::filesystem::path(*world);
    if (installed)
        return std::unexpected(
            "an installed server needs --world DIR (the default target/worlds/dev would sit in the install folder, "
            "which the next update replaces)");
    return std::filesystem::path(std::string(DEFAULT_WORLD_DIR));
}

// Lengths are in bytes, not characters: `é` takes two. Refused are the control codes below 0x20,
// 0x7F and the range 0x80 to 0x9F, while other bytes pass as they are. An empty text is fine if
// min_bytes is 0, as for the message of the day.
bool listing_text_ok(std::string_view text, std::size_t min_bytes, std::size_t max_bytes) {
    if (text.size() < min_bytes || text.size() > max_bytes) return false;
    // Code points 0x80..=0x9F are the two-byte sequences C2 80..C2 9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // U+0085 arrives as C2 85 and is refused; © is C2 A9 and passes. In UTF-8 a byte C2 only
        // ever starts a sequence, so no other character is hit. The length test keeps the look
        // ahead inside the text.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// `program` is used just to choose the world folder. The first failing step decides the message
// the user sees: an unreadable --day-length is reported before a --max-view-radius out of range,
// because the accessors from --max-view-radius to --day-length run before the range checks on
// their values.
std::expected<ServerStart, std::string> read_server_options(const ParsedArgs& args,
                                                            const std::optional<std::filesystem::path>& program) {
    using namespace game::cli;
    ServerStart start{default_server_config(), std::nullopt};
    ServerConfig& c = start.config;

    const bool devtools = flag_value(args, "devtools");
    if (find_option(args, "devtools-name") && !devtools) return std::unexpected("--devtools-name needs --devtools");

    TZN_READ(sim_distance, option_u8(args, "sim-distance"));
    if (sim_distance) {
        if (*sim_distance == 1 || *sim_distance > 32)
            return std::unexpected(fmt::format("--sim-distance {} not 0 or in 2..=32", *sim_distance));
        // 0 becomes an empty optional, the form for unlimited; 8 is stored as 8, and 1 was refused
        // above.
        c.sim_distance = *sim_distance == 0 ? std::nullopt : std::optional<std::uint8_t>(*sim_distance);
    }

    TZN_READ(fire_spread, option_on_off(args, "fire-spread"));
    if (fire_spread) c.fire_spread = *fire_spread;

    static constexpr Choice<bool> TOKEN_ONLY[] = {{"all", false}, {"token", true}};
    TZN_READ(token_only, option_choice(args, "admin-policy", TOKEN_ONLY));
    if (token_only) c.admin_token_only = *token_only;

    if (auto bind = find_option(args, "bind")) {
        auto addr = game::net::parse_socket_addr(*bind);
        if (!addr) return std::unexpected(fmt::format("--bind {}: {}", *bind, addr.error().message));
        c.bind = *addr;
    }
    TZN_READ(worldgen, option_worldgen(args));
    if (worldgen) c.worldgen = *worldgen;
    TZN_READ(seed, seed_option(args));
    if (seed) c.seed = *seed;

    TZN_READ(world, option_string(args, "world"));
    // Runs even without --world, so c.world is set from here on; the warp check below dereferences
    // it.
    auto folder = resolve_world_dir(world, program);
    if (!folder) return std::unexpected(folder.error());
    c.world = *folder;

    TZN_READ(view, option_u8(args, "max-view-radius"));
    TZN_READ(clients, option_u64(args, "max-clients"));
    TZN_READ(exit_after, option_seconds(args, "exit-after"));
    c.exit_after = exit_after;
    c.stop_on_eof = flag_value(args, "stop-on-eof");
    TZN_READ(metrics, option_string(args, "metrics-out"));
    if (metrics) c.metrics_out = std::filesystem::path(*metrics);
    // Stays unset without the flag, whatever the default name is.
    if (devtools) c.devtools = find_option(args, "devtools-name").value_or(std::string(default_devtools_name()));
    TZN_READ(physics, option_u64(args, "physics-threads"));
    TZN_READ(day_length, option_f32(args, "day-length"));

    TZN_READ(cloud_time, option_f64(args, "cloud-time"));
    if (cloud_time) {
        const double* v = &*cloud_time;
        // Written as a negated range so that NaN, for which both >= and < are false, is refused
        // too. The same form guards the day length and the time of day.
        if (!(*v >= 0.0 && *v < CLOUD_TIME_LIMIT_S))
            return std::unexpected(
                fmt::format("--cloud-time {} not in 0.0..{}", number_text(*v), number_text(CLOUD_TIME_LIMIT_S)));
        c.cloud_time = *v;
    }
    TZN_READ(time_of_day, option_f32(args, "time-of-day"));

    if (day_length) {
        if (!(*day_length >= 60.0f && *day_length <= 86400.0f))
            return std::unexpected(fmt::format("--day-length {} not in 60..=86400", number_text(*day_length)));
        c.day_length = day_length;
    }
    if (time_of_day) {
        if (!(*time_of_day >= 0.0f && *time_of_day < 1.0f))
            return std::unexpected(fmt::format("--time-of-day {} not in 0..1", number_text(*time_of_day)));
        c.time_of_day = time_of_day;
    }
    if (physics) {
        if (*physics < 1 || *physics > 64)
            return std::unexpected(fmt::format("--physics-threads {} not in 1..=64", *physics));
        c.physics_threads = *physics;
    }
    if (view) {
        if (*view < 2 || *view > 12) return std::unexpected(fmt::format("--max-view-radius {} not in 2..=12", *view));
        c.max_view_radius = *view;
    }
    if (clients) {
        if (*clients < 1 || *clients > 64)
            return std::unexpected(fmt::format("--max-clients {} not in 1..=64", *clients));
        c.max_clients = *clients;
    }

    if (auto ok = read_listing_options(args, c); !ok) return std::unexpected(ok.error());
    if (auto ok = read_creature_options(args, c); !ok) return std::unexpected(ok.error());
    if (auto ok = read_weather_options(args, c); !ok) return std::unexpected(ok.error());

    // These three are read by read_survey_options; here they would have no effect, so they are
    // refused by name.
    for (std::string_view survey_only : {"out", "area-km", "hours"}) {
        if (find_option(args, survey_only)) return std::unexpected(fmt::format("--{} needs --weather-survey", survey_only));
    }

    const auto warp_path = find_option(args, "weather-warp");
    const auto warp_role = find_option(args, "weather-role");
    if (warp_path.has_value() != warp_role.has_value())
        return std::unexpected("--weather-warp and --weather-role go together");
    if (warp_path) {
        // The warp brings its own start, so a value typed by hand would be in conflict. Seed and
        // cloud time are written over the config below, and the whole warp goes along in
        // start.warp.
        for (std::string_view set_by_warp : {"seed", "cloud-time", "time-of-day", "day-length"}) {
            if (find_option(args, set_by_warp)) return std::unexpected(fmt::format("--weather-warp sets --{}", set_by_warp));
        }
        // A folder that does not exist yet or is empty passes; the warp file is loaded only after
        // that.
        if (folder_has_entries(*c.world))
            return std::unexpected(fmt::format("--weather-warp needs a new world: {} exists", c.world->string()));
        auto warp = input::load_weather_warp(*warp_path, *warp_role);
        if (!warp) return std::unexpected(warp.error());
        c.seed = warp->seed;
        c.cloud_time = static_cast<double>(warp->start_s);
        start.warp = *warp;
    }
    return start;
}

// Looks at five options and the two it refuses; any other option given along with the survey is
// passed over here.
std::expected<SurveyOptions, std::string> read_survey_options(const ParsedArgs& args) {
    using namespace game::cli;
    if (find_option(args, "weather-warp") || find_option(args, "weather-role"))
        return std::unexpected("--weather-survey takes no --weather-warp or --weather-role");
    SurveyOptions s;
    TZN_READ(worldgen, option_worldgen(args));
    if (worldgen) s.worldgen = *worldgen;
    TZN_READ(seed, seed_option(args));
    if (seed) s.seed = *seed;
    // The most hours that pass the check below are 35791394: times 120 that is 4294967280, just
    // inside 32 bits. The product is formed in 64 bits because in 32 it would wrap and could slip
    // through.
    TZN_READ(hours, option_u32(args, "hours"));
    if (hours) s.hours = *hours;
    TZN_READ(area, option_u32(args, "area-km"));
    if (area) s.area_km = *area;
    TZN_READ(out, option_string(args, "out"));
    if (out) s.out = std::filesystem::path(*out);

    // Refused rather than cut to 32 bits, where 4294967296 would turn into seed 0.
    if (s.seed > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("--seed {}: the weather's seed is 32-bit", s.seed));
    // 120 weather steps an hour must fit the survey's 32-bit step count.
    if (s.hours == 0 || std::uint64_t{s.hours} * 120 > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("--hours {}: at least 1", s.hours));
    // 64 passes and 40 fails, as 40 % 16 is 8. The lower bound is needed beside the remainder,
    // which is 0 for an area of 0 as well.
    if (s.area_km < 16 || s.area_km > 256 || s.area_km % 16 != 0)
        return std::unexpected(fmt::format("--area-km {}: a multiple of 16 up to {}", s.area_km, 256));
    return s;
}

#undef TZN_READ

}  // namespace server::options
