#include "client/singleplayer/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/shell/connect.hpp"
#include "client/singleplayer/local_server.hpp"
#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace client::singleplayer {
namespace fs = std::filesystem;
namespace json = base::json;

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The code points of the text; a byte that starts no well-formed sequence stands for U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = base::utf8_sequence_length(text, i);
        if (n == 0) {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
        char32_t c = 0;
        if (n == 1) c = b(0);
        if (n == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        if (n == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        if (n == 4) c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A regular file, its own metadata (no link followed).
bool regular_file_here(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The whole object, or none when the file is missing, unreadable, not JSON or not an object.
// Only a regular file (a link to one too) is opened: opening a pipe waits for a writer.
std::optional<json::Value> read_object(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    json::Limits limits;
    limits.max_bytes = std::size_t{1} << 20;
    auto doc = json::read_json_file(path, limits);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

std::optional<std::uint64_t> u64_of(const std::optional<json::Value>& doc, std::string_view key) {
    if (!doc) return std::nullopt;
    const json::Value* v = doc->find(key);
    return v ? v->as_u64() : std::nullopt;
}

// Quotes, backslashes and control characters escaped with a backslash.
std::string quoted_name(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", u);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

base::Error name_error(std::string_view name) {
    return {base::ErrorKind::InvalidArgument, "world name " + quoted_name(name) + " is not 1-32 characters"};
}

bool windows_device_name(std::string_view s) {
    static constexpr std::string_view THREE[] = {"con", "prn", "aux", "nul"};
    if (s.size() == 3) return std::find(std::begin(THREE), std::end(THREE), s) != std::end(THREE);
    if (s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt"))) return s[3] >= '1' && s[3] <= '9';
    return false;
}

// The keys every record holds, inserted when missing.
void complete_record(json::Value& record, const fs::path& folder) {
    if (!record.find("format")) record.set("format", json::Value(std::uint64_t{1}));
    if (!record.find("name")) record.set("name", json::Value(world_display_name(record, folder)));
    if (!record.find("mode")) record.set("mode", json::Value("creative"));
    if (!record.find("created")) record.set("created", json::Value(unix_now()));
}

// The record to rewrite: the stored object, else an empty one. A file that is there but holds
// no object (damaged, hand-edited) is first moved aside as client.json.bad with a warning, so
// that the rewrite does not take what was left of it; when it cannot be moved, nothing is
// written over it.
base::Result<json::Value> read_record_or_empty(const fs::path& folder) {
    const fs::path path = folder / "client.json";
    if (!regular_file_here(path)) return json::Value::object();
    json::Limits limits;
    limits.max_bytes = std::size_t{1} << 20;
    auto doc = json::read_json_file(path, limits);
    if (doc && doc->is_object()) return std::move(*doc);
    // The reader's errors begin with the path.
    const std::string what = doc ? path.string() + ": not a JSON object" : doc.error().message;
    const fs::path bad = fs::path(path.string() + ".bad");
    std::error_code ec;
    fs::rename(path, bad, ec);
    if (ec) {
        return base::fail(base::ErrorKind::Io, fmt::format("{}; not rewritten, as it cannot be moved to {} ({})", what,
                                                           bad.filename().string(), ec.message()));
    }
    engine::log::warn(SP_LOG, "{}; kept as {}, a fresh record is written", what, bad.filename().string());
    return json::Value::object();
}

std::uint64_t folder_size_at(const fs::path& folder, int depth_left) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || fs::is_symlink(status)) continue;
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) total += size;
        } else if (fs::is_directory(status) && depth_left > 0) {
            total += folder_size_at(it->path(), depth_left - 1);
        }
    }
    return total;
}

// The panel's folder was listed a while ago. One deleted, emptied or swapped for a link or a file
// since is written to by nothing: the write would make a new world of it or rename the link's
// target.
base::Status still_a_world(const fs::path& folder, std::string_view action) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec)) && is_world_folder(folder)) return {};
    return base::fail(base::ErrorKind::NotFound, fmt::format("{}: no longer a world folder; not {}", folder.string(), action));
}

