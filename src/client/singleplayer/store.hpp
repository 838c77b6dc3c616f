#pragma once
// The player's worlds on disk: one folder each directly in the worlds folder, the server's
// files beside the client's own record `client.json`. Names, seeds, creating, renaming,
// recording play time and deleting behind its guard.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/app/worlds.hpp"

namespace client::singleplayer {

using app::WorldSummary;

inline constexpr std::size_t WORLD_NAME_MAX = 32;

// 1..limit characters, not blank after trimming, no control characters.
bool valid_world_name(std::string_view name, std::size_t limit = WORLD_NAME_MAX);
// A regular `client.json` or `level.json` (no link, no folder) in the folder.
bool is_world_folder(const std::filesystem::path& folder);
// The record's valid name, else the folder's last component cut to 32 characters, a byte that
// is not UTF-8 and a control character each read as U+FFFD.
std::string world_display_name(const base::json::Value& record, const std::filesystem::path& folder);
std::optional<WorldSummary> read_world_summary(const std::filesystem::path& folder);
// Bytes of regular files down to `depth` levels; links count nothing.
std::uint64_t folder_size(const std::filesystem::path& folder, int depth);
// The summary with its size, as the listing shows it.
std::optional<WorldSummary> read_world_row(const std::filesystem::path& folder);
std::vector<WorldSummary> list_worlds(const std::filesystem::path& worlds_folder);

// Lower-case ASCII letters and digits, one '-' for each run of anything else; "world" when empty.
std::string folder_slug(std::string_view name);
base::Result<std::filesystem::path> create_world(const std::filesystem::path& worlds_folder, std::string_view name,
                                                 std::uint64_t seed);
// Refused, writing nothing, when the folder is no longer a world folder of its own (gone,
// emptied, or a link or a file in its place).
base::Status rename_world(const std::filesystem::path& folder, std::string_view name);
base::Status update_world_record(const std::filesystem::path& folder, std::uint64_t seconds_played);
// Sorted keys, two-space indent, no final newline; through the atomic write without a flush
// and with one rename, since it runs on the frame thread.
base::Status write_world_record(const std::filesystem::path& folder, const base::json::Value& record);
std::string world_record_text(const base::json::Value& record);

// Checks the target (no link, a folder directly in the canonical worlds folder, a world
// folder whose session.lock no server holds) and removes that checked path with its content,
// holding the lock meanwhile.
base::Status check_delete_target(const std::filesystem::path& worlds_folder, const std::filesystem::path& target);

std::uint64_t random_seed();
// Digits that fit 64 bits give that number; other text its FNV-1a hash; blank a random seed.
std::uint64_t parse_seed(std::string_view text);
// The number a seed text stands for, when it is not the text itself.
std::string seed_hint(std::string_view text);

// Unix seconds now, 0 before 1970.
std::uint64_t unix_now();

}  // namespace client::singleplayer
