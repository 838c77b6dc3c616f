/*
 * Converts the level and clock records between JSON text and typed values, in both directions.
 * Reading goes from text to a parsed document, then through a reader per section, and the first
 * fault ends the read with an error passed up unchanged. One level text is read by three
 * independent paths: read_level for the main values, parse_queued_section for `queued`, and
 * parse_level_creatures for `creatures`. write_level_json puts all of them back into one object,
 * so a key added there needs a matching reader. Water sections travel through as stored JSON,
 * apart from the integer `river_net`.
 */
#include "server/persistence/level.hpp"

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "server/persistence/reach_sections.hpp"
#include "voxel_core/blocks.hpp"

namespace server::persistence {

namespace json = base::json;

namespace {

// Carries an error from one Result type into another, since the value types differ between the
// inner and outer readers; kind and message stay as they were.
std::unexpected<base::Error> forward(const base::Error& e) { return std::unexpected(e); }

// Parses a whole stored text; the message carries the line and column of the fault.
base::Result<json::Value> parse_text(std::string_view text) {
    auto doc = json::parse_with_position(text);
    if (!doc) return data_error(doc.error().error.message);
    return std::move(*doc);
}

// `field` names the list in type and length errors, while the size error says "drr rows" for
// whichever list overflowed.
base::Result<std::vector<DrrRow>> read_rows(const json::Value& v, std::string_view field, std::size_t cap) {
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "a list of rows for `" + std::string(field) + "`"));
    std::vector<DrrRow> rows;
    for (std::size_t i = 0; i < a->size(); ++i) {
        // Tested before the row is read, so exactly `cap` rows pass: with a cap of 2, rows 0 and 1
        // are read and the third is refused at i == 2. A malformed row ahead of the limit is
        // reported first.
        if (i == cap) return data_error(over_entries("drr rows", cap));
        auto row = read_i64_tuple<3>((*a)[i], field);
        if (!row) return forward(row.error());
        rows.push_back(*row);
    }
    return rows;
}

base::Result<DrrRows> read_drr(const json::Value& v, std::size_t cap) {
    // Nothing is required, so `{}` and `[]` both give five empty lists. The names here, the
    // `lists` pointers and NAMES are matched by index; changing the order in one of them alone
    // would put rows into the wrong list.
    auto f = record_fields(v, {"schedule", "fire", "blast", "structural", "admission"}, 0, "struct DrrRows");
    if (!f) return forward(f.error());
    DrrRows out;
    std::vector<DrrRow>* lists[] = {&out.schedule, &out.fire, &out.blast, &out.structural, &out.admission};
    static constexpr std::string_view NAMES[] = {"schedule", "fire", "blast", "structural", "admission"};
    for (std::size_t i = 0; i < 5; ++i) {
        if ((*f)[i] == nullptr) continue;
        auto rows = read_rows(*(*f)[i], NAMES[i], cap);
        if (!rows) return forward(rows.error());
        *lists[i] = std::move(*rows);
    }
    return out;
}

// Each entry must be an array of exactly six signed integers. The cap works as in read_rows,
// counting blasts on their own.
base::Result<std::vector<BlastEntry>> read_blasts(const json::Value& v, std::size_t cap) {
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "a list of blasts for `blasts`"));
    std::vector<BlastEntry> out;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (i == cap) return data_error(over_entries("blasts", cap));
        auto e = read_i64_tuple<6>((*a)[i], "blasts");
        if (!e) return forward(e.error());
        out.push_back(*e);
    }
    return out;
}