base::Error fs_error(const std::error_code& ec, const fs::path& path) {
    return {base::ErrorKind::Io, fmt::format("{}: {}", path.string(), ec.message())};
}

// The world's lock file goes last: while any of the world is left it is there, held by the
// delete, and a start finds the world busy. Removed earlier (the folder lists it where it will),
// a start would make a new one, take it and run its server on what is left of the world.
void remove_world_folder(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "session.lock") entries.push_back(it->path());
    if (ec) return;
    for (const fs::path& entry : entries) {
        fs::remove_all(entry, ec);
        if (ec) return;
    }
    fs::remove_all(folder, ec);
}

// Held across a read-modify-write of the record: another window of the same data home renames
// the world in its list while this one, playing it, records its play time on leaving. The two
// writes share one temporary name, so unserialised they mix their bytes into a damaged record;
// and a record read before the other's write would take its change back. A lock file that
// cannot be made (a read-only folder) leaves the write to report its own failure.
base::Result<std::optional<platform::FileLock>> lock_record(const fs::path& folder) {
    const fs::path lock = folder / "client.json.lock";
    for (int attempt = 0;; ++attempt) {
        // Never through a link: it would make or lock a file outside the world.
        auto held = platform::lock_file(lock, platform::LockLinks::Refuse);
        if (held) return std::optional(std::move(*held));
        if (held.error().kind != base::ErrorKind::Busy) return std::optional<platform::FileLock>{};
        if (attempt == 1000)
            return base::fail(base::ErrorKind::Busy,
                              fmt::format("{}: another process is writing the world's record", folder.string()));
        // The other write takes a fraction of a millisecond: a short pause keeps this frame's wait short.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool valid_world_name(std::string_view name, std::size_t limit) {
    const auto cps = code_points(name);
    if (cps.empty() || cps.size() > limit) return false;
    if (base::trim(name, base::Spaces::Unicode).empty()) return false;
    return std::none_of(cps.begin(), cps.end(), is_control);
}

bool is_world_folder(const fs::path& folder) {
    return regular_file_here(folder / "client.json") || regular_file_here(folder / "level.json");
}

std::string world_display_name(const json::Value& record, const fs::path& folder) {
    if (const json::Value* name = record.find("name"); name && name->as_string() && valid_world_name(*name->as_string()))
        return *name->as_string();
    const fs::path last = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
    const std::string text = base::utf8_lossy(last.string());
    // A control character stands for U+FFFD too: the name goes on to the local server's
    // --server-name, which refuses one, and into labels, where it would break the line.
    std::string out;
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < WORLD_NAME_MAX; ++count) {
        const std::size_t n = base::utf8_sequence_length(text, at);
        const std::string_view one = std::string_view(text).substr(at, n);
        if (is_control(code_points(one).front())) {
            out += "\xef\xbf\xbd";
        } else {
            out += one;
        }
        at += n;
    }
    return out;
}

std::optional<WorldSummary> read_world_summary(const fs::path& folder) {
    if (!is_world_folder(folder)) return std::nullopt;
    const auto client = read_object(folder / "client.json");
    const auto level = read_object(folder / "level.json");
    WorldSummary s;
    s.folder = folder;
    s.name = world_display_name(client ? *client : json::Value::object(), folder);
    s.seed = u64_of(level, "seed");
    if (!s.seed) s.seed = u64_of(client, "seed");
    if (level) {
        if (const json::Value* w = level->find("worldgen"); w && w->as_string()) s.worldgen = *w->as_string();
    }
    if (regular_file_here(folder / "thumb.jpg")) s.thumbnail = folder / "thumb.jpg";
    s.created_s = u64_of(client, "created").value_or(0);
    if (auto played = u64_of(client, "last_played")) {
        s.last_played_s = *played;
    } else if (const auto stamp = platform::file_stamp(folder / "level.json")) {
        // Read from the file system itself: std::filesystem gives no time past the year 2262,
        // and a server whose clock ran that far ahead wrote one.
        s.last_played_s = stamp->modified_s > 0 ? static_cast<std::uint64_t>(stamp->modified_s) : 0;
    }
    s.play_s = u64_of(client, "play_s").value_or(0);
    return s;
}

