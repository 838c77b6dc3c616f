#include "client/shell/settings_store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "client/shell/settings_sections.hpp"
#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/paths.hpp"

namespace client::shell {

namespace fs = std::filesystem;
namespace json = base::json;

SettingsFiles select_settings_files(const DataPaths& paths, const std::optional<fs::path>& settings_option,
                                    bool no_settings) {
    if (settings_option) return std::vector<fs::path>{*settings_option};
    if (no_settings) return std::nullopt;
    return paths.settings_files;
}

namespace {

enum class ReadOutcome { Missing, Failed, Read };

struct FileBytes {
    ReadOutcome outcome = ReadOutcome::Missing;
    std::string bytes;
    std::string error;     // the system's text, for Failed
    bool too_large = false;
};

// The whole file, refused before reading when it is larger than the bound.
FileBytes read_bounded(const fs::path& path) {
    FileBytes out;
    // Opened without waiting: a named pipe in its place would otherwise hold the start until a
    // writer came.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return out;
        out.outcome = ReadOutcome::Failed;
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) {
        out.outcome = ReadOutcome::Failed;
        out.error = std::strerror(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        out.outcome = ReadOutcome::Failed;
        out.error = std::strerror(EISDIR);
        return out;
    }
    // A pipe, socket or device holds no settings and may never end; it is skipped and kept.
    if (!S_ISREG(st.st_mode)) {
        out.outcome = ReadOutcome::Failed;
        out.error = "not a regular file";
        return out;
    }
    if (auto blocking = platform::set_nonblocking(fd.get(), false); !blocking) {
        out.outcome = ReadOutcome::Failed;
        out.error = blocking.error().message;
        return out;
    }
    out.outcome = ReadOutcome::Read;
    if (st.st_size > static_cast<off_t>(SETTINGS_MAX_BYTES)) {
        out.too_large = true;
        return out;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.outcome = ReadOutcome::Failed;
            out.error = std::strerror(errno);
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
        // The file grew while being read.
        if (out.bytes.size() > SETTINGS_MAX_BYTES) {
            out.too_large = true;
            out.bytes.clear();
            return out;
        }
    }
    return out;
}

// "line L, column C: reason" from the reader becomes "reason at line L column C".
std::string parse_reason(const json::ParseError& e) {
    std::string_view msg = e.error.message;
    if (const auto colon = msg.find(": "); e.line != 0 && colon != std::string_view::npos) msg.remove_prefix(colon + 2);
    if (e.line == 0) return std::string(msg);
    return fmt::format("{} at line {} column {}", msg, e.line, e.column);
}

json::Value sorted(const json::Value& v) {
    if (const json::Object* o = v.as_object()) {
        json::Object out;
        out.reserve(o->size());
        for (const auto& [k, member] : *o) out.emplace_back(k, sorted(member));
        std::sort(out.begin(), out.end(), [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
        return json::Value(std::move(out));
    }
    if (const json::Array* a = v.as_array()) {
        json::Array out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(sorted(e));
        return json::Value(std::move(out));
    }
    return v;
}

void log_all(std::span<const std::string> lines) {
    for (const auto& line : lines) engine::log::warn(SETTINGS_LOG, "{}", line);
}

// Held across a read-modify-write, so a client and its relaunched successor
// do not interleave (they would share one ".tmp" too).
base::Result<platform::FileLock> lock_settings(const fs::path& first) {
    // A folder that cannot be made (a link to a drive not mounted) is named, not met as the
    // lock file's "No such file or directory".
    if (first.has_parent_path())
        if (auto made = platform::create_folders(first.parent_path()); !made) return std::unexpected(made.error());
    const fs::path lock = fs::path(first.string() + ".lock");
    for (int attempt = 0;; ++attempt) {
        auto held = platform::lock_file(lock);
        if (held || held.error().kind != base::ErrorKind::Busy || attempt == 200) return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string too_large_reason() { return fmt::format("larger than {} bytes", SETTINGS_MAX_BYTES); }

// How a warning naming a corrupt file begins: the save that moves that file aside ends it.
std::string corrupt_warning_head(const fs::path& path) { return path.string() + ": corrupt ("; }

}  // namespace

std::expected<json::Value, std::string> parse_settings_document(std::string_view bytes) {
    if (bytes.size() > SETTINGS_MAX_BYTES) return std::unexpected(too_large_reason());
    auto parsed = json::parse_with_position(bytes, json::Limits{SETTINGS_MAX_BYTES, 64});
    if (!parsed) return std::unexpected(parse_reason(parsed.error()));
    if (!parsed->is_object()) return std::unexpected(std::string("not a JSON object"));
    return std::move(*parsed);
}

SettingsRead read_settings_file(std::span<const fs::path> candidates) {
    SettingsRead out;
    for (const fs::path& path : candidates) {
        FileBytes file = read_bounded(path);
        if (file.outcome == ReadOutcome::Missing) continue;
        if (file.outcome == ReadOutcome::Failed) {
            out.warnings.push_back(fmt::format("{}: {}; skipped", path.string(), file.error));
            out.skipped.push_back(path);
            out.unreadable = true;
            continue;
        }
        std::string reason;
        if (file.too_large) {
            reason = too_large_reason();
        } else {
            auto parsed = parse_settings_document(file.bytes);
            if (parsed) {
                // From the file system itself: std::filesystem gives no time past the year 2262.
                auto stamp = platform::file_stamp(path);
                out.documents.push_back(
                    SettingsDoc{stamp ? std::optional(*stamp) : std::nullopt, std::move(*parsed)});
                continue;
            }
            reason = std::move(parsed.error());
        }
        out.warnings.push_back(
            fmt::format("{}{}); defaults used, renamed .bad on the next save", corrupt_warning_head(path), reason));
        out.corrupt.push_back(path);
        out.unreadable = true;
    }
    return out;
}

namespace {

enum class Shape : std::uint8_t { Object, Array };

struct SectionShape {
    std::string_view name;
    Shape shape;
    bool null_allowed;  // the window section is written as null when no placement is known
};

constexpr SectionShape SECTION_SHAPES[] = {
    {"audio", Shape::Object, false},  {"controls", Shape::Object, false}, {"graphics", Shape::Object, false},
    {"hotbar", Shape::Array, false},  {"music", Shape::Object, false},    {"servers", Shape::Array, false},
    {"ui", Shape::Object, false},     {"window", Shape::Object, true},
};

std::string_view kind_words(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return "a boolean";
        case json::Kind::Int:
        case json::Kind::UInt:
        case json::Kind::Float: return "a number";
        case json::Kind::String: return "a string";
        case json::Kind::Array: return "an array";
        case json::Kind::Object: return "an object";
    }
    return "a value";
}

}  // namespace

std::vector<std::string> section_type_warnings(const json::Value& doc) {
    std::vector<std::string> out;
    const json::Object* members = doc.as_object();
    if (!members) return out;
    for (const auto& [key, value] : *members) {
        const auto* known = std::find_if(std::begin(SECTION_SHAPES), std::end(SECTION_SHAPES),
                                         [&](const SectionShape& s) { return s.name == key; });
        if (known == std::end(SECTION_SHAPES)) continue;
        if (known->null_allowed && value.is_null()) continue;
        const bool fits = known->shape == Shape::Object ? value.is_object() : value.is_array();
        if (fits) continue;
        out.push_back(fmt::format("settings: section \"{}\" is {}, not {}; defaults used", key, kind_words(value),
                                  known->shape == Shape::Object ? "an object" : "an array"));
    }
    return out;
}

std::string setting_value_warning(std::string_view section, std::string_view key, const json::Value& stored,
                                  std::string_view problem, std::string_view used) {
    return fmt::format("settings: {}.{} {} {}; {} used", section, key, json::to_json_text(stored, json::Style::compact()),
                       problem, used);
}

const SettingsDoc* newest_settings_doc(std::span<const SettingsDoc> docs) {
    const SettingsDoc* pick = nullptr;
    for (const SettingsDoc& d : docs) {
        if (!pick) {
            pick = &d;
            continue;
        }
        const auto older = [](const platform::FileStamp& a, const platform::FileStamp& b) {
            return a.modified_s < b.modified_s || (a.modified_s == b.modified_s && a.modified_ns < b.modified_ns);
        };
        if (d.modified && (!pick->modified || older(*pick->modified, *d.modified))) pick = &d;
    }
    return pick;
}

LoadedSettings load_settings(const SettingsFiles& files) {
    LoadedSettings out;
    if (!files) return out;
    out.files = files;
    SettingsRead read = read_settings_file(*files);
    if (const SettingsDoc* d = newest_settings_doc(read.documents)) {
        out.doc = d->object;
        for (std::string& w : section_type_warnings(out.doc)) read.warnings.push_back(std::move(w));
        for (std::string& w : section_value_warnings(out.doc)) read.warnings.push_back(std::move(w));
    }
    log_all(read.warnings);
    out.corrupt = std::move(read.corrupt);
    out.warnings = std::move(read.warnings);
    out.skipped = std::move(read.skipped);
    out.unreadable = read.unreadable;
    return out;
}

std::string settings_text(const json::Value& doc) {
    return json::to_json_text(sorted(doc), json::Style{true, false, false});
}

base::Status save_settings_section(LoadedSettings& loaded) {
    if (!loaded.files) return {};
    if (!loaded.doc.is_object()) loaded.doc = json::Value::object();
    loaded.doc.set("format", 2);
    const std::string text = settings_text(loaded.doc);
    // The written form is larger than the one read (a value a line, indented): a document the
    // reader would refuse is not written, or the next start would set every section aside.
    if (text.size() > SETTINGS_MAX_BYTES && !loaded.files->empty())
        return base::fail(base::ErrorKind::Io,
                          fmt::format("{}: {}; left as it is", loaded.files->front().string(), too_large_reason()));
    for (const fs::path& bad : std::exchange(loaded.corrupt, {})) {
        std::error_code ec;
        fs::rename(bad, fs::path(bad.string() + ".bad"), ec);
        if (ec) {
            engine::log::warn(SETTINGS_LOG, "{}: cannot rename the corrupt file ({})", bad.string(), ec.message());
            continue;
        }
        // What stands there now is this save's file: damage met in it later is news, even in the
        // same words.
        std::erase_if(loaded.warnings, [&](const std::string& w) { return w.starts_with(corrupt_warning_head(bad)); });
    }
    std::vector<std::string> notes;
    for (const fs::path& target : *loaded.files) {
        if (std::find(loaded.skipped.begin(), loaded.skipped.end(), target) != loaded.skipped.end()) {
            notes.push_back(fmt::format("{}: unreadable; left as it is", target.string()));
            continue;
        }
        if (target.has_parent_path())
            if (auto made = platform::create_folders(target.parent_path()); !made) {
                notes.push_back(fmt::format("{}: {}", target.string(), made.error().message));
                continue;
            }
        // Saved on the frame thread as a setting changes: no flush and one rename, so a
        // slow disk or a refused rename does not hold the frame.
        auto written = platform::atomic_write(target, text, platform::Durability::Prompt);
        if (written) return {};
        std::error_code ec;
        fs::remove(platform::atomic_write_temp_path(target), ec);
        notes.push_back(fmt::format("{}: {}", target.string(), written.error().message));
    }
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "; " : "") + notes[i];
    return base::fail(base::ErrorKind::Io, std::move(joined));
}

base::Status save_section(LoadedSettings& loaded, std::string_view key, json::Value value) {
    if (!loaded.files) return {};
    std::optional<platform::FileLock> lock;
    if (!loaded.files->empty()) {
        auto held = lock_settings(loaded.files->front());
        if (held) {
            lock = std::move(*held);
        } else if (held.error().kind == base::ErrorKind::Busy) {
            return base::fail(base::ErrorKind::Busy, fmt::format("{}: {}", loaded.files->front().string(),
                                                                  "another process is saving the settings"));
        }
        // Any other failure to lock (a read-only folder, say) shows again in the save's own notes.
    }
    // Re-read: sections other writers saved since the load survive. A file that went bad since
    // is named as the start names it, before this save moves it aside or passes it over; one the
    // load or an earlier save named, and still as it was, is not named again at every save.
    SettingsRead read = read_settings_file(*loaded.files);
    for (const std::string& line : read.warnings)
        if (std::find(loaded.warnings.begin(), loaded.warnings.end(), line) == loaded.warnings.end())
            engine::log::warn(SETTINGS_LOG, "{}", line);
    loaded.warnings = read.warnings;
    const SettingsDoc* newest = newest_settings_doc(read.documents);
    loaded.doc = newest ? newest->object : json::Value::object();
    loaded.corrupt = std::move(read.corrupt);
    loaded.skipped = std::move(read.skipped);
    loaded.doc.set(std::string(key), std::move(value));
    return save_settings_section(loaded);
}

bool valid_player_name(std::string_view name) {
    if (name.empty() || name.size() > 16) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<std::string> load_player_name(const SettingsFiles& files) {
    if (!files) return std::nullopt;
    SettingsRead read = read_settings_file(*files);
    std::vector<std::string> warnings = std::move(read.warnings);
    std::vector<SettingsDoc> named;
    std::vector<std::string> names;
    for (const SettingsDoc& d : read.documents) {
        const json::Value* v = d.object.find("name");
        if (!v) continue;
        if (const std::string* s = v->as_string()) {
            if (valid_player_name(*s)) {
                named.push_back(SettingsDoc{d.modified, json::Value::object()});
                names.push_back(*s);
            } else {
                warnings.push_back(fmt::format("settings: name {} is not 1-16 ASCII letters, digits, _ or -; ignored",
                                               json::to_json_text(*v, json::Style::compact())));
            }
        } else {
            warnings.push_back(fmt::format("settings: name is {}, not a string", json::to_json_text(*v, json::Style::compact())));
        }
    }
    log_all(warnings);
    const SettingsDoc* pick = newest_settings_doc(named);
    if (!pick) return std::nullopt;
    return names[static_cast<std::size_t>(pick - named.data())];
}

void save_player_name(const SettingsFiles& files, std::string_view name) {
    // save_section reads the files again itself; loading them here would only log the start's
    // warnings a second time.
    LoadedSettings loaded;
    loaded.files = files;
    if (auto saved = save_section(loaded, "name", json::Value(name)); !saved)
        engine::log::warn(SETTINGS_LOG, "cannot save the player name ({})", saved.error().message);
}

}  // namespace client::shell
