#pragma once
// Where an installed game finds its releases. The install-and-update framework lays an install
// out as root/{update, packages/, current/}: `update` is its update program, `current` the
// running version's folder with the version manifest (manifest.hpp) in it. `update.json` beside the game names
// the release source: an https base URL, a plain http base URL on this machine, or a folder.
// A bad configuration turns updates off with a message and is never retried.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace updater {

inline constexpr std::string_view UPDATE_PROGRAM = "update";
inline constexpr std::string_view PACKAGES_FOLDER = "packages";
inline constexpr std::string_view CURRENT_FOLDER = "current";
inline constexpr std::string_view UPDATE_CONFIG = "update.json";
// Beside a package the update program could not install, why (one line of text); the game
// shows it when the player next asks to restart into that package, then removes it.
inline constexpr std::string_view INSTALL_FAILED_SUFFIX = ".failed";
inline constexpr std::size_t VERSION_MAX = 64;

struct InstallInfo {
    std::filesystem::path root;        // holds the update program
    std::filesystem::path app_folder;  // holds the running game
    std::string version;               // from the version manifest, trimmed
    friend bool operator==(const InstallInfo&, const InstallInfo&) = default;
};

// The install the executable runs from; none outside one (a build tree, say).
std::optional<InstallInfo> locate_install(const std::filesystem::path& executable);
// The version of a version text: between the first <version> and the next </version>, or
// the whole text without them, trimmed; none unless it is a semantic version of ≤ 64 bytes.
std::optional<std::string> manifest_version(std::string_view manifest);
bool is_semantic_version(std::string_view text);

struct HttpsSource {
    std::string url;
    friend bool operator==(const HttpsSource&, const HttpsSource&) = default;
};
struct HttpSource {
    std::string url;
    friend bool operator==(const HttpSource&, const HttpSource&) = default;
};
struct FolderSource {
    std::filesystem::path folder;
    friend bool operator==(const FolderSource&, const FolderSource&) = default;
};
using SourceLocation = std::variant<HttpsSource, HttpSource, FolderSource>;

struct ConfigRefusal {
    enum class Kind : std::uint8_t { Off, Refused };
    Kind kind = Kind::Off;
    std::string message;
    friend bool operator==(const ConfigRefusal&, const ConfigRefusal&) = default;
};

// Where the folder forms of a source take their variables: %USERPROFILE% is the home folder,
// %APPDATA% and %LOCALAPPDATA% the data home ($XDG_DATA_HOME, else ~/.local/share).
struct SourceEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;
    static SourceEnvironment from_process();
};

std::variant<SourceLocation, ConfigRefusal> resolve_update_source(std::string_view source, const SourceEnvironment& env);
// The rest after the prefix, ASCII letters compared without case; none when the text does not
// start with it or the cut would split a character.
std::optional<std::string_view> strip_source_prefix(std::string_view text, std::string_view prefix);
// The host of an http(s) base URL (a slice of `rest`), or the refusal's message.
std::variant<std::string_view, std::string> parse_source_url(std::string_view whole, std::string_view rest);
bool is_loopback_host(std::string_view host);
bool is_valid_channel(std::string_view channel);
std::string format_config_refusal(const ConfigRefusal& refusal);

// The checks of update.json's text, in order: format 1, a source string, a valid channel when
// one is given (only validated), then the source.
std::variant<SourceLocation, ConfigRefusal> read_update_config(std::string_view json, const SourceEnvironment& env);

}  // namespace updater