// Keys are kept as text and not checked for shape. The pair is signed then unsigned, so [-5, 12]
// is accepted and [12, -5] is refused.
base::Result<std::map<std::string, LakeValue>> read_lakes(const json::Value& v) {
    const auto* obj = v.as_object();
    if (obj == nullptr) return data_error(invalid_type(v, "a map for `lakes`"));
    std::map<std::string, LakeValue> out;
    for (const auto& [key, value] : *obj) {
        const auto* pair = value.as_array();
        if (pair == nullptr) return data_error(invalid_type(value, "a pair of integers for `lakes`"));
        if (pair->size() != 2) {
            return data_error("invalid length " + std::to_string(pair->size()) +
                              ", expected 2 integers for `lakes`");
        }
        auto a = read_i64((*pair)[0], "lakes");
        if (!a) return forward(a.error());
        auto b = read_u64((*pair)[1], "lakes");
        if (!b) return forward(b.error());
        // Assignment by key, so if a key comes up twice the later pair stays.
        out[key] = LakeValue{*a, *b};
    }
    return out;
}

// Must list the same four keys that the second pass of read_level stores, because that pass treats
// whatever is not matched by name as `river_faces`.
bool is_reach_key(std::string_view k) {
    return k == "reaches" || k == "river_net" || k == "reach_ledger" || k == "river_faces";
}

// An empty list is still written, as a key with an empty array.
void write_rows(json::Writer& w, std::string_view key, const std::vector<DrrRow>& rows) {
    w.key(key).begin_array();
    for (const auto& row : rows) {
        w.begin_array();
        for (auto x : row) w.i64(x);
        w.end_array();
    }
    w.end_array();
}

// Shared by the level's `clock` value and the separate clock text, so both hold the same four keys
// and read_stored_clock can read either one.
void write_clock(json::Writer& w, const StoredClock& c) {
    w.begin_object()
        .key("day_fraction").f64(c.day_fraction)
        .key("day_len_s").f32(c.day_len_s)
        .key("paused").boolean(c.paused)
        .key("world_s").f64(c.world_s)
        .end_object();
}

}  // namespace

// Adds the file's path in front of a message that was made without knowing the file. The result is
// marked Corrupt, whatever kind of error the message came from.
base::Error path_error(const std::filesystem::path& path, std::string_view message) {
    return base::Error(base::ErrorKind::Corrupt, path.string() + ": " + std::string(message));
}

// Names come in block table order, the same order in which write_level_json stores `blocks`, so
// the two lists can be compared position by position.
std::vector<std::string> block_names() {
    std::vector<std::string> names;
    for (const auto& def : voxel_core::block_table()) names.emplace_back(def.name);
    return names;
}

base::Result<WorldgenKind> worldgen_kind_from_name(std::string_view name) {
    // The qualified call goes to the core lookup; this wrapper has the same name and adds the
    // error text.
    if (auto k = voxel_core::worldgen::worldgen_kind_from_name(name)) return *k;
    std::string names;
    // Walks the enum by number from 0 up to the count, so the kinds must stay contiguous for the
    // list of accepted names to be right.
    for (int i = 0; i < voxel_core::worldgen::WORLDGEN_KIND_COUNT; ++i) {
        if (i > 0) names += ", ";
        names += "`" + std::string(voxel_core::worldgen::worldgen_kind_name(static_cast<WorldgenKind>(i))) + "`";
    }
    return data_error("unknown variant `" + std::string(name) + "`, expected one of " + names);
}

// A rule that is absent keeps the value Rules starts with. This matters for `creatures`, which the
// writer leaves out when it is off.
base::Result<Rules> read_rules(const json::Value& v) {
    auto f = record_fields(v, {"fire_spread", "creatures"}, 0, "struct Rules");
    if (!f) return forward(f.error());
    Rules r;
    if ((*f)[0] != nullptr) {
        auto b = read_bool(*(*f)[0], "fire_spread");
        if (!b) return forward(b.error());
        r.fire_spread = *b;
    }
    if ((*f)[1] != nullptr) {
        auto b = read_bool(*(*f)[1], "creatures");
        if (!b) return forward(b.error());
        r.creatures = *b;
    }
    return r;
}

