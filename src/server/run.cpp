#include "server/run.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/channel.hpp"
#include "base/utf8.hpp"
#include "engine/log.hpp"
#include "game/server_net_plugin.hpp"
#include "platform/atomic_write.hpp"
#include "platform/cpu.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/priority.hpp"
#include "platform/stop_signals.hpp"
#include "server/app.hpp"
#include "server/metrics/report/record.hpp"
#include "server/options/options.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/weather/survey/report.hpp"
#include "server/weather/survey/run.hpp"
#include "server/weather/warp.hpp"
#include "server/world_lock/world_lock.hpp"
#include "voxel_core/fluid/affinity.hpp"

namespace server {

namespace {

// Each line reaches a pipe at once: a parent waits for them.
// A line may end in a path or an error naming a stored file's content: their control bytes are
// shown as escapes, never sent to the terminal.
void print_line(std::FILE* stream, const std::string& line) {
    std::fputs(base::utf8_terminal_safe(line).c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int survey_mode(const game::cli::ParsedArgs& args) {
    auto options = options::read_survey_options(args);
    if (!options) game::cli::exit_with_message(game::cli::ExitKind::Error, options.error());
    // Refused before the hours of simulation: the write's rename would leave "<folder>.tmp" beside
    // a folder, and replace a pipe or a device (as root, /dev/null) by a plain file; a path with no
    // file name or no folder would fail the write only after the run.
    if (options->out)
        if (auto refusal = platform::output_path_refusal(*options->out)
                               .or_else([&] { return platform::unwritable_place_refusal(*options->out); })) {
            print_line(stderr, "error: " + options->out->string() + ": " + std::string(*refusal));
            return 1;
        }
    const world_weather::survey::SurveyRequest request{options->seed, options->worldgen, options->area_km, options->hours,
                                                 platform::available_processors()};
    auto result = world_weather::survey::run_weather_survey(request);
    if (!result) game::cli::exit_with_message(game::cli::ExitKind::Error, result.error());
    const std::string text = world_weather::survey::survey_report_text(*result);
    if (options->out) {
        if (auto ok = platform::atomic_write(*options->out, text, platform::Durability::Fast); !ok) {
            print_line(stderr, "error: " + options->out->string() + ": " + ok.error().message);
            return 1;
        }
    } else {
        // A redirect onto a full disk or a closed pipe loses the report: said, never a pass.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
            const int error = errno;
            print_line(stderr, std::string("error: standard output: ") + std::strerror(error));
            return 1;
        }
    }
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < world_weather::survey::ROLE_COUNT; ++i)
        if (!result->roles[i]) missing.push_back(world_weather::survey::ROLE_NAMES[i]);
    if (missing.empty()) return 0;
    print_line(stderr, fmt::format("error: no {} hit within {} h", fmt::join(missing, ", "), options->hours));
    return 1;
}

}  // namespace

int run_server(int argc, char** argv) {
    // Before anything else, so the start-up time counts the options and the world lock too.
    const auto started = std::chrono::steady_clock::now();
    // Before any file is opened: a service manager may start the server with its input or its
    // output closed, and the world lock or a region file must not take their numbers.
    if (auto opened = platform::open_closed_standard_streams(); !opened) {
        print_line(stderr, "error: cannot open the standard streams: " + opened.error().message);
        return 1;
    }
    // A parent that read the output may be gone (a game that crashed): its stdin ends and the
    // server stops, and the log lines of that stop must not end it before its final save.
    if (auto ignored = platform::ignore_broken_pipes(); !ignored) {
        print_line(stderr, "warning: a closed output pipe ends the server without its final save: " +
                               ignored.error().message);
    }
    const game::cli::ParsedArgs args = game::cli::parse_command_line(options::server_command_line(), argc, argv);
    if (game::cli::flag_value(args, "weather-survey")) return survey_mode(args);

    std::optional<std::filesystem::path> program;
    if (auto exe = platform::executable_path()) program = *exe;
    auto start = options::read_server_options(args, program);
    if (!start) game::cli::exit_with_message(game::cli::ExitKind::Error, start.error());
    options::ServerConfig& config = start->config;
    const std::filesystem::path folder = *config.world;
    // Refused before the world is opened, as the survey's --out is: the report is written at the
    // stop, maybe hours in, and a folder or a pipe at its path, a path with no file name or a file
    // where its folder would be made would lose the whole run's figures.
    if (config.metrics_out)
        if (auto refusal = platform::output_path_refusal(*config.metrics_out).or_else([&] {
                return platform::unmakeable_place_refusal(*config.metrics_out);
            })) {
            print_line(stderr, "error: " + config.metrics_out->string() + ": " + std::string(*refusal));
            return 1;
        }

    // A report whose area the warp cannot lay would fail it only once the new world is made, and
    // that world would then refuse the warp's retry as existing.
    if (start->warp && config.weather)
        if (auto area = world_weather::check_weather_warp_area(*start->warp); !area) {
            print_line(stderr, "error: weather warp failed: " + area.error());
            return 1;
        }

    world_lock::WorldLock locked = world_lock::lock_world_folder(folder);
    if (std::holds_alternative<world_lock::WorldInUse>(locked)) {
        print_line(stderr, "error: world in use (another server is running or still saving it)");
        return 2;
    }
    if (const auto* error = std::get_if<base::Error>(&locked)) {
        print_line(stderr, "error: cannot lock the world folder: " + error->message);
        return 1;
    }
    platform::FileLock lock = std::move(std::get<platform::FileLock>(locked));

    // Before the app starts its threads, which then leave the signals to the watcher: a host's
    // Ctrl-C, a service manager's SIGTERM or a closed terminal stops the server as `stop` does,
    // final save included. A second Ctrl-C or SIGTERM ends it at once (a hang-up never does: a
    // closed terminal sends two), and the log says so: its last line would otherwise be the
    // stop, as if the save were still on its way (a "final save" line before it tells whether
    // the save was made).
    runtime::StopFlag stop;
    if (auto taken = platform::take_stop_signals(
            [flag = stop.flag](std::string_view name) {
                engine::log::info("server::stop", "{}: stop", name);
                flag->store(true, std::memory_order_release);
            },
            [](std::string_view name) {
                engine::log::warn("server::stop", "{} again: ending at once, before the stop has finished", name);
                engine::log::flush();
            });
        !taken) {
        print_line(stderr,
                   "warning: Ctrl-C, SIGTERM and SIGHUP end the server without its final save: " + taken.error().message);
    }

    if (!platform::set_process_priority(platform::NICE_ABOVE_NORMAL)) {
        print_line(stderr, "warning: could not raise the process priority (tick stalls under load)");
    }
    // The tick thread joins the fastest cores, as its workers do; a refusal leaves it where it was.
    voxel_core::fluid::pin_worker_thread();

    const std::filesystem::path token_path = folder / admin::ADMIN_TOKEN_FILE;
    const bool stop_on_eof = config.stop_on_eof;
    auto app = server::build_app(std::move(config), true, true);
    if (!app) {
        print_line(stderr, "error: server startup failed: " + app.error().message);
        return 1;
    }
    if (start->warp) {
        if (auto warped = world_weather::apply_weather_warp((*app)->world(), *start->warp); !warped) {
            app->reset();
            print_line(stderr, "error: weather warp failed: " + warped.error());
            return 1;
        }
    }
    (*app)->insert_resource(metrics::ProgramStart{started});

    print_line(stdout, "admin token: " + token_path.string());
    if (const auto* listen = (*app)->world().get_resource<game::net::ListenAddr>()) {
        print_line(stdout, "listening on " + listen->addr.to_string());
    }

    auto [sender, receiver] = base::channel<input::ControlWord>();
    const runtime::ReaderState reader = std::make_shared<std::atomic<runtime::ReaderPhase>>(runtime::ReaderPhase::Reading);
    try {
        std::thread(runtime::stdin_control, std::move(sender), stop.flag, stop_on_eof, 0, reader).detach();
    } catch (const std::system_error& e) {
        print_line(stderr, std::string("error: cannot start the standard-input thread: ") + e.what());
        return 1;
    }
    // Words written before the start (a host's "pause") take effect before the first tick; a
    // reader that has not caught up within the limit leaves them to a later tick.
    if (!runtime::await_written_input(reader, 0, std::chrono::seconds(2)))
        engine::log::info("server::stdin", "stdin: the first tick runs before the input written at start was read");
    (*app)->insert_resource(stop);
    (*app)->insert_resource(runtime::StdinCommands(std::move(receiver)));

    (*app)->set_runner(runtime::run_fixed_ticks);
    const engine::AppExit exit = (*app)->run();
    // Saved and stopped: a signal from here on only hurries the teardown, and keeps the status.
    platform::finish_stop_signals(exit.code);
    app->reset();
    lock.release();
    engine::log::flush();
    return exit.code;
}

}  // namespace server
