/*
 * Runs the same program once for each reference variant and then once for each table scene,
 * waiting for one child to end before starting the next. Each child gets a copy of the parent's
 * arguments, edited in place so that options it doesn't touch pass through unchanged. Reference
 * children write to a folder named after the variant and log to a file there, while table children
 * use the parent's output folder and get no log. Every status passes through the capture rule
 * before it is printed, but only table scenes can set the returned status.
 */
#include "client/scene_harness/all_scenes.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "client/capture/capture_plugin.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace client::scene_harness {
namespace fs = std::filesystem;
namespace {

void put(std::FILE* to, const std::string& line) {
    std::fputs(line.c_str(), to);
    // The children write to the same streams between our lines.
    std::fflush(to);
}

std::string path_text(const fs::path& p) { return p.string(); }

// The child's status; one ended by a signal has no exit code and counts as a failure.
std::uint32_t status_code(const platform::ExitStatus& status) {
    if (status.kind == platform::ExitStatus::Kind::Signaled) return 1;
    return static_cast<std::uint32_t>(status.code);
}

// Exit 0 with no file at the capture path counts 1.
std::uint32_t with_capture_rule(std::uint32_t status, std::string_view scene, const fs::path& capture, std::FILE* err) {
    // The error code overload doesn't throw: a path that can't be examined reads as absent and so
    // counts as a missing capture.
    std::error_code ec;
    if (status != 0 || fs::exists(capture, ec)) return status;
    put(err, fmt::format("scene {}: exit 0 without its capture {}\n", scene, path_text(capture)));
    return 1;
}

}  // namespace

// The trailing separator has to go first: "out/" with "clear" gives "out-clear", where the plain
// replacement would give "out/-clear". A bare root is left as it is, since it has no folder name
// to fall back on.
fs::path suffixed_file_name(const fs::path& path, std::string_view suffix) {
    fs::path p = path;
    // "out/" names the folder "out".
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.replace_filename(p.filename().string() + "-" + std::string(suffix));
}

void set_option(std::vector<std::string>& args, std::string_view key, std::string_view value) {
    const std::string bare = "--" + std::string(key);
    // The "=" is part of the match, so setting "out" can't rewrite an argument such as
    // "--out-dir=x".
    const std::string joined = bare + "=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == bare && i + 1 < args.size()) {
            args[i + 1] = std::string(value);
            return;
        }
        // A bare key gets here only as the last argument, with no value slot after it, so key and
        // value are joined into one argument.
        if (args[i] == bare || args[i].starts_with(joined)) {
            args[i] = joined + std::string(value);
            return;
        }
    }
    args.push_back(bare);
    args.emplace_back(value);
}

namespace {

// A variant naming a second capture of an arm.
constexpr std::string_view REPEAT = "-repeat";

// The word joined to the --disable list, in whichever form it was given.
void add_disabled(std::vector<std::string>& args, std::string_view word) {
    // Extends the list instead of replacing it, so whatever the parent disabled stays disabled:
    // "--disable haze" with "clouds" becomes "--disable haze,clouds". Only the first --disable
    // found is extended.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--disable") {
            if (i + 1 < args.size()) {
                args[i + 1].push_back(',');
                args[i + 1].append(word);
            } else {
                args[i] = "--disable=";
                args[i].append(word);
            }
            return;
        }
        if (args[i].starts_with("--disable=")) {
            args[i].push_back(',');
            args[i].append(word);
            return;
        }
    }
    args.emplace_back("--disable");
    args.emplace_back(word);
}

}  // namespace

std::vector<std::string> scene_child_args(std::span<const std::string> args, std::string_view scene,
                                          const std::optional<ChildReference>& reference) {
    std::vector<std::string> out(args.begin(), args.end());
    // The parent's own "all" must be replaced here, or each child would start the whole run again.
    set_option(out, "scene", scene);
    if (!reference) return out;
    if (reference->variant == "clear") {
        set_option(out, "cloud-cover", "0.0");
    } else if (reference->variant == "noclouds") {
        add_disabled(out, "clouds");
    } else if (reference->variant.ends_with(REPEAT)) {
        // "outline-repeat" disables "outline", the same arm as the plain variant; the full variant
        // name is kept only for the output folder below.
        add_disabled(out, reference->variant.substr(0, reference->variant.size() - REPEAT.size()));
    } else {
        add_disabled(out, reference->variant);
    }
    // Built from the parent's folder and the full variant, so "outline" and "outline-repeat" don't
    // overwrite each other's captures.
    set_option(out, "out-dir", path_text(suffixed_file_name(reference->out_dir, reference->variant)));
    return out;
}

