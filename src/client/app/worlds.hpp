#pragma once
// Where the local worlds live and the list of world folders there, newest first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace client::app {

struct WorldSummary {
    std::filesystem::path folder;
    std::string name;
    std::uint64_t last_played_s = 0;  // Unix seconds, 0 when unknown
    std::optional<std::uint64_t> seed;
    std::optional<std::string> worldgen;
    std::optional<std::filesystem::path> thumbnail;
    std::uint64_t created_s = 0;
    std::uint64_t play_s = 0;
    std::uint64_t size = 0;  // bytes; the listing alone fills it in
};

// --data-dir joined with "worlds" when given, else the data folder's "worlds".
std::filesystem::path worlds_dir(const std::filesystem::path& data_paths_root,
                                 const std::optional<std::filesystem::path>& data_folder);

using SummaryFn = std::function<std::optional<WorldSummary>(const std::filesystem::path&)>;
// Real folders only (no links); newest first, equal times by name in byte order.
std::vector<WorldSummary> list_dir_sorted(const std::filesystem::path& folder, const SummaryFn& summary);

}  // namespace client::app
