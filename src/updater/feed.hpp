#pragma once
// The release feed: one JSON object {"Assets": [entry, ...]} per channel, and the strict rules
// for the names that come out of it (channels, package file names).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "updater/release_package.hpp"  // FEED_MAX_BYTES

namespace updater {

inline constexpr std::size_t FEED_MAX_ENTRIES = 4096;
inline constexpr std::size_t CHANNEL_MAX = 32;
inline constexpr std::size_t FILE_NAME_MAX = 255;

struct FeedEntry {
    std::string package_id;
    std::string version;
    std::string type;  // "full" or "delta", any letter case
    std::string file_name;
    std::string sha1;
    std::string sha256;  // 64 lower-case hex digits for packages we accept
    std::uint64_t size = 0;
    std::string notes_markdown;
    std::string notes_html;
    bool is_full() const;
    friend bool operator==(const FeedEntry&, const FeedEntry&) = default;
};

// A feed's text; the error names what is wrong. Trailing text other than JSON white space fails.
base::Result<std::vector<FeedEntry>> parse_feed(std::string_view text);
// The feed's text again (the packaging tool's writer and the tests use it).
std::string feed_json(const std::vector<FeedEntry>& entries);

// "feed: bad channel \"..\"" unless 1..32 bytes of letters, digits, '-' and '_'.
base::Status check_feed_channel(std::string_view channel);
// "feed: bad file name \"..\"" unless 1..255 bytes of letters, digits, '-', '.', '_', not starting with '.'.
base::Status check_file_name(std::string_view name);
// The text in double quotes with JSON escapes, as the refusals show names.
std::string quoted(std::string_view text);

}  // namespace updater
