#pragma once
// Starting a local world: the checks before the spawn, the wait for the child's address, the
// connection, the time marks, and how a failed start reaches the player.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/world.hpp"

namespace client::singleplayer {

// Resource: the reason of a failed start, shown once as the "sp.failed" dialog.
struct StartFailed {
    std::string reason;
};

// Resource: why the world server ended under a game in play, shown once as a lost-connection
// dialog whose way back leads to the worlds page.
struct ServerEnded {
    std::string reason;
};

// The worlds folder of this run: --data-dir's "worlds", else the data paths' one.
std::filesystem::path run_worlds_folder(const std::optional<std::filesystem::path>& data_dir);
// --singleplayer NAME|DIR: an existing folder, else the world of that name, else a new world
// with the given seed (--seed), or a random one without it.
base::Result<std::filesystem::path> resolve_singleplayer_world(const std::filesystem::path& worlds, std::string_view arg,
                                                               std::optional<std::uint64_t> seed);

// On success LocalStart and LocalServer are in and Loading is requested; on failure only the
// report of fail_singleplayer.
void start_local_server(engine::World& world, const std::filesystem::path& folder, bool lan);
// Logs, then ends an automated run with status 1, toasts on the menu, or raises StartFailed.
void fail_singleplayer(engine::World& world, std::string_view reason);

void watch_local_server(engine::World& world);
void show_start_failure(engine::World& world);
void show_server_end(engine::World& world);
void mark_welcome(engine::World& world);
void mark_loaded(engine::World& world);

}  // namespace client::singleplayer
