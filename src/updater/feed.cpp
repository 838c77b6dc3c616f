#include "updater/feed.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/utf8.hpp"

namespace updater {
namespace {

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

base::Result<std::string> text_field(const base::json::Value& entry, std::string_view key, std::size_t index) {
    const base::json::Value* v = entry.find(key);
    if (!v || !v->is_string())
        return base::fail(base::ErrorKind::Corrupt, fmt::format("feed: Assets[{}].{} is not a string", index, key));
    return *v->as_string();
}

}  // namespace

bool FeedEntry::is_full() const {
    if (type.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != "full"[i]) return false;
    }
    return true;
}

base::Result<std::vector<FeedEntry>> parse_feed(std::string_view text) {
    if (text.size() > FEED_MAX_BYTES) return base::fail(base::ErrorKind::OutOfRange, "feed: body over 1 MiB");
    auto doc = base::json::parse(text, base::json::Limits{FEED_MAX_BYTES, 16});
    if (!doc) return base::fail(doc.error().kind, "feed: " + doc.error().message);
    const base::json::Value* assets = doc->find("Assets");
    if (!assets || !assets->is_array()) return base::fail(base::ErrorKind::Corrupt, "feed: no Assets array");
    if (assets->size() > FEED_MAX_ENTRIES)
        return base::fail(base::ErrorKind::OutOfRange, fmt::format("feed: more than {} entries", FEED_MAX_ENTRIES));
    std::vector<FeedEntry> out;
    out.reserve(assets->size());
    std::size_t index = 0;
    for (const base::json::Value& item : *assets->as_array()) {
        if (!item.is_object()) return base::fail(base::ErrorKind::Corrupt, fmt::format("feed: Assets[{}] is not an object", index));
        FeedEntry e;
        std::string* fields[] = {&e.package_id, &e.version, &e.type, &e.file_name, &e.sha1, &e.sha256, &e.notes_markdown, &e.notes_html};
        const char* keys[] = {"PackageId", "Version", "Type", "FileName", "SHA1", "SHA256", "NotesMarkdown", "NotesHtml"};
        for (std::size_t k = 0; k < 8; ++k) {
            auto v = text_field(item, keys[k], index);
            if (!v) return std::unexpected(v.error());
            *fields[k] = std::move(*v);
        }
        const base::json::Value* size = item.find("Size");
        const auto bytes = size ? size->as_u64() : std::nullopt;
        if (!bytes) return base::fail(base::ErrorKind::Corrupt, fmt::format("feed: Assets[{}].Size is not a byte count", index));
        e.size = *bytes;
        out.push_back(std::move(e));
        ++index;
    }
    return out;
}

std::string feed_json(const std::vector<FeedEntry>& entries) {
    base::json::Value assets = base::json::Value::array();
    for (const FeedEntry& e : entries) {
        base::json::Value v = base::json::Value::object();
        v.set("PackageId", e.package_id);
        v.set("Version", e.version);
        v.set("Type", e.type);
        v.set("FileName", e.file_name);
        v.set("SHA1", e.sha1);
        v.set("SHA256", e.sha256);
        v.set("Size", e.size);
        v.set("NotesMarkdown", e.notes_markdown);
        v.set("NotesHtml", e.notes_html);
        assets.push_back(std::move(v));
    }
    base::json::Value doc = base::json::Value::object();
    doc.set("Assets", std::move(assets));
    return base::json::to_json_text(doc, base::json::Style::compact());
}

std::string quoted(std::string_view text) {
    return base::json::to_json_text(base::json::Value(base::utf8_lossy(text)), base::json::Style::compact());
}

base::Status check_feed_channel(std::string_view channel) {
    bool ok = !channel.empty() && channel.size() <= CHANNEL_MAX;
    for (char c : channel) ok = ok && (letter_or_digit(c) || c == '-' || c == '_');
    if (!ok) return base::fail(base::ErrorKind::InvalidArgument, "feed: bad channel " + quoted(channel));
    return {};
}

base::Status check_file_name(std::string_view name) {
    bool ok = !name.empty() && name.size() <= FILE_NAME_MAX && name[0] != '.';
    for (char c : name) ok = ok && (letter_or_digit(c) || c == '-' || c == '.' || c == '_');
    if (!ok) return base::fail(base::ErrorKind::InvalidArgument, "feed: bad file name " + quoted(name));
    return {};
}

}  // namespace updater
