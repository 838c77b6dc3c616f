/*
 * Turns a world folder into one OpenedWorld. open_world creates a level.json only when none
 * exists; another read failure is returned as an error, so an unreadable file is not replaced by
 * defaults. A stored level must pass the format and block table checks before its values are used,
 * then the clock is settled and the region files are decoded. Faults in the level, its lake keys
 * or the region files stop the open, while a bad clock or queued section is only warned about.
 */
#include "server/persistence/world_open.hpp"

#include <array>
#include <cstdio>
#include <system_error>

#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace server::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "server::persist";
constexpr double MAX_WORLD_SECONDS = 67108863.96875;  // (2^31 - 1) / 32

// Joins the bytes with the lowest first, so the result does not depend on the machine's byte
// order: 1, 2, 0, 0 gives 1 + 2 * 256 = 513.
base::Result<std::uint32_t> random_u32() {
    std::array<std::uint8_t, 4> b{};
    if (auto ok = platform::random_bytes(b); !ok) return std::unexpected(ok.error());
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Returns the text of the first difference, or nothing when the stored table is a prefix. Stored
// a, b against a, b, c passes; stored a, c fails at index 1. A stored table longer than this
// build's fails at the first extra entry, where the build has "nothing".
std::optional<std::string> block_table_mismatch(const std::vector<std::string>& stored) {
    const auto ours = block_names();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i < ours.size() && stored[i] == ours[i]) continue;
        const std::string build = i < ours.size() ? debug_quoted(ours[i]) : std::string("nothing");
        return "block table differs from this build's at index " + std::to_string(i) + ": stored " +
               debug_quoted(stored[i]) + ", this build " + build +
               "; refusing to open the world (the stored table must be a prefix of this build's; block "
               "remapping is not supported)";
    }
    return std::nullopt;
}

base::Result<OpenedWorld> create_world(const fs::path& folder, const WorldOptions& options) {
    const fs::path level_path = folder / LEVEL_FILE;
    // Drawn before the file is written, so a failure here leaves no level.json behind.
    auto cloud = random_u32();
    if (!cloud) return std::unexpected(cloud.error());
    OpenedWorld w;
    w.seed = options.seed;
    w.worldgen = options.worldgen;
    w.fire_spread = options.fire_spread.value_or(true);
    w.creatures = false;
    w.cloud_seed = *cloud;
    w.clock.day_fraction = options.time_of_day ? static_cast<double>(*options.time_of_day) : DEFAULT_DAY_FRACTION;
    w.clock.day_len_s = options.day_length.value_or(NEW_WORLD_DAY_LENGTH_S);
    w.clock.paused = false;
    w.clock.world_s = 0.0;
    auto text = write_level_json(w.seed, w.worldgen, w.fire_spread, false, w.water, w.cloud_seed, w.clock,
                                 std::nullopt, std::nullopt);
    if (!text) return std::unexpected(text.error());
    // Durable and atomic: a torn first file would refuse to open next time.
    if (auto ok = platform::atomic_write(level_path, *text, platform::Durability::Durable); !ok) {
        return std::unexpected(path_error(level_path, ok.error().message));
    }
    // Set only once the write has succeeded. level_dirty stays false, because the file already
    // holds these values.
    w.created = true;
    return w;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed, and bytes from 0x80 up would then compare as below 0x20. As
        // unsigned they reach the last branch and are copied unchanged, which keeps UTF-8 text
        // whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::optional<StoredClock> clamp_stored_seconds(StoredClock clock, const fs::path& from) {
    // Written as a negated range so that NaN, which fails every comparison, is also reset to 0.
    // Only this field is replaced; a valid day fraction and length survive.
    if (!(clock.world_s >= 0.0 && clock.world_s < MAX_WORLD_SECONDS)) {
        engine::log::warn(TARGET, "{}: stored cloud time {} out of range: 0", from.string(), clock.world_s);
        clock.world_s = 0.0;
    }
    // The fraction excludes 1.0, while the length accepts both 60 and 86400. NaN fails either
    // test.
    const bool fraction_ok = clock.day_fraction >= 0.0 && clock.day_fraction < 1.0;
    const bool length_ok = clock.day_len_s >= 60.0f && clock.day_len_s <= 86400.0f;
    if (!fraction_ok || !length_ok) {
        engine::log::warn(TARGET, "{}: stored clock {} out of range: the defaults", from.string(),
                          clock_json_text(clock));
        return std::nullopt;
    }
    return clock;
}

// Splits at the first comma, so "3,-7" gives x 3 and z -7. A missing comma or a part that does not
// parse gives nothing.
std::optional<LakeKey> read_lake_key(std::string_view key) {
    const auto comma = key.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = voxel_core::parse_signed_coordinate(key.substr(0, comma));
    auto z = voxel_core::parse_signed_coordinate(key.substr(comma + 1));
    if (!x || !z) return std::nullopt;
    return LakeKey{*x, *z};
}

