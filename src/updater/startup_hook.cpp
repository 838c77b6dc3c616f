#include "updater/startup_hook.hpp"

#include <system_error>

#include "updater/install_source.hpp"
#include "updater/running_copies.hpp"

namespace updater {

bool updater_startup_hook(std::span<const std::string> arguments, const std::filesystem::path& executable,
                          std::uint32_t own_pid, const std::filesystem::path& proc_root) {
    // A launch with options (a scene, a server to join) is not the player's plain start, and is
    // answered before anything is read.
    if (!arguments.empty()) return false;
    const auto install = locate_install(executable);
    if (!install) return false;
    const auto copies = try_find_game_processes(install->app_folder, own_pid, proc_root);
    if (!copies) return false;
    // Only copies of this very program count: the folder may hold the server or the update
    // program running for their own reasons.
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(executable, ec);
    for (const GameProcess& p : *copies) {
        if (p.image_path == executable.lexically_normal().string()) return false;
        if (!ec && p.image_path == resolved.string()) return false;
    }
    return true;
}

}  // namespace updater