base::Result<StoredClock> read_stored_clock(const json::Value& v) {
    // The 3 bounds the array form: [0.25, 1200, false] is accepted and leaves world_s at 0, while
    // two elements are refused.
    auto f = record_fields(v, {"day_fraction", "day_len_s", "paused", "world_s"}, 3, "struct StoredClock");
    if (!f) return forward(f.error());
    static constexpr std::string_view NAMES[] = {"day_fraction", "day_len_s", "paused"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Needed for the object form, where record_fields lets missing keys through as null slots.
        // Without this the dereferences below would hit a null pointer.
        if ((*f)[i] == nullptr) return data_error(missing_field(NAMES[i]));
    }
    StoredClock c;
    auto df = read_f64(*(*f)[0], "day_fraction");
    if (!df) return forward(df.error());
    auto dl = read_f32(*(*f)[1], "day_len_s");
    if (!dl) return forward(dl.error());
    auto p = read_bool(*(*f)[2], "paused");
    if (!p) return forward(p.error());
    c.day_fraction = *df;
    c.day_len_s = *dl;
    c.paused = *p;
    c.world_s = 0.0;
    if ((*f)[3] != nullptr) {
        auto ws = read_f64(*(*f)[3], "world_s");
        if (!ws) return forward(ws.error());
        c.world_s = *ws;
    }
    return c;
}

base::Result<StoredClock> parse_clock_json(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return forward(doc.error());
    return read_stored_clock(*doc);
}