std::uint32_t spawn_scene_child(const fs::path& program, std::string_view scene, std::span<const std::string> args,
                                const std::optional<fs::path>& log, std::FILE* err) {
    const auto cannot_start = [&](const std::string& why) {
        put(err, fmt::format("scene {}: cannot start {}: {}\n", scene, path_text(program), why));
        return std::uint32_t{1};
    };
    platform::SpawnOptions options;
    // Declared at function level because the options hold only the raw descriptor: it has to stay
    // open past this block, through the spawn.
    platform::UniqueFd log_fd;
    if (log) {
        std::error_code ec;
        // A bare file name has no parent, so there is no folder to make and the error code stays
        // clear.
        if (log->has_parent_path()) fs::create_directories(log->parent_path(), ec);
        if (ec) return cannot_start(ec.message());
        // Opened without waiting: a named pipe in the log's place would hold the harness for ever.
        auto opened = platform::open_for_append(*log, true);
        if (!opened) return cannot_start(platform::read_failure_description(opened.error(), *log));
        log_fd = std::move(*opened);
        // One open file for both streams, so their lines interleave rather than overwrite.
        options.stdout_mode = platform::Stdio::Fd;
        options.stderr_mode = platform::Stdio::Fd;
        options.stdout_fd = log_fd.get();
        options.stderr_fd = log_fd.get();
    }
    auto child = platform::ChildProcess::spawn(program, args, options);
    if (!child) return cannot_start(child.error().message);
    // Blocks until the child ends, which is what keeps the scenes strictly one after another.
    auto status = child->wait();
    if (!status) return cannot_start(status.error().message);
    return status_code(*status);
}

int run_all_scenes(const AllScenesRun& run) {
    const auto start = std::chrono::steady_clock::now();
    for (const ReferenceRun& ref : REFERENCE_RUNS) {
        // Computed by the same call that sets the child's --out-dir in scene_child_args, so the
        // capture is looked for where the child was told to write. Change both together.
        const fs::path folder = suffixed_file_name(run.out_dir, ref.variant);
        const fs::path log = folder / (std::string(ref.scene) + ".log");
        const fs::path capture = scene_capture_path(folder, ref.scene);
        const auto args = scene_child_args(run.args, ref.scene, ChildReference{ref.variant, run.out_dir});
        capture::ensure_out_dir(capture);
        std::uint32_t status = spawn_scene_child(run.program, ref.scene, args, log, run.err);
        // A missing capture turns the printed status to 1, but nothing here reaches the overall
        // result.
        status = with_capture_rule(status, ref.scene, capture, run.err);
        put(run.out, fmt::format("reference {} {}: exit {}, not counted (log {})\n", ref.variant, ref.scene, status,
                                 path_text(log)));
    }
    std::uint32_t overall = 0;
    for (const SceneRow& row : scene_table()) {
        // No --out-dir is set for a table scene, so run.args must already lead the child to the
        // folder in run.out_dir, where the capture is checked.
        const auto args = scene_child_args(run.args, row.name, std::nullopt);
        const fs::path capture = scene_capture_path(run.out_dir, row.name);
        capture::ensure_out_dir(capture);
        std::uint32_t status = spawn_scene_child(run.program, row.name, args, std::nullopt, run.err);
        status = with_capture_rule(status, row.name, capture, run.err);
        put(run.out, fmt::format("scene {}: exit {}\n", row.name, status));
        // The first failure sticks: statuses 0, 3, 1 return 3. A status of 256 becomes 1, because
        // a POSIX exit status keeps only the low eight bits and 256 would read as success.
        if (overall == 0 && status != 0) overall = status >= 256 ? 1 : status;
    }
    // The time includes the reference runs, since the clock was started before them.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    put(run.out, fmt::format("scenes: {} in {} after {:.1f} s: {}\n", SCENE_COUNT, path_text(run.out_dir), took.count(),
                             overall == 0 ? "ok" : "FAIL"));
    return static_cast<int>(overall);
}

}  // namespace client::scene_harness
