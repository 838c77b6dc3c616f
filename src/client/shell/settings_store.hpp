#pragma once
// settings.json: one JSON object, one section per feature. Reads are strict
// and bounded; every save writes the whole document through the atomic
// write, under a lock beside the file, after re-reading the newest document
// so that sections written by others survive.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/shell/paths.hpp"
#include "platform/files.hpp"

namespace client::shell {

// The run's candidate files; absent when the run stores no settings.
using SettingsFiles = std::optional<std::vector<std::filesystem::path>>;

inline constexpr std::size_t SETTINGS_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::string_view SETTINGS_LOG = "client::settings";

SettingsFiles select_settings_files(const DataPaths& paths, const std::optional<std::filesystem::path>& settings_option,
                                    bool no_settings);

struct SettingsDoc {
    std::optional<platform::FileStamp> modified;
    base::json::Value object;
};

struct SettingsRead {
    std::vector<SettingsDoc> documents;
    std::vector<std::filesystem::path> corrupt;
    std::vector<std::string> warnings;
    // Candidates that are there but could not be read: a save never writes over them, since
    // what they hold is unknown (another owner's copy, a failing disk).
    std::vector<std::filesystem::path> skipped;
    // A candidate could not be read or was corrupt.
    bool unreadable = false;
};

struct LoadedSettings {
    base::json::Value doc = base::json::Value::object();
    SettingsFiles files;
    std::vector<std::filesystem::path> corrupt;
    // What was named in the log and still stands: the load's warnings, then each save's re-read's.
    std::vector<std::string> warnings;
    std::vector<std::filesystem::path> skipped;
    bool unreadable = false;
};

// One file's bytes as the reader takes them: the document, or the reason it is corrupt.
std::expected<base::json::Value, std::string> parse_settings_document(std::string_view bytes);
SettingsRead read_settings_file(std::span<const std::filesystem::path> candidates);
// One warning for each section this client reads whose value is of the wrong JSON type (its
// reader then uses the defaults), in the document's order. The "name" section is checked where
// the name is read.
std::vector<std::string> section_type_warnings(const base::json::Value& doc);
// The warning for one value of a section that its reader could not take as stored, such as
// `settings: ui.scale 9 is outside 0.8..1.5; 1.5 used`.
std::string setting_value_warning(std::string_view section, std::string_view key, const base::json::Value& stored,
                                  std::string_view problem, std::string_view used);
// The first document, replaced only by a later one with a strictly newer time.
const SettingsDoc* newest_settings_doc(std::span<const SettingsDoc> docs);
// Reads the candidates and logs each warning, the chosen document's sections of the wrong type
// and the values its readers replace among them.
LoadedSettings load_settings(const SettingsFiles& files);

// Writes doc (with "format": 2) to the first candidate that takes it, passing over the skipped
// ones; renames the corrupt files to ".bad" first. Absent files: success, nothing written.
// Failure: the candidates' notes joined by "; " (empty without candidates).
base::Status save_settings_section(LoadedSettings& loaded);
// The read-modify-write every section writer uses: re-reads the newest
// document, sets the key, saves, all under the settings lock.
base::Status save_section(LoadedSettings& loaded, std::string_view key, base::json::Value value);

// The document's text: keys in ascending byte order at every level, two-space
// indent, no final newline.
std::string settings_text(const base::json::Value& doc);

// ---- the "name" section
bool valid_player_name(std::string_view name);
std::optional<std::string> load_player_name(const SettingsFiles& files);
void save_player_name(const SettingsFiles& files, std::string_view name);

}  // namespace client::shell
