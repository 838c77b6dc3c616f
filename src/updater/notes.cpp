/*
 * Reduces release notes to a title, bullets and a date of bounded size, and picks which releases'
 * notes to show for an update. collect_release_notes chooses the entries and passes each through
 * release_notes_for, which parses the markdown line by line and cleans every piece of text. Apart
 * from that path, notes_from_json reads a title and bullets from JSON, and to_markdown writes them
 * with the same "# " and "- " marks the parser recognises. Nothing is kept between calls.
 */
#include "updater/notes.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/json/reader.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "updater/feed.hpp"

namespace updater {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A date "YYYY-MM-DD" with month 1..12 and day 1..31.
bool valid_date(std::string_view d) {
    // The length test comes first because the fixed indexes below rely on it.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    // parse_small_number accepts a leading plus, so without this loop "2024-+1-05" would pass as
    // month 1.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(d[i])) return false;
    const auto month = parse_small_number(d, 5, 7);
    const auto day = parse_small_number(d, 8, 10);
    return month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

bool blank(std::string_view s) { return base::trim(s, base::Spaces::Unicode).empty(); }

}  // namespace

std::string clean_note_text(std::string_view text, std::size_t budget) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = base::utf8_sequence_length(text, i);
        if (n == 0) {
            // A byte that starts no valid sequence becomes U+FFFD, and stepping by one byte lets
            // the next valid character be found.
            kept += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(text[i]);
        // Drops C0 controls, DEL and the C1 range, which UTF-8 encodes as C2 80 to C2 9F. Tabs go
        // too, without a space in their place: "a", tab, "b" becomes "ab".
        const bool control = b0 <= 0x1F || b0 == 0x7F ||
                             (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (!control) kept.append(text.substr(i, n));
        i += n;
    }
    std::string_view t = base::trim(kept, base::Spaces::Unicode);
    // Trimmed again because the cut can expose a space: "ab cd" with a budget of 3 is cut to "ab "
    // and returned as "ab".
    if (t.size() > budget) t = base::trim(base::utf8_truncate(t, budget), base::Spaces::Unicode);
    return std::string(t);
}

ParsedNotes parse_release_notes(std::string_view markdown) {
    ParsedNotes out;
    std::string_view text = base::utf8_truncate(markdown, NOTES_MARKDOWN_MAX);
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The last line may lack a line feed. npos + 1 wraps to 0, so without this case the same
        // text would come round forever.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2) continue;
        if (starts_with(line, "# ")) {
            // The first heading wins even if it cleans to nothing; release_notes_for then leaves
            // the title unset. "## " headings don't match.
            if (!out.title) out.title = clean_note_text(line.substr(2), NOTE_TITLE_BYTES);
        } else if (starts_with(line, "- ") || starts_with(line, "* ")) {
            std::string bullet = clean_note_text(line.substr(2), NOTE_BULLET_BYTES);
            // Empty bullets don't use up the limit. Once it is reached the loop still runs on,
            // since a title or date may follow.
            if (!bullet.empty() && out.bullets.size() < NOTE_BULLETS_MAX) out.bullets.push_back(std::move(bullet));
        } else if (line.size() >= 9 && starts_with(line, "Released ") && !out.released) {
            const std::string_view date = base::trim(line.substr(9), base::Spaces::Unicode);
            // A bad date leaves released unset, so a later "Released " line can still supply it.
            if (valid_date(date)) out.released = std::string(date);
        }
    }
    return out;
}

