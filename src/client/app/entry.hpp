#pragma once
// The client's entry: the start-up record, the option rules in their order,
// the priority raise and the choice of the one mode this process runs.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/run_options.hpp"
#include "game/cli.hpp"
#include "game/net/address.hpp"

namespace client::app {

enum class Mode : std::uint8_t {
    CloudSurvey,
    MaterialTest,
    Imgdiff,
    AllScenes,
    Scene,
    Benchmark,
    GameConnect,
    GameMenu,
    Offline,
    Flythrough,
};

std::string_view mode_name(Mode mode);

enum class BenchmarkKind : std::uint8_t {
    Flythrough = 0,
    Debris = 1,
    Water = 2,
    Destruction = 3,
    World = 4,
    Light = 5,
    Fire = 6,
    Players = 7,
    Creatures = 8,
    WeatherRain = 9,
    WeatherStorm = 10,
};

std::optional<BenchmarkKind> parse_benchmark_kind(std::string_view name);

// Kind in bits 0..7, the terrain of `world` in bits 8..15, the count of `creatures` in bits 16..31.
std::uint32_t benchmark_descriptor(BenchmarkKind kind, game::cli::WorldgenKind terrain, std::uint16_t creatures);

struct BenchmarkRun {
    BenchmarkKind kind = BenchmarkKind::Flythrough;
    std::uint32_t descriptor = 0;
    std::uint32_t seconds = 60;
    std::string frametime_out;
    bool headless = false;
};

inline constexpr std::uint64_t DEFAULT_SEED = 42;
inline constexpr Resolution DEFAULT_RESOLUTION{1920, 1080};
inline constexpr Resolution CAPTURE_RESOLUTION{2560, 1440};

// 2 km of ground round the camera; the material fades the map out over its outer eighth.
inline constexpr std::uint32_t DEFAULT_RELIEF_SIDE = 512;

// Everything the chosen mode's builder is handed, already checked.
struct RunPlan {
    Mode mode = Mode::GameMenu;
    std::optional<game::cli::Duration> exit_after;
    std::optional<Resolution> resolution;  // as given
    Resolution size = DEFAULT_RESOLUTION;  // the mode's own default applied
    std::uint64_t seed = DEFAULT_SEED;
    std::optional<game::cli::WorldgenKind> terrain;  // the mode's default applied where it has one
    std::string out;                                 // material test PNG
    std::string scene;
    std::string out_dir;
    bool windowed = false;
    std::optional<BenchmarkRun> benchmark;
    std::optional<game::net::SocketAddr> connect;
    bool exit_now = true;  // the ExitNowPlugin switch
    std::uint32_t relief_side = DEFAULT_RELIEF_SIDE;
    // The command line after the program path, as given: `--scene all` rewrites it for each child.
    std::vector<std::string> arguments;
};

// 0, or a power of two of at least 128.
bool valid_relief_side(std::uint32_t side);

// From the parsed command line to the mode: the rules in their order, the
// first failure's message as the error. `raise_priority` runs once the mode
// rules have passed, and never for the cloud survey.
std::expected<RunPlan, std::string> plan_run(const game::cli::ParsedArgs& args, const std::function<void()>& raise_priority);

// The above-normal priority, or the warning on standard error.
void raise_process_priority();

// Runs the planned mode and returns the process exit status.
int run_plan(const RunPlan& plan, const game::cli::ParsedArgs& args);

// Modes whose builders sit in folders that build on this one: the program's
// main registers them before client_main.
using ModeRunner = std::function<int(const RunPlan&, const game::cli::ParsedArgs&)>;
void set_mode_runner(Mode mode, ModeRunner runner);

int client_main(int argc, const char* const* argv);

}  // namespace client::app
