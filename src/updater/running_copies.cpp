#include "updater/running_copies.hpp"

#include <system_error>

#include "platform/process_list.hpp"

namespace updater {

std::string normalize_path_key(std::string_view path) { return std::string(path); }

std::string normalize_dir_key(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return normalize_path_key(folder) + '/';
}

std::vector<GameProcess> find_game_processes(const std::filesystem::path& folder, std::uint32_t own_pid,
                                             const std::filesystem::path& proc_root) {
    return try_find_game_processes(folder, own_pid, proc_root).value_or(std::vector<GameProcess>{});
}

std::optional<std::vector<GameProcess>> try_find_game_processes(const std::filesystem::path& folder,
                                                                std::uint32_t own_pid,
                                                                const std::filesystem::path& proc_root) {
    std::vector<std::string> keys{normalize_dir_key(folder.lexically_normal().string())};
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (!ec) {
        std::string key = normalize_dir_key(resolved.string());
        if (key != keys[0]) keys.push_back(std::move(key));
    }
    std::vector<GameProcess> out;
    auto processes = platform::list_processes(proc_root);
    if (!processes) return std::nullopt;
    for (const platform::ProcessInfo& p : *processes) {
        if (p.pid <= 0 || static_cast<std::uint32_t>(p.pid) == own_pid || !p.exe) continue;
        const std::string image = p.exe->string();
        const std::string key = normalize_path_key(image);
        for (const std::string& k : keys) {
            if (key.compare(0, k.size(), k) == 0) {
                out.push_back({static_cast<std::uint32_t>(p.pid), image});
                break;
            }
        }
    }
    return out;
}

bool lists_server(const std::vector<GameProcess>& processes) {
    for (const GameProcess& p : processes)
        if (std::filesystem::path(p.image_path).filename() == "server") return true;
    return false;
}

}  // namespace updater