// Works in two passes over the members. The first reads the direct keys in file order and sets the
// others aside; the second takes the water keys once the required fields are known to be present.
// A text with no `seed` and a bad `river_net` therefore reports the missing seed. Keys known to
// neither pass, including `creatures`, are skipped without an error.
base::Result<Level> read_level(const json::Value& doc) {
    const auto* obj = doc.as_object();
    if (obj == nullptr) return data_error(invalid_type(doc, "struct Level"));
    Level level;
    // Level alone cannot tell a stored 0 or an empty block list from a missing key, so presence of
    // the required fields is tracked separately.
    bool seen_format = false, seen_seed = false, seen_blocks = false;
    std::vector<std::string_view> seen;
    // Returns false on a repeated key. The views and the member pointers below refer to `doc`,
    // which stays alive for the whole call. Both passes share the one `seen` list.
    auto once = [&](std::string_view key) -> bool {
        for (auto s : seen) {
            if (s == key) return false;
        }
        seen.push_back(key);
        return true;
    };
    std::vector<const json::Member*> leftover;
    for (const auto& member : *obj) {
        const auto& [key, v] = member;
        static constexpr std::string_view DIRECT[] = {"format",   "seed",     "worldgen",   "blocks",
                                                      "rules",    "sea_base", "lakes",      "lake_net",
                                                      "cloud_seed", "clock",  "queued"};
        bool direct = false;
        for (auto d : DIRECT) direct = direct || d == key;
        if (!direct) {
            leftover.push_back(&member);
            continue;
        }
        // Runs before the value is looked at, so a second `queued` is refused here even though its
        // contents are not read.
        if (!once(key)) return data_error(duplicate_field(key));
        if (key == "format") {
            auto x = read_int<std::uint32_t>(v, "format");
            if (!x) return forward(x.error());
            // Only the 32-bit range is checked; the number is handed on for the caller to judge.
            level.format = *x;
            seen_format = true;
        } else if (key == "seed") {
            auto x = read_u64(v, "seed");
            if (!x) return forward(x.error());
            level.seed = *x;
            seen_seed = true;
        } else if (key == "worldgen") {
            const auto* s = v.as_string();
            if (s == nullptr) return data_error(invalid_type(v, "a generator name for `worldgen`"));
            auto k = worldgen_kind_from_name(*s);
            if (!k) return forward(k.error());
            level.worldgen = *k;
        } else if (key == "blocks") {
            const auto* a = v.as_array();
            if (a == nullptr) return data_error(invalid_type(v, "a list of block names for `blocks`"));
            for (const auto& name : *a) {
                const auto* s = name.as_string();
                if (s == nullptr) return data_error(invalid_type(name, "a block name in `blocks`"));
                // Order and repeats are kept as stored, since an entry's position is part of the
                // list's meaning when compared with block_names.
                level.blocks.push_back(*s);
            }
            seen_blocks = true;
        } else if (key == "rules") {
            auto r = read_rules(v);
            if (!r) return forward(r.error());
            level.rules = *r;
        } else if (key == "sea_base") {
            auto x = read_u64(v, "sea_base");
            if (!x) return forward(x.error());
            level.sea_base = *x;
        } else if (key == "lakes") {
            auto l = read_lakes(v);
            if (!l) return forward(l.error());
            level.lakes = std::move(*l);
        } else if (key == "lake_net") {
            auto x = read_i64(v, "lake_net");
            if (!x) return forward(x.error());
            level.lake_net = *x;
        } else if (key == "cloud_seed") {
            // Null counts as absent and leaves the optional unset.
            if (!v.is_null()) {
                auto x = read_int<std::uint32_t>(v, "cloud_seed");
                if (!x) return forward(x.error());
                level.cloud_seed = *x;
            }
        } else if (key == "clock") {
            // The writer stores null when it has no clock, so null has to be accepted for such a
            // level to load again.
            if (!v.is_null()) {
                auto c = read_stored_clock(v);
                if (!c) return forward(c.error());
                level.clock = *c;
            }
        }
        // `queued` is read on its own.
    }
    // When several are missing, the first in this order is the one reported.
    if (!seen_format) return data_error(missing_field("format"));
    if (!seen_seed) return data_error(missing_field("seed"));
    if (!seen_blocks) return data_error(missing_field("blocks"));
    for (const auto* member : leftover) {
        const auto& [key, v] = *member;
        if (!is_reach_key(key)) continue;
        if (!once(key)) return data_error(duplicate_field(key));
        // Placed after the duplicate check, so a null entry still uses up its key: `reaches` as
        // null followed by a second `reaches` is refused.
        if (v.is_null()) continue;
        if (key == "river_net") {
            auto x = read_i64(v, "river_net");
            if (!x) return forward(x.error());
            level.water.river_net = *x;
        } else if (key == "reaches") {
            // Copied as raw JSON, so write_level_json can put the section back without knowing its
            // layout.
            level.water.reaches = v;
        } else if (key == "reach_ledger") {
            level.water.reach_ledger = v;
        } else {
            level.water.river_faces = v;
        }
    }
    // The sections stay as stored for the next save; a wrong shape refuses the file.
    if (auto reach = read_reach_sections(level.water); !reach) return forward(reach.error());
    return level;
}

base::Result<Level> parse_level_json(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return forward(doc.error());
    return read_level(*doc);
}

// Null gives an empty optional, meaning nothing was queued. `cap` applies to the blasts and to
// each of the five drr lists separately, not to their sum. Any version number that fits 32 bits is
// returned; parse_queued_section decides which one is accepted.
base::Result<std::optional<QueuedSection>> read_queued(const json::Value& v, std::size_t cap) {
    if (v.is_null()) return std::optional<QueuedSection>{};
    const auto* obj = v.as_object();
    // record_fields would also take an array, so this check is what limits the section to the
    // object form.
    if (obj == nullptr) return data_error(invalid_type(v, "struct QueuedSection"));
    auto f = record_fields(v, {"v", "save_tick", "blasts", "drr"}, 0, "struct QueuedSection");
    if (!f) return forward(f.error());
    QueuedSection q;
    if ((*f)[0] == nullptr) return data_error(missing_field("v"));
    if ((*f)[1] == nullptr) return data_error(missing_field("save_tick"));
    // Fields in file order would give the first fault first; keys are few, so check in order.
    auto ver = read_int<std::uint32_t>(*(*f)[0], "v");
    if (!ver) return forward(ver.error());
    auto tick = read_u64(*(*f)[1], "save_tick");
    if (!tick) return forward(tick.error());
    q.v = *ver;
    q.save_tick = *tick;
    if ((*f)[2] != nullptr) {
        auto b = read_blasts(*(*f)[2], cap);
        if (!b) return forward(b.error());
        q.blasts = std::move(*b);
    }
    if ((*f)[3] != nullptr) {
        auto d = read_drr(*(*f)[3], cap);
        if (!d) return forward(d.error());
        q.drr = std::move(*d);
    }
    return std::optional<QueuedSection>(std::move(q));
}

