/*
 * Reads the settings document from the one path held in shell::SettingsFile and writes single
 * sections back through the shell's store.
 */
#include "client/frontend/settings_io.hpp"

#include <filesystem>
#include <vector>

#include "client/shell/settings_store.hpp"

namespace client::frontend {

std::optional<base::json::Value> read_settings_doc(const shell::SettingsFile* file) {
    if (!file || !file->path) return std::nullopt;
    const std::vector<std::filesystem::path> candidates{*file->path};
    const shell::SettingsRead read = shell::read_settings_file(candidates);
    const shell::SettingsDoc* doc = shell::newest_settings_doc(read.documents);
    if (!doc) return std::nullopt;
    return doc->object;
}

base::Status save_settings_key(const shell::SettingsFile* file, std::string_view key, base::json::Value value) {
    if (!file || !file->path) return {};
    // Only the file list is filled in; save_section gets the key and the new value as arguments,
    // not through this struct.
    shell::LoadedSettings loaded;
    loaded.files = std::vector<std::filesystem::path>{*file->path};
    return shell::save_section(loaded, key, std::move(value));
}

}  // namespace client::frontend
