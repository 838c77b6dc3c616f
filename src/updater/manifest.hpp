#pragma once
// The version manifest of an installed version, `current/manifest.json`, and of a package (the
// same file at the archive's top): one JSON object
//   {"version": "1.0.0", "channel": "linux-x64"}
// "version" (required) is a semantic version of at most 64 bytes; "channel" (optional) names the
// release feed the version follows, "win" when absent. Other keys are ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace updater {

inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view MANIFEST_VERSION_KEY = "version";
inline constexpr std::string_view MANIFEST_CHANNEL_KEY = "channel";
// The feed channel of a manifest that names none.
inline constexpr std::string_view DEFAULT_CHANNEL = "win";
// What this build ships as.
inline constexpr std::string_view LINUX_CHANNEL = "linux-x64";
inline constexpr std::size_t MANIFEST_MAX_BYTES = 64 * 1024;

struct Manifest {
    std::string version;
    std::optional<std::string> channel;

    std::string_view feed_channel() const { return channel ? std::string_view(*channel) : DEFAULT_CHANNEL; }
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Strict: valid UTF-8 JSON of at most 64 KiB, an object, a semantic "version", and a "channel"
// that is null or a valid channel name. Errors are Corrupt with "manifest: " and the reason.
base::Result<Manifest> parse_manifest(std::string_view json);
base::Result<Manifest> read_manifest_file(const std::filesystem::path& path);
// Compact JSON with a trailing line feed; a missing channel is left out.
std::string format_manifest(const Manifest& manifest);

}  // namespace updater