// A text without `queued` succeeds with an empty optional, so callers must tell three results
// apart: an error, nothing queued, and a section. Apart from parsing as JSON, the rest of the
// document is not checked.
base::Result<std::optional<QueuedSection>> parse_queued_section(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return forward(doc.error());
    if (!doc->is_object()) return data_error(invalid_type(*doc, "struct Key"));
    const auto* v = doc->find("queued");
    if (v == nullptr) return std::optional<QueuedSection>{};
    auto q = read_queued(*v);
    if (!q) return q;
    // Compared after the section has been read: a well-formed section with v 2 gives "unsupported
    // v 2", while a malformed one reports its own fault instead.
    if (*q && (*q)->v != 1) return data_error("unsupported v " + std::to_string((*q)->v));
    return q;
}

// Accepts the array form too: [1, 7] is format 1 with next_id 7, and tick keeps its starting
// value.
base::Result<LevelCreatures> read_creatures_value(const json::Value& v) {
    auto f = record_fields(v, {"format", "next_id", "tick"}, 2, "struct LevelCreatures");
    if (!f) return forward(f.error());
    if ((*f)[0] == nullptr) return data_error(missing_field("format"));
    if ((*f)[1] == nullptr) return data_error(missing_field("next_id"));
    LevelCreatures c;
    auto fmt = read_int<std::uint16_t>(*(*f)[0], "format");
    if (!fmt) return forward(fmt.error());
    auto next = read_u64(*(*f)[1], "next_id");
    if (!next) return forward(next.error());
    c.format = *fmt;
    c.next_id = *next;
    if ((*f)[2] != nullptr) {
        auto t = read_u64(*(*f)[2], "tick");
        if (!t) return forward(t.error());
        c.tick = *t;
    }
    // Only format 1 is understood. A higher number is refused rather than read with today's field
    // meanings.
    if (c.format != 1) return data_error("format " + std::to_string(c.format) + " unknown");
    return c;
}

// An absent key gives an empty optional. A null value does not: it goes to the record reader and
// is refused as a wrong type, unlike a null `queued`.
base::Result<std::optional<LevelCreatures>> parse_level_creatures(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return forward(doc.error());
    if (!doc->is_object()) return data_error(invalid_type(*doc, "struct Only"));
    const auto* v = doc->find("creatures");
    if (v == nullptr) return std::optional<LevelCreatures>{};
    auto c = read_creatures_value(*v);
    if (!c) return forward(c.error());
    return std::optional<LevelCreatures>(*c);
}

// Reduces every failure to "no section", so a bad `creatures` entry does not stop the caller. An
// unreadable file returns silently; a text that fails to parse or validate is logged with its path
// first.
std::optional<LevelCreatures> read_level_creatures(const std::filesystem::path& level_path) {
    auto text = platform::read_file(level_path);
    if (!text) return std::nullopt;
    auto c = parse_level_creatures(*text);
    if (!c) {
        engine::log::warn("server::persist::creatures", "{}: creatures: {}; ignored", level_path.string(),
                          c.error().message);
        return std::nullopt;
    }
    return *c;
}

