#pragma once
// The load tool's command line: how many clients, what they do, and the server they do it to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/cli.hpp"

namespace tools::load {

// How the crowd leaves: every client in the same frame, or one client a frame.
enum class Leave { Together, Spread };

struct LoadOptions {
    std::filesystem::path server;  // the server program
    std::filesystem::path world;   // a new world folder, made by the run
    std::uint32_t clients = 8;
    game::cli::WorldgenKind worldgen = game::cli::WorldgenKind::Flat;
    std::uint8_t radius = 4;            // each client's view radius in chunks
    double stream_s = 0.0;              // seconds the whole crowd holds its view once loaded
    double walk_s = 2.0;                // seconds every client walks
    std::uint32_t edits = 0;            // block edits per client, after the walk
    Leave leave = Leave::Together;
    double timeout_s = 180.0;           // the limit of each phase that waits for the server
    std::optional<std::filesystem::path> summary;  // the summary as JSON, beside the text
};

inline constexpr std::uint32_t MAX_CLIENTS = 64;  // the server's own limit of connected clients

const game::cli::CommandLineSpec& load_spec();

// The options, or the message that names the bad value.
std::expected<LoadOptions, std::string> read_load_options(const game::cli::ParsedArgs& args);
// The whole parse of the arguments after the program name (help and errors as requests).
std::expected<LoadOptions, game::cli::ExitRequest> parse_load_options(std::span<const std::string_view> args);

}  // namespace tools::load
