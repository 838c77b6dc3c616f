/*
 * Turns manifest JSON into a checked Manifest and back. read_manifest_file loads the text under
 * the size limit and hands it to parse_manifest, which copies out the two known fields;
 * format_manifest writes the same two keys.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/fd.hpp"
#include "updater/install_source.hpp"

namespace updater {

namespace {

// Shared by the refusals in parse_manifest, so they have one kind and prefix; read_manifest_file
// then puts the path in front, as in "<path>: manifest: no version string".
base::Error corrupt(std::string_view why) { return base::Error{base::ErrorKind::Corrupt, fmt::format("manifest: {}", why)}; }

}  // namespace

base::Result<Manifest> parse_manifest(std::string_view json) {
    base::json::Limits limits;
    limits.max_bytes = MANIFEST_MAX_BYTES;
    limits.max_depth = 16;
    auto doc = base::json::parse(json, limits);
    if (!doc) return std::unexpected(corrupt(doc.error().message));
    if (!doc->is_object()) return std::unexpected(corrupt("not a JSON object"));
    Manifest out;
    const base::json::Value* version = doc->find(MANIFEST_VERSION_KEY);
    if (version == nullptr || !version->is_string()) return std::unexpected(corrupt("no version string"));
    // The value is quoted as JSON text, so a line feed or quote inside it is escaped in the
    // message.
    if (version->as_string()->size() > VERSION_MAX || !is_semantic_version(*version->as_string()))
        return std::unexpected(corrupt(fmt::format("version {} is not a semantic version",
                                                   base::json::to_json_text(*version, base::json::Style::compact()))));
    out.version = *version->as_string();
    // A null channel counts as absent, but a malformed one is an error, so it can't silently fall
    // back to DEFAULT_CHANNEL.
    if (const base::json::Value* channel = doc->find(MANIFEST_CHANNEL_KEY); channel != nullptr && !channel->is_null()) {
        if (!channel->is_string() || !is_valid_channel(*channel->as_string()))
            return std::unexpected(corrupt(fmt::format("bad channel {}",
                                                       base::json::to_json_text(*channel, base::json::Style::compact()))));
        out.channel = *channel->as_string();
    }
    return out;
}

base::Result<Manifest> read_manifest_file(const std::filesystem::path& path) {
    auto text = platform::read_file(path, MANIFEST_MAX_BYTES);
    if (!text) return std::unexpected(text.error());
    auto m = parse_manifest(*text);
    if (!m) return base::fail(m.error().kind, fmt::format("{}: {}", path.string(), m.error().message));
    return m;
}

// Writes the fields unchecked: the text reads back only if version and channel would pass
// parse_manifest.
std::string format_manifest(const Manifest& manifest) {
    base::json::Writer w(base::json::Style::compact());
    w.begin_object().key(MANIFEST_VERSION_KEY).string(manifest.version);
    if (manifest.channel) w.key(MANIFEST_CHANNEL_KEY).string(*manifest.channel);
    w.end_object();
    return w.finish() + "\n";
}

}  // namespace updater
