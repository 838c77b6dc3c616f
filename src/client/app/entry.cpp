/*
 * Takes the process from its raw arguments to the runner of a single mode. `client_main` times the
 * start-up hook, writes the record, parses the command line and has `plan_run` build a checked
 * `RunPlan`, which `run_plan` hands to the registered runner. Planning goes from rules that tie
 * options together, through values shared by several modes, to the planner of the chosen mode, and
 * the first failure ends it with a message. The order matters: it decides which of several errors
 * is reported, and later steps dereference options that earlier ones have found present.
 */
#include "client/app/entry.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "client/app/audio_options.hpp"
#include "client/app/launch.hpp"
#include "client/app/options.hpp"
#include "client/app/startup_record.hpp"
#include "client/imgdiff/imgdiff.hpp"
#include "client/imgdiff/imgdiff_args.hpp"
#include "platform/atomic_write.hpp"
#include "platform/paths.hpp"
#include "platform/priority.hpp"
#include "platform/process_list.hpp"
#include "updater/startup_hook.hpp"

namespace client::app {
namespace {

using game::cli::ParsedArgs;
using game::cli::WorldgenKind;

// Only the key is looked up, so an option with an empty value counts as given here, unlike in
// `path_option`.
bool given(const ParsedArgs& args, std::string_view name) { return args.values.contains(name); }

// The option's text compared whole and case-sensitively.
bool value_is(const ParsedArgs& args, std::string_view name, std::string_view value) {
    // An option left out matches no value, so rules of the form "goes with X" also refuse when X
    // is missing altogether.
    const auto v = game::cli::find_option(args, name);
    return v && *v == value;
}

// A path the mode writes to; an empty one counts as not given, since it names no file or folder
// and the run would otherwise go its whole length before its write fails.
std::optional<std::string> path_option(const ParsedArgs& args, std::string_view name) {
    auto v = game::cli::find_option(args, name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

// In the order of their kind codes.
constexpr std::string_view BENCHMARK_NAMES[] = {"flythrough", "debris",  "water",     "destruction",
                                                "world",      "light",   "fire",      "players",
                                                "creatures",  "weather-rain", "weather-storm"};

using Refusal = std::unexpected<std::string>;

// The watch reports are written once the watch ends (the sky and fire watches make their folder
// first, the others do not): a place they cannot be written in is refused now, before the run
// spends its minutes for nothing.
std::expected<void, std::string> check_watch_outputs(const ParsedArgs& args) {
    // Without a script no watch runs, so there is no report place to test.
    const auto script = game::cli::find_option(args, "autopilot");
    if (!script) return {};
    const struct {
        std::string_view option;
        bool taken;
        bool makes_folder;
    } outputs[] = {
        {"skywatch-out", *script == "skywatch", true},
        {"herdwatch-out", *script == "herdwatch", false},
        {"weatherwatch-out", *script == "weatherwatch", false},
        {"lightwatch-out", *script == "torchlight" || *script == "overlook", false},
        {"firewatch-out", *script == "firewatch", true},
    };
    // Only the output of the script that will run is tested; torchlight and overlook share one
    // option. An output option for another script is passed over here.
    for (const auto& o : outputs) {
        const auto out = game::cli::find_option(args, o.option);
        if (!o.taken || !out) continue;
        const std::filesystem::path path(*out);
        // `or_else` calls its function only when the optional is empty, so the folder is looked at
        // only if the path itself drew no refusal. Which folder test applies depends on whether
        // the watch makes its own folder.
        if (const auto refusal = platform::output_path_refusal(path).or_else([&] {
                return o.makes_folder ? platform::unmakeable_place_refusal(path) : platform::unwritable_place_refusal(path);
            }))
            return Refusal(fmt::format("--{} {}: {}", o.option, *out, *refusal));
    }
    return {};
}

// Steps 5 to 13: the rules that tie options to modes, before anything else is done.
// Returns true when the cloud survey takes the run.
std::expected<bool, std::string> check_mode_rules(const ParsedArgs& args) {
    if (given(args, "headless") && !given(args, "benchmark")) return Refusal("--headless goes with --benchmark");
    if (given(args, "frame-trace") && !given(args, "benchmark")) return Refusal("--frame-trace goes with --benchmark");
    if (given(args, "windowed") && !given(args, "scene") && !given(args, "path")) {
        return Refusal("--windowed goes with --scene or --path");
    }
    // The readers the modes call again while they build, here for their checks alone.
    if (auto m4 = read_m4_and_lightwatch_options(args); !m4) return Refusal(m4.error());
    if (auto fire = read_fire_switches(args); !fire) return Refusal(fire.error());
    if (auto clouds = read_cloud_options(args); !clouds) return Refusal(clouds.error());

    // These values are parsed before the survey is chosen, so a malformed `--days` gets its own
    // message with or without `--cloud-survey`, while a well-formed one without the survey gets
    // the "go with" message below.
    if (auto v = game::cli::option_string(args, "seeds"); !v) return Refusal(v.error());
    if (auto v = game::cli::option_u32(args, "cloud-seed"); !v) return Refusal(v.error());
    if (auto v = game::cli::option_u64(args, "spawn-seed"); !v) return Refusal(v.error());
    if (auto v = game::cli::option_f64(args, "days"); !v) return Refusal(v.error());
    if (auto v = game::cli::option_f64(args, "cloud-churn"); !v) return Refusal(v.error());
    // The survey leaves here, so the creature, herdwatch and weatherwatch rules and the output
    // places below are not checked for it.
    if (game::cli::flag_value(args, "cloud-survey")) return true;
    for (std::string_view name : {"seeds", "cloud-seed", "spawn-seed", "days", "cloud-churn", "lock-cells"}) {
        if (given(args, name)) {
            return Refusal("--seeds, --cloud-seed, --spawn-seed, --days, --cloud-churn and --lock-cells go with --cloud-survey");
        }
    }

    if (auto v = read_creature_count(args); !v) return Refusal(v.error());
    if (auto v = read_herdwatch_at(args); !v) return Refusal(v.error());
    // The count has been parsed by now, so a bad number is reported before a wrong pairing: a
    // valid count beside `--benchmark water` fails here.
    if (given(args, "creature-count") && !value_is(args, "benchmark", "creatures")) {
        return Refusal("--creature-count goes with --benchmark creatures");
    }
    if ((given(args, "herdwatch-out") || given(args, "herdwatch-at")) && !value_is(args, "autopilot", "herdwatch")) {
        return Refusal("--herdwatch-out and --herdwatch-at go with --autopilot herdwatch");
    }

    if (auto v = read_weatherwatch_role(args); !v) return Refusal(v.error());
    if (const auto face = game::cli::find_option(args, "weatherwatch-face")) {
        // `find_option` has just shown the option to be present, so once the parse succeeds the
        // double dereference below has a value. The message quotes the text as typed rather than
        // the parsed number.
        const auto yaw = game::cli::option_f32(args, "weatherwatch-face");
        if (!yaw) return Refusal(yaw.error());
        if (!std::isfinite(**yaw)) return Refusal(fmt::format("--weatherwatch-face {}: expected a finite yaw in degrees", *face));
    }
    if ((given(args, "weatherwatch-role") || given(args, "weatherwatch-out") || given(args, "weatherwatch-face")) &&
        !value_is(args, "autopilot", "weatherwatch")) {
        return Refusal("--weatherwatch-role, --weatherwatch-out and --weatherwatch-face go with --autopilot weatherwatch");
    }
    // Output places come last, once the rules on the options themselves have passed.
    if (auto outputs = check_watch_outputs(args); !outputs) return Refusal(outputs.error());
    return false;
}

// The size of a capture mode: --resolution when given, else the mode's own.
Resolution size_or(const RunPlan& plan, Resolution fallback) { return plan.resolution.value_or(fallback); }

// Needs `--scene` to be present, as its value is dereferenced unchecked; `plan_run` calls this
// only then. A missing `--out-dir` becomes an empty string here, not an error.
void plan_scene(const ParsedArgs& args, RunPlan& plan) {
    plan.scene = *game::cli::find_option(args, "scene");
    plan.mode = plan.scene == "all" ? Mode::AllScenes : Mode::Scene;
    plan.size = size_or(plan, CAPTURE_RESOLUTION);
    plan.out_dir = game::cli::find_option(args, "out-dir").value_or("");
    plan.windowed = given(args, "windowed");
}

// Needs `--benchmark` to be present. The run is built in a local and moved into the plan at the
// end, so a refusal on the way leaves `plan.benchmark` empty.
std::expected<void, std::string> plan_benchmark(const ParsedArgs& args, RunPlan& plan) {
    const std::string name = *game::cli::find_option(args, "benchmark");
    const auto kind = parse_benchmark_kind(name);
    if (!kind) {
        return Refusal(fmt::format("--benchmark {}: expected flythrough, debris, water, destruction, world, light, fire, "
                                   "players, creatures, weather-rain or weather-storm",
                                   name));
    }
    BenchmarkRun run;
    run.kind = *kind;
    std::uint16_t creatures = 0;
    // Other kinds keep a count of 0, which `benchmark_descriptor` leaves out for them.
    if (*kind == BenchmarkKind::Creatures) {
        auto count = read_creature_count(args);
        if (!count) return Refusal(count.error());
        creatures = *count;
    }
    // Only the world benchmark stores a default terrain in the plan. For the other kinds the
    // fallback on the next line merely fills the parameter, since the descriptor carries terrain
    // for the world kind alone.
    if (*kind == BenchmarkKind::World) plan.terrain = plan.terrain.value_or(WorldgenKind::TerrainV3);
    run.descriptor = benchmark_descriptor(*kind, plan.terrain.value_or(WorldgenKind::TerrainV3), creatures);
    const bool weather = *kind == BenchmarkKind::WeatherRain || *kind == BenchmarkKind::WeatherStorm;
    // The default is text so that it takes the same path through `parse_bench_seconds` as a typed
    // value: 20 for the two weather kinds, 60 for the rest.
    const std::string seconds = game::cli::find_option(args, "bench-seconds").value_or(weather ? "20" : "60");
    auto parsed = parse_bench_seconds(seconds);
    if (!parsed) return Refusal(fmt::format("--bench-seconds {}: {}", seconds, parsed.error()));
    run.seconds = *parsed;
    const auto out = path_option(args, "frametime-out");
    if (!out) return Refusal("--benchmark needs --frametime-out PATH");
    run.frametime_out = *out;
    run.headless = given(args, "headless");
    plan.size = size_or(plan, CAPTURE_RESOLUTION);
    plan.benchmark = std::move(run);
    plan.mode = Mode::Benchmark;
    return {};
}

std::expected<void, std::string> plan_offline(const ParsedArgs& args, RunPlan& plan) {
    // Checked here, before --path, so that a bad value is refused first; the offline app reads
    // them again when it is built.
    if (auto audio = read_audio_options(args); !audio) return Refusal(audio.error());
    // The offline default is v5, while the world benchmark falls back to v3; a terrain given on
    // the command line wins in both.
    plan.terrain = plan.terrain.value_or(WorldgenKind::TerrainV5);
    plan.size = size_or(plan, DEFAULT_RESOLUTION);
    plan.mode = Mode::Offline;
    // `--path` turns the offline plan into a flythrough: the terrain and size set above stay, and
    // the mode is replaced. The output folder is required only in this branch.
    if (const auto path = game::cli::find_option(args, "path")) {
        if (*path != "flythrough") return Refusal(fmt::format("--path {}: expected flythrough", *path));
        const auto out_dir = path_option(args, "out-dir");
        if (!out_dir) return Refusal("--scene and --path need --out-dir DIR");
        plan.out_dir = *out_dir;
        plan.windowed = given(args, "windowed");
        plan.mode = Mode::Flythrough;
    }
    // A plain offline run gets the switch only with `--exit-after`; a flythrough gets it in any
    // case. It is worked out last because the mode may have changed above.
    plan.exit_now = plan.exit_after.has_value() || plan.mode == Mode::Flythrough;
    return {};
}

std::expected<void, std::string> check_worldgen(const ParsedArgs& args, const RunPlan& plan) {
    // Relies on running before the mode planners: at this point the terrain is set only if it was
    // typed. Run after them, this check would also see their defaults.
    if (!plan.terrain) return {};
    constexpr std::string_view GOES_WITH = "--worldgen goes with --offline or --benchmark world";
    // The benchmark is looked at first, so `--benchmark water --offline` with a terrain is refused
    // even though `--offline` is there.
    if (const auto bench = game::cli::find_option(args, "benchmark")) {
        if (*bench != "world") return Refusal(std::string(GOES_WITH));
        const WorldgenKind t = *plan.terrain;
        if (t != WorldgenKind::TerrainV3 && t != WorldgenKind::TerrainV4 && t != WorldgenKind::TerrainV5) {
            return Refusal(fmt::format("--benchmark world --worldgen {}: expected terrain-v3, terrain-v4 or terrain-v5",
                                       game::cli::worldgen_name(t)));
        }
    } else if (!given(args, "offline")) {
        return Refusal(std::string(GOES_WITH));
    }
    return {};
}

}  // namespace

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// out a mode added without a name. The final return covers values outside the enum.
std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::CloudSurvey: return "cloud survey";
        case Mode::MaterialTest: return "material test";
        case Mode::Imgdiff: return "image comparison";
        case Mode::AllScenes: return "all-scenes";
        case Mode::Scene: return "scene";
        case Mode::Benchmark: return "benchmark";
        case Mode::GameConnect: return "game (--connect)";
        case Mode::GameMenu: return "game (menu)";
        case Mode::Offline: return "offline";
        case Mode::Flythrough: return "flythrough";
    }
    return "unknown";
}

// The position in the table becomes the enum value: "water" is at index 2 and `Water` is 2. A name
// added or moved in one must be added or moved in the other.
std::optional<BenchmarkKind> parse_benchmark_kind(std::string_view name) {
    for (std::size_t i = 0; i < std::size(BENCHMARK_NAMES); ++i) {
        if (BENCHMARK_NAMES[i] == name) return static_cast<BenchmarkKind>(i);
    }
    return std::nullopt;
}

// The fields cannot overlap, as the kind is 8 bits wide and the count 16. For 300 creatures the
// kind 8 is joined with 300 << 16, or 19660800, giving 19660808. Terrain and count are ignored for
// kinds that do not use them.
std::uint32_t benchmark_descriptor(BenchmarkKind kind, WorldgenKind terrain, std::uint16_t creatures) {
    std::uint32_t d = static_cast<std::uint32_t>(kind);
    if (kind == BenchmarkKind::World) d |= static_cast<std::uint32_t>(terrain) << 8;
    if (kind == BenchmarkKind::Creatures) d |= static_cast<std::uint32_t>(creatures) << 16;
    return d;
}

std::expected<RunPlan, std::string> plan_run(const ParsedArgs& args, const std::function<void()>& raise_priority) {
    RunPlan plan;
    auto survey = check_mode_rules(args);
    if (!survey) return Refusal(survey.error());
    if (*survey) {
        // The survey runs on the CPU alone and never raises the priority.
        plan.mode = Mode::CloudSurvey;
        return plan;
    }
    // An empty function is accepted and skipped, since calling one would throw.
    if (raise_priority) raise_priority();

    auto exit_after = game::cli::option_seconds(args, "exit-after");
    if (!exit_after) return Refusal(exit_after.error());
    plan.exit_after = *exit_after;
    if (const auto res = game::cli::find_option(args, "resolution")) {
        auto parsed = parse_resolution(*res);
        if (!parsed) return Refusal(fmt::format("--resolution {}: {}", *res, parsed.error()));
        // Kept apart from `size` so that `size_or` can later tell a typed resolution from the
        // plan's initial default and apply the mode's own.
        plan.resolution = *parsed;
        plan.size = *parsed;
    }

    // This mode and the image comparison return before the seed, terrain and relief options are
    // read, so bad values in those are not reported for them.
    if (game::cli::flag_value(args, "material-test")) {
        const auto out = path_option(args, "out");
        if (!out) return Refusal("--material-test needs --out PATH");
        plan.out = *out;
        plan.size = size_or(plan, DEFAULT_RESOLUTION);
        plan.mode = Mode::MaterialTest;
        return plan;
    }
    if (game::cli::flag_value(args, "imgdiff")) {
        plan.mode = Mode::Imgdiff;
        return plan;
    }

    auto seed = game::cli::seed_option(args);
    if (!seed) return Refusal(seed.error());
    plan.seed = seed->value_or(DEFAULT_SEED);
    auto terrain = game::cli::option_worldgen(args);
    if (!terrain) return Refusal(terrain.error());
    plan.terrain = *terrain;
    // Has to stay ahead of the planners below, which fill in default terrains that this check
    // would take for typed ones.
    if (auto ok = check_worldgen(args, plan); !ok) return Refusal(ok.error());
    if (const auto text = game::cli::find_option(args, "relief-side")) {
        // Refused here, before anything is built, rather than by the relief plugin's stop.
        std::uint32_t side = 0;
        // `from_chars` stops at the first character it cannot use: "512x" yields 512 with `end` at
        // the x, so the end test is what refuses it. A sign, an empty text or a number too big for
        // 32 bits sets `ec`.
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), side);
        if (ec != std::errc{} || end != text->data() + text->size() || !valid_relief_side(side))
            return Refusal(fmt::format("--relief-side {}: a power of two >= 128, or 0", *text));
        plan.relief_side = side;
    }
    // The graphics overrides are read here once the graphics settings exist.

    std::expected<void, std::string> planned;
    // The order of the branches is the precedence when several modes are asked for: scene,
    // benchmark, connect, menu, offline, and the menu again when none is. `planned` starts out as
    // success, so branches that cannot fail leave it alone.
    if (given(args, "scene")) {
        // The scene table and its runner check the name and --out-dir once they exist.
        plan_scene(args, plan);
    } else if (given(args, "benchmark")) {
        planned = plan_benchmark(args, plan);
    } else if (const auto addr = game::cli::find_option(args, "connect")) {
        auto parsed = game::net::parse_socket_addr(*addr);
        if (!parsed) return Refusal(fmt::format("--connect {}: {}", *addr, parsed.error().message));
        plan.connect = *parsed;
        plan.mode = Mode::GameConnect;
        // The switch starts as true in the plan, so each branch that leads to the game has to turn
        // it off.
        plan.exit_now = false;
    } else if (game::cli::flag_value(args, "menu")) {
        // Asked for by name, the menu wins over --offline as --connect does.
        plan.mode = Mode::GameMenu;
        plan.exit_now = false;
    } else if (game::cli::flag_value(args, "offline")) {
        planned = plan_offline(args, plan);
    } else {
        plan.mode = Mode::GameMenu;
        plan.exit_now = false;
    }
    if (!planned) return Refusal(planned.error());
    return plan;
}