// All or nothing: one file that cannot be decoded fails the whole scan, so a world is not opened
// with part of its chunks missing.
base::Result<RegionScan> list_region_chunks(const fs::path& region_folder) {
    RegionScan scan;
    std::error_code ec;
    fs::directory_iterator it(region_folder, ec);
    if (ec) return std::unexpected(path_error(region_folder, ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(path_error(region_folder, ec.message()));
        const fs::path& file = it->path();
        if (!voxel_core::region_file_name_parse(file.filename().string())) continue;
        auto chunks = voxel_core::read_region_file(file);
        if (!chunks) return std::unexpected(path_error(file, voxel_core::region_error_message(chunks.error())));
        ++scan.files;
        for (auto& c : *chunks) scan.chunks.push_back(std::move(c));
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it can run. Without this test a broken listing would pass as a complete
    // one.
    if (ec) return std::unexpected(path_error(region_folder, ec.message()));
    return scan;
}

base::Result<OpenedWorld> open_world(const fs::path& folder, const WorldOptions& options) {
    const fs::path region_folder = folder / voxel_core::REGION_FOLDER;
    // Made before anything else, so the scan finds a folder to list even in a new world.
    if (auto made = platform::create_folders(region_folder); !made)
        return std::unexpected(base::Error(base::ErrorKind::Corrupt, made.error().message));

    const fs::path level_path = folder / LEVEL_FILE;
    auto text = platform::read_file(level_path);
    if (!text && text.error().kind == base::ErrorKind::NotFound) {
        auto w = create_world(folder, options);
        if (!w) return w;
        auto scan = list_region_chunks(region_folder);
        if (!scan) return std::unexpected(scan.error());
        // Chunks without a level.json are still loaded, but under the seed and generator from the
        // options, hence the warning.
        if (scan->files > 0) {
            engine::log::warn(TARGET, "{}: missing beside {} region files; the world restarts from the defaults "
                                      "over its saved chunks",
                              level_path.string(), scan->files);
        }
        w->loaded_chunks = std::move(scan->chunks);
        return w;
    }
    if (!text) return std::unexpected(path_error(level_path, platform::read_failure_reason(text.error(), level_path)));

    auto level = parse_level_json(*text);
    if (!level) return std::unexpected(path_error(level_path, level.error().message));
    // Checked ahead of the block table and the values, which are only used for a known format.
    if (level->format != LEVEL_FORMAT) {
        return std::unexpected(path_error(level_path, "unsupported format " + std::to_string(level->format)));
    }
    if (auto mismatch = block_table_mismatch(level->blocks)) {
        return std::unexpected(path_error(level_path, *mismatch));
    }

    OpenedWorld w;
    if (level->seed != options.seed) {
        engine::log::warn(TARGET, "{}: the stored seed {} wins over --seed {}", level_path.string(), level->seed,
                          options.seed);
    }
    if (level->worldgen != options.worldgen) {
        engine::log::warn(TARGET, "{}: the stored worldgen {} wins over --worldgen {}", level_path.string(),
                          voxel_core::worldgen::worldgen_kind_name(level->worldgen),
                          voxel_core::worldgen::worldgen_kind_name(options.worldgen));
    }
    w.seed = level->seed;
    w.worldgen = level->worldgen;
    // Here the command line wins, unlike for seed and generator. A stored true with an option of
    // false gives false, and level_dirty below notices the difference.
    w.fire_spread = options.fire_spread.value_or(level->rules.fire_spread);
    w.creatures = level->rules.creatures;

    std::optional<StoredClock> clock;
    if (level->clock) clock = clamp_stored_seconds(*level->clock, level_path);
    const fs::path clock_path = folder / CLOCK_FILE;
    auto clock_text = platform::read_file(clock_path);
    // Folds a read failure into the same result type as a parse failure, so one branch handles a
    // missing and a malformed clock.json.
    base::Result<StoredClock> from_file =
        clock_text ? parse_clock_json(*clock_text)
                   : base::Result<StoredClock>(std::unexpected(base::Error(
                         clock_text.error().kind, platform::read_failure_reason(clock_text.error(), clock_path))));
    if (!from_file) {
        engine::log::warn(TARGET, "{}: {}: the level.json clock", clock_path.string(), from_file.error().message);
    } else if (auto c = clamp_stored_seconds(*from_file, clock_path)) {
        clock = c;
    }
    w.clock = clock.value_or(StoredClock{DEFAULT_DAY_FRACTION, STORED_DEFAULT_DAY_LENGTH_S, false, 0.0});
    // Applied last, so they override whichever source supplied the clock; the world seconds are
    // kept.
    if (options.time_of_day) w.clock.day_fraction = static_cast<double>(*options.time_of_day);
    if (options.day_length) w.clock.day_len_s = *options.day_length;

    // True when the file lacks something or differs from what now applies: a shorter block table,
    // a changed fire rule, no cloud seed, no clock, or a clock option given. A stored clock that
    // was merely out of range does not set it.
    w.level_dirty = !(level->blocks.size() >= voxel_core::BLOCK_KIND_COUNT &&
                      w.fire_spread == level->rules.fire_spread && level->cloud_seed.has_value() &&
                      level->clock.has_value() && !options.time_of_day && !options.day_length);

    for (const auto& [key, value] : level->lakes) {
        auto k = read_lake_key(key);
        if (!k) return std::unexpected(path_error(level_path, "lake key " + debug_quoted(key) + " is not x,z"));
        w.water.lakes[*k] = value;
    }
    w.water.water = level->water;
    w.water.sea_base = level->sea_base;
    w.water.lake_net = level->lake_net;

    // Reads the same text a second time. On failure w.queued stays empty, and save_queue_start
    // then skips restoring the section.
    auto queued = parse_queued_section(*text);
    if (!queued) {
        engine::log::warn(TARGET, "{}: queued: {}; ignored", level_path.string(), queued.error().message);
    } else {
        w.queued = std::move(*queued);
    }

    auto scan = list_region_chunks(region_folder);
    if (!scan) return std::unexpected(scan.error());
    w.loaded_chunks = std::move(scan->chunks);

    if (level->cloud_seed) {
        w.cloud_seed = *level->cloud_seed;
    } else {
        // A level without a cloud seed gets a fresh one; level_dirty is already set for that case,
        // so the file is due to be rewritten.
        auto cloud = random_u32();
        if (!cloud) return std::unexpected(cloud.error());
        w.cloud_seed = *cloud;
    }
    return w;
}

}  // namespace server::persistence
