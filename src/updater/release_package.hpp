#pragma once
// Making a release: the package, its entry in the channel's feed, and the feed's signature.
//
// The package is a gzip-compressed tar (pax) of the release folder with, at its top, the
// version's manifest.json (manifest.hpp), an update.json naming the base URL the release is
// published at, and update-key.pub (the signing key's public half), so the installed version
// checks the next feed with the same key. Symbolic links in the release folder are followed:
// the package holds only regular files and folders.
//
// The feed `releases.<channel>.json` beside it is one JSON object
//   {"Assets": [{"PackageId": "terravell-zint", "Version": "1.0.1", "Type": "full",
//                "FileName": "terravell-zint-1.0.1-linux-x64.tar.gz", "SHA1": "",
//                "SHA256": "<64 lowercase hex digits>", "Size": 12345,
//                "NotesMarkdown": "...", "NotesHtml": ""}, ...]}
// where a package's URL is the base URL, "/" and FileName. "SHA1" and "NotesHtml" are kept for
// the format and left empty: nothing here reads them. Publishing a version again replaces its
// entry; other entries stay in order. `releases.<channel>.json.sig` is the Ed25519 signature of
// the feed file's exact bytes, in the signature file form of digest.hpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace updater {

inline constexpr std::string_view PACKAGE_ID = "terravell-zint";
inline constexpr std::string_view PACKAGE_TYPE_FULL = "full";
inline constexpr std::size_t FEED_MAX_BYTES = 1024 * 1024;
// The largest package the updater downloads or installs.
inline constexpr std::uint64_t PACKAGE_MAX_BYTES = std::uint64_t{4} << 30;

std::string feed_file_name(std::string_view channel);       // releases.<channel>.json
std::string signature_file_name(std::string_view channel);  // releases.<channel>.json.sig
// terravell-zint-<version>-<channel>.tar.gz, with a '+' of the version written as '_'.
std::string package_file_name(std::string_view version, std::string_view channel);

struct ReleaseOptions {
    std::filesystem::path from;  // the release folder: client, server, assets, ...
    std::string version;
    std::string channel;
    std::filesystem::path key_file;  // the Ed25519 private key, PEM
    std::string base_url;
    std::filesystem::path out;
    std::optional<std::filesystem::path> notes_file;  // markdown
};

struct ReleaseMade {
    std::filesystem::path package;
    std::uint64_t size = 0;
    std::string sha256_hex;
    std::filesystem::path feed;
    std::filesystem::path signature;
};

using ReleaseLog = std::function<void(std::string_view)>;

base::Result<ReleaseMade> make_release(const ReleaseOptions& options, const ReleaseLog& log);

// Writes <prefix>.pem (the private key, mode 0600) and <prefix>.pub; refuses to replace either.
base::Status write_key_pair(const std::filesystem::path& prefix);

// The packaging tool's command line after argv[0]:
//   --from <dir> --version V --channel C --key <private PEM file> --base-url <url> --out <dir>
//   [--notes <markdown file>]
// or --gen-key <prefix>. The error message names the options.
struct ReleaseCommand {
    std::optional<ReleaseOptions> release;
    std::optional<std::filesystem::path> gen_key_prefix;
};
base::Result<ReleaseCommand> parse_release_args(std::span<const std::string> args);
inline constexpr std::string_view RELEASE_USAGE =
    "usage: package_release --from <dir> --version <V> --channel <C> --key <private PEM> --base-url <url> "
    "--out <dir> [--notes <markdown file>] | package_release --gen-key <out prefix>";

}  // namespace updater