std::uint64_t folder_size(const fs::path& folder, int depth) { return folder_size_at(folder, depth); }

std::optional<WorldSummary> read_world_row(const fs::path& folder) {
    auto s = read_world_summary(folder);
    if (s) s->size = folder_size(folder, 8);
    return s;
}

std::vector<WorldSummary> list_worlds(const fs::path& worlds_folder) {
    return app::list_dir_sorted(worlds_folder, read_world_row);
}

std::string folder_slug(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        if (ch >= 'A' && ch <= 'Z') {
            out += static_cast<char>(ch - 'A' + 'a');
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "world" : out;
}

std::string world_record_text(const json::Value& record) {
    json::Value sorted = record;
    if (json::Object* o = sorted.as_object()) {
        std::sort(o->begin(), o->end(), [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    }
    json::Style style;
    style.trailing_newline = false;
    json::Writer w(style);
    w.value(sorted);
    return w.finish();
}

base::Status write_world_record(const fs::path& folder, const json::Value& record) {
    if (auto made = platform::create_folders(folder); !made) return made;
    // On the frame thread (create, rename, save and quit): a flush of the file and its folder
    // held that frame for as long as the disk took.
    // The write never goes through a link left at its temporary name (a world shared with its
    // links): the link is taken away and the file made afresh, with the bits the user's file mask
    // leaves, as the server's files of the world get.
    return platform::atomic_write(folder / "client.json", world_record_text(record), platform::Durability::Prompt);
}

base::Result<fs::path> create_world(const fs::path& worlds_folder, std::string_view name, std::uint64_t seed) {
    if (!valid_world_name(name)) return std::unexpected(name_error(name));
    // A worlds folder kept on another drive by a link, the drive not mounted, is named as such.
    if (auto made = platform::create_folders(worlds_folder); !made) return std::unexpected(made.error());
    std::error_code ec;
    const std::string slug = folder_slug(name);
    std::optional<fs::path> claimed;
    for (int n = 1; n <= 9999 && !claimed; ++n) {
        const std::string candidate = n == 1 ? slug : fmt::format("{}-{}", slug, n);
        if (windows_device_name(candidate)) continue;
        const fs::path path = worlds_folder / candidate;
        // A file or a dangling link of that name holds the name as a folder does.
        if (fs::create_directory(path, ec)) {
            claimed = path;
        } else if (ec && ec != std::errc::file_exists) {
            return std::unexpected(fs_error(ec, path));
        }
    }
    if (!claimed) return base::fail(base::ErrorKind::AlreadyExists, "no free folder for " + quoted_name(slug));
    const std::uint64_t now = unix_now();
    json::Value record = json::Value::object();
    record.set("format", json::Value(std::uint64_t{1}));
    record.set("name", json::Value(std::string(name)));
    record.set("mode", json::Value("creative"));
    record.set("created", json::Value(now));
    record.set("last_played", json::Value(now));
    record.set("play_s", json::Value(std::uint64_t{0}));
    record.set("seed", json::Value(seed));
    if (auto written = write_world_record(*claimed, record); !written) {
        fs::remove_all(*claimed, ec);
        return std::unexpected(written.error());
    }
    return *claimed;
}

base::Status rename_world(const fs::path& folder, std::string_view name) {
    if (!valid_world_name(name)) return std::unexpected(name_error(name));
    if (auto there = still_a_world(folder, "renamed"); !there) return there;
    auto lock = lock_record(folder);
    if (!lock) return std::unexpected(lock.error());
    auto kept = read_record_or_empty(folder);
    if (!kept) return std::unexpected(kept.error());
    json::Value record = std::move(*kept);
    complete_record(record, folder);
    record.set("name", json::Value(std::string(name)));
    return write_world_record(folder, record);
}

base::Status update_world_record(const fs::path& folder, std::uint64_t seconds_played) {
    auto lock = lock_record(folder);
    if (!lock) return std::unexpected(lock.error());
    auto kept = read_record_or_empty(folder);
    if (!kept) return std::unexpected(kept.error());
    json::Value record = std::move(*kept);
    complete_record(record, folder);
    const json::Value* stored = record.find("play_s");
    const std::uint64_t before = stored && stored->as_u64() ? *stored->as_u64() : 0;
    const std::uint64_t total = before > UINT64_MAX - seconds_played ? UINT64_MAX : before + seconds_played;
    record.set("play_s", json::Value(total));
    record.set("last_played", json::Value(unix_now()));
    return write_world_record(folder, record);
}

base::Status check_delete_target(const fs::path& worlds_folder, const fs::path& target) {
    const auto refuse = [&](std::string_view reason) {
        return base::fail(base::ErrorKind::Io, fmt::format("{}: {}; not deleted", target.string(), reason));
    };
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec) return std::unexpected(fs_error(ec, target));
    if (fs::is_symlink(status)) return refuse("a link");
    if (!fs::is_directory(status)) return refuse("not a folder");
    const fs::path canonical = fs::canonical(target, ec);
    if (ec) return std::unexpected(fs_error(ec, target));
    const fs::path worlds = fs::canonical(worlds_folder, ec);
    if (ec) return std::unexpected(fs_error(ec, worlds_folder));
    if (!canonical.has_parent_path() || canonical == canonical.root_path() || canonical.parent_path() != worlds)
        return refuse("not directly in the worlds folder");
    if (!is_world_folder(canonical)) return refuse("no client.json or level.json");
    // A server on the world (another client's, or one still saving) holds its lock, and a start
    // whose server has not taken it yet the folder's guard; held here in turn, they keep a server
    // from starting on the folder while it goes. A world never played has no lock file yet: it is
    // made and held too, as a start in the meantime would make it. One that is a link or a folder
    // no server can take.
    auto guard = platform::lock_folder(canonical);
    if (!guard && guard.error().kind == base::ErrorKind::Busy) return refuse("in use by a running server");
    std::optional<platform::FileLock> held;
    std::error_code lock_ec;
    const fs::file_status lock_status = fs::symlink_status(canonical / "session.lock", lock_ec);
    if (fs::is_regular_file(lock_status) || lock_status.type() == fs::file_type::not_found) {
        auto lock = platform::lock_file(canonical / "session.lock", platform::LockLinks::Refuse);
        if (!lock && lock.error().kind == base::ErrorKind::Busy) return refuse("in use by a running server");
        if (!lock) return std::unexpected(lock.error());
        held = std::move(*lock);
    }
    remove_world_folder(canonical, ec);
    if (ec) return std::unexpected(fs_error(ec, target));
    return {};
}

std::uint64_t random_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A 128-bit count, least significant byte first; nanoseconds since 1970 fit the low half.
    const std::uint64_t low = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::uint8_t bytes[16] = {};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(low >> (8 * i));
    return base::siphash13(shell::next_client_id_key(), bytes);
}

std::uint64_t parse_seed(std::string_view text) {
    const std::string_view t = base::trim(text, base::Spaces::Unicode);
    if (t.empty()) return random_seed();
    if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec == std::errc{} && end == t.data() + t.size()) return v;
    }
    return base::fnv1a64(t);
}

std::string seed_hint(std::string_view text) {
    const std::string_view t = base::trim(text, base::Spaces::Unicode);
    if (t.empty()) return {};
    const std::string decimal = std::to_string(parse_seed(t));
    return decimal == t ? std::string() : decimal;
}

}  // namespace client::singleplayer