// Keys are written in a fixed order. Optional parts follow two rules: `clock` is always present
// and may be null, while the water sections, `queued` and `creatures` are left out when unset. The
// readers accept both.
base::Result<std::string> write_level_json(std::uint64_t seed, WorldgenKind worldgen, bool fire_spread,
                                           bool creatures, const LevelValues& values, std::uint32_t cloud_seed,
                                           const std::optional<StoredClock>& clock,
                                           const std::optional<QueuedSection>& queued,
                                           const std::optional<LevelCreatures>& creatures_section) {
    json::Writer w(json::Style{true, false, true});
    w.begin_object();
    w.key("format").u64(LEVEL_FORMAT);
    w.key("seed").u64(seed);
    w.key("worldgen").string(voxel_core::worldgen::worldgen_kind_name(worldgen));
    w.key("blocks").begin_array();
    // Taken from the running block table, not from the level that was loaded.
    for (const auto& def : voxel_core::block_table()) w.string(def.name);
    w.end_array();
    w.key("rules").begin_object().key("fire_spread").boolean(fire_spread);
    // This boolean under `rules` is separate from the top-level `creatures` object written near
    // the end; read_rules reads this one.
    if (creatures) w.key("creatures").boolean(true);
    w.end_object();
    w.key("sea_base").u64(values.sea_base);
    // Rebuilt under text keys, so the pair (2, 0) becomes "2,0". The map sorts them as text, which
    // puts "10,0" ahead of "2,0"; the output order depends only on the keys.
    std::map<std::string, LakeValue> lakes;
    for (const auto& [k, v] : values.lakes) lakes[std::to_string(k.first) + "," + std::to_string(k.second)] = v;
    w.key("lakes").begin_object();
    for (const auto& [k, v] : lakes) w.key(k).begin_array().i64(v.first).u64(v.second).end_array();
    w.end_object();
    w.key("lake_net").i64(values.lake_net);
    // Each water section is written only if held, so one that was absent at load does not appear
    // as null in the next save.
    if (values.water.reaches) w.key("reaches").value(*values.water.reaches);
    if (values.water.river_net) w.key("river_net").i64(*values.water.river_net);
    if (values.water.reach_ledger) w.key("reach_ledger").value(*values.water.reach_ledger);
    if (values.water.river_faces) w.key("river_faces").value(*values.water.river_faces);
    w.key("cloud_seed").u64(cloud_seed);
    w.key("clock");
    if (clock) {
        write_clock(w, *clock);
    } else {
        w.null();
    }
    if (queued) {
        w.key("queued").begin_object();
        // Written as given. parse_queued_section takes only 1, so the caller must set that for the
        // section to be read back.
        w.key("v").u64(queued->v);
        w.key("save_tick").u64(queued->save_tick);
        w.key("blasts").begin_array();
        for (const auto& b : queued->blasts) {
            w.begin_array();
            for (auto x : b) w.i64(x);
            w.end_array();
        }
        w.end_array();
        w.key("drr").begin_object();
        // These keys must match the names in read_drr, which skips unknown keys: a renamed list
        // would come back empty without an error.
        write_rows(w, "schedule", queued->drr.schedule);
        write_rows(w, "fire", queued->drr.fire);
        write_rows(w, "blast", queued->drr.blast);
        write_rows(w, "structural", queued->drr.structural);
        write_rows(w, "admission", queued->drr.admission);
        w.end_object();
        w.end_object();
    }
    // read_level passes over this object; parse_level_creatures reads it from the same text.
    if (creatures_section) {
        w.key("creatures").begin_object();
        w.key("format").u64(creatures_section->format);
        w.key("next_id").u64(creatures_section->next_id);
        w.key("tick").u64(creatures_section->tick);
        w.end_object();
    }
    w.end_object();
    return w.finish();
}

// The counterpart of parse_clock_json. It uses a different writer style from the level text, but
// the keys and values come from the same write_clock.
std::string clock_json_text(const StoredClock& clock) {
    json::Writer w(json::Style{false, false, true});
    write_clock(w, clock);
    return w.finish();
}

}  // namespace server::persistence
