#pragma once
// The option readers that the start-up checks before it picks a mode. Each
// returns the value, or the one-line message that ends the run with status 2.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/visuals/live.hpp"
#include "game/cli.hpp"

namespace client::app {

struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// "WxH" split at the first "x"; the error is the reason alone.
std::expected<Resolution, std::string> parse_resolution(std::string_view text);

inline constexpr std::uint32_t BENCH_SECONDS_MIN = 5;
inline constexpr std::uint32_t BENCH_SECONDS_MAX = 600;
// Whole seconds in 5..=600; the error is the reason alone.
std::expected<std::uint32_t, std::string> parse_bench_seconds(std::string_view text);

inline constexpr std::uint16_t DEFAULT_CREATURE_COUNT = 96;
std::expected<std::uint16_t, std::string> read_creature_count(const game::cli::ParsedArgs& args);

enum class HerdwatchAt : std::uint8_t { Day = 0, Night = 1 };
std::expected<HerdwatchAt, std::string> read_herdwatch_at(const game::cli::ParsedArgs& args);

enum class WeatherwatchRole : std::uint8_t { Rain = 0, Shower = 1, Firerain = 2, Glide = 3, Storm = 4, Under = 5 };
std::expected<WeatherwatchRole, std::string> read_weatherwatch_role(const game::cli::ParsedArgs& args);

enum class CloudStyle : std::uint8_t { Smooth = 0, Blocky = 1 };
struct CloudRunSettings {
    std::optional<float> cover;
    CloudStyle style = CloudStyle::Smooth;
    bool moon_off = false;
    friend bool operator==(const CloudRunSettings&, const CloudRunSettings&) = default;
};
std::expected<CloudRunSettings, std::string> read_cloud_options(const game::cli::ParsedArgs& args);

// The fire test switches and the fire benchmark's options, checked in their order and against the
// modes they go with. The fire feature takes them as its own switches: `at` and `fuel` hold the
// values of its FireAt (0 night, 1 noon) and FireFuel (0 leaves, 1 wood, 2 mixed).
// The fire watch's settings, read only for `--autopilot firewatch`; `role` holds its Role
// (0 solo, 1 watch, 2 far).
struct FirewatchOptions {
    std::optional<std::string> out;
    std::uint64_t seed = 0;
    std::uint8_t role = 0;
    friend bool operator==(const FirewatchOptions&, const FirewatchOptions&) = default;
};
struct FireSwitches {
    std::optional<float> wind;
    std::optional<std::uint32_t> cells;
    std::optional<std::uint8_t> beyond;
    bool sync = false;
    std::optional<std::uint8_t> at;
    std::optional<std::uint8_t> fuel;
    std::optional<FirewatchOptions> firewatch;
    friend bool operator==(const FireSwitches&, const FireSwitches&) = default;
};
std::expected<FireSwitches, std::string> read_fire_switches(const game::cli::ParsedArgs& args);

// Whether the run counts as automated for the comparison parts: one of --scene, --benchmark,
// --path, --autopilot, --frametime-out or --exit-after is given.
bool automated_run(const game::cli::ParsedArgs& args);

// The light watch's report path and time: mode -1 none, 0 night, 1 noon, 2 the sun at `degrees`.
struct LightwatchOptions {
    std::optional<std::string> out;
    std::int32_t mode = -1;
    float degrees = 0.0f;
    friend bool operator==(const LightwatchOptions&, const LightwatchOptions&) = default;
};
// --m4-config (all parts clear without it), then --lightwatch-at and --lightwatch-out, each
// value checked before the modes it goes with.
struct M4LightwatchOptions {
    visuals::M4Parts parts;
    LightwatchOptions lightwatch;
    friend bool operator==(const M4LightwatchOptions&, const M4LightwatchOptions&) = default;
};
std::expected<M4LightwatchOptions, std::string> read_m4_and_lightwatch_options(const game::cli::ParsedArgs& args);

// The shortest text that reads back as the same f32, never in exponent form.
std::string shortest_f32(float value);

}  // namespace client::app
