#pragma once
// Short, clean release notes for the update card: a version, an optional title and date, and at
// most five bullets, read from a small subset of markdown. An update lists the notes of its
// target and of the releases it skips over, newest first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace updater {

struct FeedEntry;

inline constexpr std::size_t NOTES_MARKDOWN_MAX = 8192;
inline constexpr std::size_t NOTE_BULLETS_MAX = 5;
inline constexpr std::size_t NOTE_BULLET_BYTES = 96;
inline constexpr std::size_t NOTE_TITLE_BYTES = 48;
inline constexpr std::size_t NOTE_VERSION_BYTES = 32;
inline constexpr std::size_t SKIPPED_NOTES_MAX = 9;

struct ReleaseNotes {
    std::string version;
    std::vector<std::string> bullets;
    std::optional<std::string> released;  // "YYYY-MM-DD" as written
    std::optional<std::string> title;     // never empty
    friend bool operator==(const ReleaseNotes&, const ReleaseNotes&) = default;
};

struct ParsedNotes {
    std::vector<std::string> bullets;
    std::optional<std::string> title;  // may be empty here
    std::optional<std::string> released;
};

// The JSON form {"title", "bullets"} (or [title, bullets]) of the what's-new card.
struct Notes {
    std::string title;
    std::vector<std::string> bullets;
    std::string to_markdown() const;
};
base::Result<Notes> notes_from_json(std::string_view json);

struct VersionTriple {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Drops control characters, trims white space, and cuts to `budget` bytes on a character boundary.
std::string clean_note_text(std::string_view text, std::size_t budget);
ParsedNotes parse_release_notes(std::string_view markdown);
ReleaseNotes release_notes_for(std::string_view version, std::string_view markdown);
// Major.minor.patch before any "-" or "+" tag.
std::optional<VersionTriple> parse_version_triple(std::string_view text);
// 0..255 from bytes [start, end) of text, an optional leading "+".
std::optional<std::uint8_t> parse_small_number(std::string_view text, std::size_t start, std::size_t end);
// The target's notes, then those of up to nine skipped releases of the same package, newest first.
std::vector<ReleaseNotes> collect_release_notes(const std::vector<FeedEntry>& entries, std::string_view running,
                                                const FeedEntry& target);

}  // namespace updater