// A power of two has exactly one bit set: 512 passes, 384 (256 + 128) has two and fails, and 64 is
// too small.
bool valid_relief_side(std::uint32_t side) { return side == 0 || (side >= 128 && std::has_single_bit(side)); }

// Failure is only a warning; the run goes on at the priority it has.
void raise_process_priority() {
    if (!platform::set_process_priority(platform::NICE_ABOVE_NORMAL)) {
        std::fputs("warning: could not raise the process priority (frame stalls under load)\n", stderr);
    }
}

namespace {
// A local static is built at the first call, so the list exists whenever a runner is registered,
// whatever the order of static initialisation.
std::vector<std::pair<Mode, ModeRunner>>& mode_runners() {
    static std::vector<std::pair<Mode, ModeRunner>> runners;
    return runners;
}
}  // namespace

// Appends without looking for an earlier entry. `run_plan` takes the first match, so a second
// runner for the same mode would not be reached.
void set_mode_runner(Mode mode, ModeRunner runner) { mode_runners().emplace_back(mode, std::move(runner)); }

int run_plan(const RunPlan& plan, const ParsedArgs& args) {
    // The image comparison needs no registered runner; its own arguments are read only here, not
    // while planning.
    if (plan.mode == Mode::Imgdiff) return client::imgdiff::run_imgdiff(client::imgdiff::read_imgdiff_args(args));
    for (const auto& [mode, runner] : mode_runners())
        if (mode == plan.mode) return runner(plan, args);
    const std::string line = fmt::format("error: the {} mode is not built yet\n", mode_name(plan.mode));
    std::fputs(line.c_str(), stderr);
    return 2;
}