ReleaseNotes release_notes_for(std::string_view version, std::string_view markdown) {
    ParsedNotes parsed = parse_release_notes(markdown);
    ReleaseNotes notes;
    notes.version = clean_note_text(version, NOTE_VERSION_BYTES);
    notes.bullets = std::move(parsed.bullets);
    notes.released = std::move(parsed.released);
    if (parsed.title && !parsed.title->empty()) notes.title = std::move(parsed.title);
    return notes;
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
    // Drops pre-release and build parts, so "1.2.3-rc.1" and "1.2.3" give equal triples.
    text = text.substr(0, text.find_first_of("-+"));
    std::uint64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        // A part too large for 64 bits is refused here.
        if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<std::uint8_t> parse_small_number(std::string_view text, std::size_t start, std::size_t end) {
    // Reads the half-open range from start to end. The bounds are checked first because substr
    // throws when start is past the end of the text.
    if (start > end || end > text.size()) return std::nullopt;
    std::string_view s = text.substr(start, end - start);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // Three digits at most keep v within 999, so it can't overflow before the 255 test.
    if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
    unsigned v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

std::vector<ReleaseNotes> collect_release_notes(const std::vector<FeedEntry>& entries, std::string_view running,
                                                const FeedEntry& target) {
    // The target's notes come first whatever follows. With 1.0.0 running and target 1.3.0, entries
    // 1.1.0 and 1.2.0 give the order 1.3.0, 1.2.0, 1.1.0.
    std::vector<ReleaseNotes> list{release_notes_for(target.version, target.notes_markdown)};
    const auto from = parse_version_triple(running);
    const auto to = parse_version_triple(target.version);
    if (!from || !to) return list;
    std::map<VersionTriple, const FeedEntry*> kept;
    for (const FeedEntry& e : entries) {
        const auto v = parse_version_triple(e.version);
        // Both bounds are strict: the running version is no news, and the target is already in the
        // list.
        if (!v || e.package_id != target.package_id || !(*from < *v && *v < *to)) continue;
        auto [it, fresh] = kept.emplace(*v, &e);
        if (fresh) continue;
        const bool old_blank = blank(it->second->notes_markdown), new_blank = blank(e.notes_markdown);
        // Of two entries for one version, the one with non-blank notes wins; if that doesn't
        // decide, a full package beats one that isn't, and otherwise the earlier entry stays.
        if ((old_blank && !new_blank) || (old_blank == new_blank && e.is_full() && !it->second->is_full())) it->second = &e;
    }
    std::size_t added = 0;
    // The map is in ascending order, so walking it backwards gives the newest first and the limit
    // drops the oldest.
    for (auto it = kept.rbegin(); it != kept.rend() && added < SKIPPED_NOTES_MAX; ++it, ++added)
        list.push_back(release_notes_for(it->second->version, it->second->notes_markdown));
    return list;
}

std::string Notes::to_markdown() const {
    std::string md = "# " + title + "\n\n";
    for (const std::string& b : bullets) md += "- " + b + "\n";
    return md;
}

// Takes either a two-element array, title then bullets, or an object with those keys. One bullet
// of the wrong type fails the whole call. The strings are copied as they are, without
// clean_note_text.
base::Result<Notes> notes_from_json(std::string_view json) {
    auto doc = base::json::parse(json, base::json::Limits{1 << 20, 8});
    if (!doc) return std::unexpected(doc.error());
    const base::json::Value* title = nullptr;
    const base::json::Value* bullets = nullptr;
    if (doc->is_array()) {
        if (doc->size() != 2) return base::fail(base::ErrorKind::Corrupt, "notes: expected [title, bullets]");
        title = &(*doc->as_array())[0];
        bullets = &(*doc->as_array())[1];
    } else {
        title = doc->find("title");
        bullets = doc->find("bullets");
        if (!title) return base::fail(base::ErrorKind::Corrupt, "notes: missing field `title`");
        if (!bullets) return base::fail(base::ErrorKind::Corrupt, "notes: missing field `bullets`");
    }
    if (!title->is_string()) return base::fail(base::ErrorKind::Corrupt, "notes: title is not a string");
    if (!bullets->is_array()) return base::fail(base::ErrorKind::Corrupt, "notes: bullets is not an array");
    Notes out{*title->as_string(), {}};
    for (const base::json::Value& b : *bullets->as_array()) {
        if (!b.is_string()) return base::fail(base::ErrorKind::Corrupt, "notes: a bullet is not a string");
        out.bullets.push_back(*b.as_string());
    }
    return out;
}

}  // namespace updater
