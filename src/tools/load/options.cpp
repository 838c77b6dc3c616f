/*
 * Turns the arguments after the program name into a LoadOptions, or into the message that says
 * what was wrong. The general parser splits them by the option table first; then the values are
 * read one by one, checked, and written over the struct's defaults only where an option was given.
 * The first bad value ends the reading, so a run reports one problem at a time. The paths are only
 * tested for being present, not looked up on the disk.
 */
#include "tools/load/options.hpp"

#include <array>
#include <cmath>

namespace tools::load {
namespace {

using game::cli::OptionSpec;

// The ranges and defaults in these help texts are plain words. The limits in force are the ones
// passed in read_load_options, and the defaults are the initialisers of LoadOptions, so a change
// in one place needs the same change in the other.
const std::array<OptionSpec, 11> OPTIONS = {{
    {"server", "The server program to start", "PATH"},
    {"world", "The new world's folder, missing or empty; the metrics report goes beside it (DIR.metrics.json)", "DIR"},
    {"clients", "Clients that join, 1..=64 [default: 8]", "N"},
    {"worldgen", "Terrain of the new world, as the server names it (flat, terrain-v5, ...) [default: flat]", "ID"},
    {"radius", "Each client's view radius in chunks, 2..=12 [default: 4]", "CHUNKS"},
    {"stream-s", "Seconds the crowd stays once every view is loaded, 0..=3600 [default: 0]", "SECS"},
    {"walk-s", "Seconds every client walks, and on until it has moved half a metre; 0 = no walk, up to 3600 [default: 2]", "SECS"},
    {"edits", "Block edits each client makes after the walk, 0..=1000 [default: 0]", "N"},
    {"leave", "together (every client in one frame) or spread (one a frame) [default: together]", "together|spread"},
    {"timeout-s", "Limit of each phase that waits for the server, 1..=3600 [default: 180]", "SECS"},
    {"summary", "Also write the summary as JSON here", "PATH"},
}};

// Stands after OPTIONS because it is built from it, and objects in one file are initialised in the
// order they are defined.
const game::cli::CommandLineSpec SPEC{"load --server PATH --world DIR [OPTIONS]", OPTIONS};

constexpr game::cli::Choice<Leave> LEAVES[] = {{"together", Leave::Together}, {"spread", Leave::Spread}};

// A number of seconds in [lo, hi]; the message names the option and the value.
std::expected<std::optional<double>, std::string> seconds(const game::cli::ParsedArgs& args, std::string_view name,
                                                          double lo, double hi) {
    auto v = game::cli::option_f64(args, name);
    if (!v) return std::unexpected(v.error());
    // An option that was not given is an empty optional, not an error, so the caller keeps its
    // default.
    if (!*v) return std::nullopt;
    // A NaN compares false with both bounds and would pass the range test alone, so finiteness is
    // tested first.
    if (!std::isfinite(**v) || **v < lo || **v > hi) {
        // The value is shown as it was typed: "--walk-s 4000: expected seconds from 0 to 3600".
        // The bounds are printed as whole numbers, so a bound with a fraction would lose it here.
        return std::unexpected("--" + std::string(name) + " " + *game::cli::find_option(args, name) +
                               ": expected seconds from " + std::to_string(static_cast<int>(lo)) + " to " +
                               std::to_string(static_cast<int>(hi)));
    }
    return **v;
}

// The same three outcomes for whole numbers, with both ends included. Callers narrow the result to
// 32 or 8 bits, which loses nothing only while hi fits the narrower type, as 12 does for the
// radius.
std::expected<std::optional<std::uint64_t>, std::string> count(const game::cli::ParsedArgs& args,
                                                               std::string_view name, std::uint64_t lo,
                                                               std::uint64_t hi) {
    auto v = game::cli::option_u64(args, name);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::nullopt;
    if (**v < lo || **v > hi) {
        return std::unexpected("--" + std::string(name) + " " + *game::cli::find_option(args, name) +
                               ": expected " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return **v;
}

}  // namespace

const game::cli::CommandLineSpec& load_spec() { return SPEC; }

std::expected<LoadOptions, std::string> read_load_options(const game::cli::ParsedArgs& args) {
    LoadOptions o;
    auto server = game::cli::option_string(args, "server");
    if (!server) return std::unexpected(server.error());
    if (!*server || (*server)->empty()) return std::unexpected(std::string("--server PATH is required"));
    o.server = **server;
    auto world = game::cli::option_string(args, "world");
    if (!world) return std::unexpected(world.error());
    if (!*world || (*world)->empty()) return std::unexpected(std::string("--world DIR is required"));
    o.world = **world;

    auto clients = count(args, "clients", 1, MAX_CLIENTS);
    if (!clients) return std::unexpected(clients.error());
    if (*clients) o.clients = static_cast<std::uint32_t>(**clients);
    auto kind = game::cli::option_worldgen(args);
    if (!kind) return std::unexpected(kind.error());
    if (*kind) o.worldgen = **kind;
    auto radius = count(args, "radius", 2, 12);
    if (!radius) return std::unexpected(radius.error());
    if (*radius) o.radius = static_cast<std::uint8_t>(**radius);
    // Zero is allowed here and for the walk, and run_load then skips the phase. The timeout starts
    // at 1, since a zero limit would fail any phase not done at its first check.
    auto stream = seconds(args, "stream-s", 0, 3600);
    if (!stream) return std::unexpected(stream.error());
    if (*stream) o.stream_s = **stream;
    auto walk = seconds(args, "walk-s", 0, 3600);
    if (!walk) return std::unexpected(walk.error());
    if (*walk) o.walk_s = **walk;
    auto edits = count(args, "edits", 0, 1000);
    if (!edits) return std::unexpected(edits.error());
    if (*edits) o.edits = static_cast<std::uint32_t>(**edits);
    auto leave = game::cli::option_choice(args, "leave", LEAVES);
    if (!leave) return std::unexpected(leave.error());
    if (*leave) o.leave = **leave;
    auto timeout = seconds(args, "timeout-s", 1, 3600);
    if (!timeout) return std::unexpected(timeout.error());
    if (*timeout) o.timeout_s = **timeout;
    auto summary = game::cli::option_string(args, "summary");
    if (!summary) return std::unexpected(summary.error());
    // Only stored here; run_load checks that the place can take a file before it starts the
    // server.
    if (*summary) o.summary = std::filesystem::path(**summary);
    return o;
}

std::expected<LoadOptions, game::cli::ExitRequest> parse_load_options(std::span<const std::string_view> args) {
    auto parsed = game::cli::parse_arguments(SPEC, args);
    if (!parsed) return std::unexpected(parsed.error());
    // The tool has no positional arguments, so a stray word is refused instead of ignored. Only
    // the first one is named.
    if (!parsed->positionals.empty()) {
        return std::unexpected(game::cli::ExitRequest{game::cli::ExitKind::Error,
                                                      "unexpected argument " + parsed->positionals.front()});
    }
    auto o = read_load_options(*parsed);
    // read_load_options gives plain text; it becomes an exit request of the error kind here, while
    // requests from the parser pass through above with the kind they had.
    if (!o) return std::unexpected(game::cli::ExitRequest{game::cli::ExitKind::Error, o.error()});
    return *o;
}

}  // namespace tools::load
