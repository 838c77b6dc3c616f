#pragma once
// Where the client keeps its files: the data folder with settings.json and
// the worlds folder, decided once per process. The data folder is the user's
// data home ($XDG_DATA_HOME/terravell-zint, else ~/.local/share/terravell-zint)
// unless the install says it is portable: a ".portable" file in the root of an
// updater install keeps the data in that root, one beside a program that runs
// outside such an install keeps it beside the program. Resolution checks that
// the folder can be written but creates nothing: the settings store makes it
// on its first save.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client::shell {

// The updater install the running program came from.
struct InstallRecord {
    std::filesystem::path root;
    std::string version;
};

struct DataPaths {
    // settings.json of the data folder, or empty when there is none.
    std::vector<std::filesystem::path> settings_files;
    std::filesystem::path worlds;
    // Lines start-up logs as warnings.
    std::vector<std::string> notices;
    std::optional<InstallRecord> install;
    std::optional<std::filesystem::path> asset_root;

    // The parent of `worlds` when there is a settings file.
    std::optional<std::filesystem::path> data_folder() const;
};

inline constexpr std::string_view NO_DATA_FOLDER_NOTICE =
    "paths: neither XDG_DATA_HOME nor HOME is set: no settings file, settings are not kept";
inline constexpr std::string_view TEMP_WORLDS_NOTICE = "paths: worlds are not kept (they go to the temp dir)";

// What resolution looks at, gathered once so tests can give their own.
struct PathInputs {
    std::filesystem::path program_folder;  // empty when the program's own path is unknown
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> account_home;  // the user database's home
    std::optional<std::string> xdg_runtime_dir;
    std::optional<std::string> tmpdir;
    std::uint32_t uid = 0;
};
PathInputs current_path_inputs();

DataPaths resolve_paths(const PathInputs& in);
// The process's record, resolved on the first call (safe from several threads).
const DataPaths& data_paths();

// A folder for this user alone: made 0700 when missing; refused when it is a
// link, not a folder, another user's, or open to others.
bool claim_private_folder(const std::filesystem::path& folder, std::uint32_t uid);

// The lexical components of a path, lower-cased, "." dropped and ".." applied
// where a name precedes it.
std::vector<std::string> path_key_components(const std::filesystem::path& path);
// True when an absolute candidate does not lie inside the folder (any absolute
// candidate when no folder is given).
bool path_outside(const std::filesystem::path& candidate, const std::optional<std::filesystem::path>& folder);

}  // namespace client::shell
