#pragma once
// The server's command line: its option table, the configuration record and
// the checks that turn parsed arguments into one, in their fixed order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/cli.hpp"
#include "game/net/address.hpp"
#include "server/input/input.hpp"
#include "server/input/weather_warp.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::options {

inline constexpr std::string_view DEFAULT_WORLD_DIR = "target/worlds/dev";
inline constexpr std::string_view INSTALL_MARKER = "sq.version";
inline constexpr std::string_view DEFAULT_SERVER_NAME = "terravell-zint server";
// Relative to the working directory, as outside tools look for it.
inline constexpr std::string_view DEVTOOL_ROOT = "target/devtool";
inline constexpr std::size_t SERVER_NAME_MAX = 32;
inline constexpr std::size_t MOTD_MAX = 64;
// (2^31 - 1) / 32: the cloud time whose tick still fits the weather's clock.
inline constexpr double CLOUD_TIME_LIMIT_S = 67108863.96875;

const game::cli::CommandLineSpec& server_command_line();

struct StatusPort {
    enum class Kind : std::uint8_t { Off, Default, Port };
    Kind kind = Kind::Default;
    std::uint16_t port = 0;
    friend bool operator==(const StatusPort&, const StatusPort&) = default;
};

struct ServerConfig {
    game::net::SocketAddr bind = game::net::SocketAddr::v4(127, 0, 0, 1, 24650);
    std::uint64_t seed = 42;
    game::cli::WorldgenKind worldgen = game::cli::WorldgenKind::TerrainV5;
    std::optional<std::filesystem::path> world;
    std::uint8_t max_view_radius = 12;
    std::uint64_t max_clients = 64;
    std::optional<game::cli::Duration> exit_after;
    bool stop_on_eof = false;
    std::optional<std::filesystem::path> metrics_out;
    std::uint64_t physics_threads = 8;
    std::optional<float> day_length;
    std::optional<double> cloud_time;
    std::optional<float> time_of_day;
    std::optional<std::uint8_t> sim_distance = 8;  // absent: unlimited
    std::optional<bool> fire_spread;
    std::optional<input::CreatureMode> creatures;
    bool creature_blind = false;
    bool weather = true;
    std::optional<input::WeatherProbe> weather_probe;
    bool admin_token_only = false;
    std::string server_name = std::string(DEFAULT_SERVER_NAME);
    std::string motd;
    StatusPort status;
    std::optional<std::string> devtools;  // the endpoint name
    std::filesystem::path devtool_root = std::string(DEVTOOL_ROOT);
};

ServerConfig default_server_config();
std::string_view default_devtools_name();

// The world folder: the given one, else the default unless the program is installed.
std::expected<std::filesystem::path, std::string> resolve_world_dir(
    const std::optional<std::string>& world, const std::optional<std::filesystem::path>& program);

// Byte length within limits and no control character (below 0x20, or 0x7F..=0x9F).
bool listing_text_ok(std::string_view text, std::size_t min_bytes, std::size_t max_bytes);

struct ServerStart {
    ServerConfig config;
    std::optional<input::WarpTarget> warp;
};

// Every check of the server mode in its order; the first refusal's message.
std::expected<ServerStart, std::string> read_server_options(const game::cli::ParsedArgs& args,
                                                            const std::optional<std::filesystem::path>& program);

// The survey mode's own reading; values the survey itself would refuse are refused here.
struct SurveyOptions {
    game::cli::WorldgenKind worldgen = game::cli::WorldgenKind::TerrainV5;
    std::uint64_t seed = 42;
    std::uint32_t hours = 200;
    std::uint32_t area_km = 64;
    std::optional<std::filesystem::path> out;
};
std::expected<SurveyOptions, std::string> read_survey_options(const game::cli::ParsedArgs& args);

}  // namespace server::options
