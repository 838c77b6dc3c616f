#include "updater/startup_hook.hpp"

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
    // Any program of the install running counts, the world server too: an update applied now
    // would replace the files it runs from.
    const auto copies = try_find_game_processes(install->app_folder, own_pid, proc_root);
    if (!copies) return false;
    return copies->empty();
}

}  // namespace updater