int client_main(int argc, const char* const* argv) {
    const auto start = std::chrono::steady_clock::now();
    // The hook refuses any argument by itself; the program's own path is read only for a plain
    // launch, so a launch with options touches neither the files nor the process list.
    std::uint8_t updater_flag = 0;
    // Also covers an `argc` of 0. If the executable's path cannot be found, the hook is skipped
    // and the flag stays 0.
    if (argc <= 1) {
        if (const auto exe = platform::executable_path())
            updater_flag = updater::updater_startup_hook({}, *exe, static_cast<std::uint32_t>(platform::current_pid()));
    }
    // Taken before the record is written and the command line parsed, so it measures the hook
    // alone.
    const std::chrono::duration<float, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    write_startup_record(StartupRecord{elapsed.count(), updater_flag});

    const ParsedArgs args = game::cli::parse_command_line(client_command_line(), argc, argv);
    auto plan = plan_run(args, raise_process_priority);
    // The plan is dereferenced right after this, so the call must not return.
    if (!plan) game::cli::exit_with_message(game::cli::ExitKind::Error, plan.error());
    // The guard keeps `argv + 1` from passing the end of the range when `argc` is 0.
    if (argc > 1) plan->arguments.assign(argv + 1, argv + argc);
    return run_plan(*plan, args);
}

}  // namespace client::app
