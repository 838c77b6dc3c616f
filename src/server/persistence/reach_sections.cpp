/*
 * Turns the optional JSON sections of the stored water state into a LevelReachState and back. On
 * reading, three of them go through the section helper to a typed reader, which works down through
 * row readers to single range-checked integers, while river_net is copied as it stands. The first
 * misfit ends the read, and its error travels up until section puts the section's name in front.
 * Both directions use one table of ledger names, so what is written under a name is read back into
 * the same counter. Shape, integer width and entry counts are checked here, not whether a value
 * fits the world.
 */
#include "server/persistence/reach_sections.hpp"

#include <string>

namespace server::persistence {

namespace json = base::json;
namespace vf = voxel_core::fluid;
using voxel_core::worldgen::ReachId;

namespace {

// A Result of one type cannot be returned as a Result of another, so the error is copied out and
// wrapped again; std::unexpected then converts to whatever Result the caller returns.
std::unexpected<base::Error> forward(const base::Error& e) { return std::unexpected(e); }

std::string length_error(std::size_t got, std::size_t want) {
    return "invalid length " + std::to_string(got) + ", expected a tuple of size " + std::to_string(want);
}

// An array of exactly N elements.
base::Result<const json::Array*> tuple_of(const json::Value& v, std::size_t n) {
    // The exact size check is what lets callers index the elements without a bounds check of their
    // own. The result is a pointer to the array, not a copy, so v must outlive its use.
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "a tuple of size " + std::to_string(n)));
    if (a->size() != n) return data_error(length_error(a->size(), n));
    return a;
}

// A chunk column: two i32.
base::Result<std::pair<std::int32_t, std::int32_t>> column_read(const json::Value& v, std::string_view field) {
    // In (**a) the first star opens the Result and the second follows the array pointer inside it.
    auto a = tuple_of(v, 2);
    if (!a) return forward(a.error());
    auto x = read_int<std::int32_t>((**a)[0], field);
    if (!x) return forward(x.error());
    auto z = read_int<std::int32_t>((**a)[1], field);
    if (!z) return forward(z.error());
    return std::pair{*x, *z};
}

// Both shapes hold the same kinds in these places; a misfit is no variant at all.
std::optional<vf::StoredRecord> record_of(const json::Array& a) {
    // Checks the narrow range but hands the value back as 64 bits, the width the record is filled
    // with: -128 and 127 pass, 128 gives nothing.
    const auto i8 = [](const json::Value& v) -> std::optional<std::int64_t> {
        const auto x = v.as_i64();
        if (!x || *x < -128 || *x > 127) return std::nullopt;
        return x;
    };
    // The upper bound comes before the cast, so the cast to a signed 64-bit value cannot change
    // the number.
    const auto u32 = [](const json::Value& v) -> std::optional<std::int64_t> {
        const auto x = v.as_u64();
        if (!x || *x > 4294967295u) return std::nullopt;
        return static_cast<std::int64_t>(*x);
    };
    const auto i64 = [](const json::Value& v) { return v.as_i64(); };
    vf::StoredRecord r;
    // The length picks the shape, and for eight elements the first must also be null. Each element
    // is read into an optional first, so that a single test can turn down the whole record.
    if (a.size() == 6) {
        const auto s = i64(a[0]), stage = i8(a[1]), ema = i64(a[2]), quiet = u32(a[3]), out = i64(a[4]),
                   inflow = i64(a[5]);
        if (!s || !stage || !ema || !quiet || !out || !inflow) return std::nullopt;
        // The values are placed by position and must follow the member order of StoredRecord. The
        // leading flag tells the two shapes apart: here the second place takes s, in the
        // eight-element shape it takes the pending amount. This shape has no due_in, hence the 0.
        r = {false, *s, *stage, *ema, *quiet, 0, *out, *inflow, true};
        return r;
    }
    if (a.size() == 8 && a[0].is_null()) {
        // Element 5 is left out of this row because it is read as unsigned below.
        const auto stage = i8(a[1]), ema = i64(a[2]), quiet = u32(a[3]), pending = i64(a[4]), out = i64(a[6]),
                   inflow = i64(a[7]);
        // due_in is a u64; it is kept as the restore caps it at 8 ticks anyway.
        const auto due = a[5].as_u64();
        if (!stage || !ema || !quiet || !pending || !due || !out || !inflow) return std::nullopt;
        // The cap is applied before the cast, so even a value beyond the signed range ends up as 8
        // and not as a negative number; 20 becomes 8, 3 stays 3.
        const std::int64_t due_in = *due > 8 ? 8 : static_cast<std::int64_t>(*due);
        r = {true, *pending, *stage, *ema, *quiet, due_in, *out, *inflow, true};
        return r;
    }
    // Reached by all other lengths, and by eight elements that do not begin with null.
    return std::nullopt;
}

// The chunk column of a reach link: its first two places, two i32.
base::Result<std::pair<std::int32_t, std::int32_t>> link_column_read(const json::Array& a, std::string_view field) {
    // There is no length check here: the caller must already know that the array has at least two
    // elements, as owed_read and edit_read do through tuple_of.
    auto x = read_int<std::int32_t>(a[0], field);
    if (!x) return forward(x.error());
    auto z = read_int<std::int32_t>(a[1], field);
    if (!z) return forward(z.error());
    return std::pair{*x, *z};
}

// As the save writes it: chunk x, chunk z, the reach key, the drop byte, the amount.
base::Result<vf::StoredOwed> owed_read(const json::Value& v) {
    // The label "owed" goes to the readers of the column, the byte and the amount; reach_id_read
    // labels its own fields.
    auto a = tuple_of(v, 5);
    if (!a) return forward(a.error());
    auto col = link_column_read(**a, "owed");
    if (!col) return forward(col.error());
    auto key = reach_id_read((**a)[2]);
    if (!key) return forward(key.error());
    auto byte = read_int<std::uint8_t>((**a)[3], "owed");
    if (!byte) return forward(byte.error());
    auto mass = read_i64((**a)[4], "owed");
    if (!mass) return forward(mass.error());
    return vf::StoredOwed{col->first, col->second, *key, *byte, *mass, true};
}

// As the save writes it: chunk x, chunk z, the reach key, the changes.
base::Result<vf::StoredEdit> edit_read(const json::Value& v, std::size_t cap) {
    // The cap limits the changes of this one edit, not the sum over all edits. With a cap of 10,
    // ten edits of ten changes each still pass.
    auto a = tuple_of(v, 4);
    if (!a) return forward(a.error());
    auto col = link_column_read(**a, "edits");
    if (!col) return forward(col.error());
    auto key = reach_id_read((**a)[2]);
    if (!key) return forward(key.error());
    const auto* changes = (**a)[3].as_array();
    if (changes == nullptr) return data_error(invalid_type((**a)[3], "a sequence of changes"));
    // Checked before the reserve below, so an oversized list is turned down before memory is set
    // aside for it.
    if (changes->size() > cap) return data_error(over_entries("edit changes", cap));
    vf::StoredEdit e{col->first, col->second, *key, {}, true};
    e.items.reserve(changes->size());
    for (const json::Value& c : *changes) {
        auto t = tuple_of(c, 3);
        if (!t) return forward(t.error());
        // Each of the three numbers must fit an i32, though they are kept as 64-bit values.
        std::array<std::int64_t, 3> item{};
        for (std::size_t i = 0; i < 3; ++i) {
            auto x = read_int<std::int32_t>((**t)[i], "edits");
            if (!x) return forward(x.error());
            item[i] = *x;
        }
        e.items.push_back(item);
    }
    return e;
}

// Reads a list whose elements are turned into T by read, a function or lambda that takes one JSON
// value and returns a Result of T. Order is kept, and one bad element fails the whole list, so a
// caller never gets part of it.
template <typename T, typename Read>
base::Result<std::vector<T>> list_read(const json::Value& v, std::string_view field, std::size_t cap, Read read) {
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "a sequence for `" + std::string(field) + "`"));
    if (a->size() > cap) return data_error(over_entries(field, cap));
    std::vector<T> out;
    out.reserve(a->size());
    for (const json::Value& e : *a) {
        auto x = read(e);
        if (!x) return forward(x.error());
        out.push_back(std::move(*x));
    }
    return out;
}

// Separates three outcomes: a missing or null section succeeds with an empty optional, a readable
// one succeeds with its value, and a misfit fails. The failure is built anew with data_error, so
// only the message of the inner error is carried over.
template <typename T>
base::Result<std::optional<T>> section(const std::optional<json::Value>& v, std::string_view key,
                                       base::Result<T> (*read)(const json::Value&, std::size_t)) {
    if (!v || v->is_null()) return std::optional<T>{};
    // A default argument does not apply in a call through a function pointer, so the cap has to be
    // passed here.
    auto x = read(*v, MAX_LIST_ENTRIES);
    if (!x) return data_error(std::string(key) + ": " + x.error().message);
    return std::optional<T>(std::move(*x));
}

}  // namespace

// Reads the column and the piece separately, each with its own range check. For example, an object
// with a as [3, -2] and piece as 7 gives ReachId{3, -2, 7}, while a piece of 70000 fails because
// it does not fit a u16.
base::Result<ReachId> reach_id_read(const json::Value& v) {
    auto f = record_fields(v, {"a", "piece"}, 2, "struct ReachId");
    if (!f) return forward(f.error());
    // A null slot stands for a missing field, so both tests must come before the slots are
    // dereferenced.
    if ((*f)[0] == nullptr) return data_error(missing_field("a"));
    if ((*f)[1] == nullptr) return data_error(missing_field("piece"));
    auto a = column_read(*(*f)[0], "a");
    if (!a) return forward(a.error());
    auto piece = read_int<std::uint16_t>(*(*f)[1], "piece");
    if (!piece) return forward(piece.error());
    return ReachId{a->first, a->second, *piece};
}

// record_of does not say which element failed, so every misfit gets the same text. A value that is
// no array leaves r empty and ends in the same error.
base::Result<vf::StoredRecord> stored_record_read(const json::Value& v) {
    std::optional<vf::StoredRecord> r;
    if (const auto* a = v.as_array()) r = record_of(*a);
    if (!r) return data_error("data did not match any variant of untagged enum StoredRecord");
    return *r;
}

// The name at position i belongs to Ledger::v[i], for reading and writing alike, so the order must
// match the ledger's. If a name changes, counters saved under the old one are skipped as unknown
// keys without an error.
constexpr std::string_view LEDGER_NAMES[vf::LEDGER_FIELDS] = {
    "head", "runoff", "seep",       "delivered", "paused_in", "created",      "drawn", "tail",
    "sea",  "lake",   "paused_out", "retired",   "materialised", "held_clamped", "bypass"};

// Compares each key with every name in the table; a key that matches none is passed over, and a
// counter without a key keeps its initial value.
base::Result<vf::Ledger> ledger_read(const json::Value& v) {
    if (!v.is_object()) return data_error(invalid_type(v, "struct Ledger"));
    const auto& NAMES = LEDGER_NAMES;
    vf::Ledger l;
    std::array<bool, vf::LEDGER_FIELDS> seen{};
    for (const auto& [key, value] : *v.as_object()) {
        for (std::size_t i = 0; i < vf::LEDGER_FIELDS; ++i) {
            if (NAMES[i] != key) continue;
            // A second value for the same counter is an error, not an overwrite.
            if (seen[i]) return data_error(duplicate_field(key));
            seen[i] = true;
            auto x = read_i64(value, NAMES[i]);
            if (!x) return forward(x.error());
            l.v[i] = *x;
        }
    }
    return l;
}

base::Result<vf::StoredFaces> stored_faces_read(const json::Value& v, std::size_t cap) {
    auto f = record_fields(v, {"v", "t"}, 2, "struct StoredFaces");
    if (!f) return forward(f.error());
    if ((*f)[0] == nullptr) return data_error(missing_field("v"));
    if ((*f)[1] == nullptr) return data_error(missing_field("t"));
    auto version = read_int<std::uint32_t>(*(*f)[0], "v");
    if (!version) return forward(version.error());
    const auto* t = (*f)[1]->as_object();
    if (t == nullptr) return data_error(invalid_type(*(*f)[1], "a map of columns for `t`"));
    vf::StoredFaces out;
    out.v = *version;
    std::size_t faces = 0;
    for (const auto& [key, list] : *t) {
        const auto* a = list.as_array();
        if (a == nullptr) return data_error(invalid_type(list, "a sequence of faces"));
        // The count runs on across columns. With a cap of 10, columns of 6 and 5 faces fail at the
        // second one, where the sum reaches 11, before its faces are copied.
        faces += a->size();
        if (faces > cap) return data_error(over_entries("river faces", cap));
        std::vector<std::vector<std::int64_t>> entries;
        entries.reserve(a->size());
        for (const json::Value& face : *a) {
            const auto* numbers = face.as_array();
            if (numbers == nullptr) return data_error(invalid_type(face, "a sequence of integers"));
            // Length and ranges are looked at when the world opens.
            std::vector<std::int64_t> e;
            e.reserve(numbers->size());
            for (const json::Value& n : *numbers) {
                auto x = read_i64(n, "t");
                if (!x) return forward(x.error());
                e.push_back(*x);
            }
            entries.push_back(std::move(e));
        }
        out.t[key] = std::move(entries);
    }
    return out;
}

base::Result<vf::StoredReaches> stored_reaches_read(const json::Value& v, std::size_t cap) {
    auto f = record_fields(v, {"v", "r", "owed", "edits"}, 2, "struct StoredReaches");
    if (!f) return forward(f.error());
    if ((*f)[0] == nullptr) return data_error(missing_field("v"));
    if ((*f)[1] == nullptr) return data_error(missing_field("r"));
    auto version = read_int<std::uint32_t>(*(*f)[0], "v");
    if (!version) return forward(version.error());
    const auto* r = (*f)[1]->as_object();
    if (r == nullptr) return data_error(invalid_type(*(*f)[1], "a map of reach records for `r`"));
    if (r->size() > cap) return data_error(over_entries("reach records", cap));
    vf::StoredReaches out;
    out.v = *version;
    // The map keys are taken over as text and not parsed, so a malformed key does not fail here.
    for (const auto& [key, record] : *r) {
        auto rec = stored_record_read(record);
        if (!rec) return forward(rec.error());
        out.r.insert_or_assign(key, *rec);
    }
    // A null slot means the optional field was left out, and the list then stays empty.
    if ((*f)[2] != nullptr) {
        auto owed = list_read<vf::StoredOwed>(*(*f)[2], "owed", cap, owed_read);
        if (!owed) return forward(owed.error());
        out.owed = std::move(*owed);
    }
    if ((*f)[3] != nullptr) {
        // list_read calls its reader with one argument, so the lambda supplies the cap that
        // edit_read also needs.
        auto edits = list_read<vf::StoredEdit>(*(*f)[3], "edits", cap,
                                               [cap](const json::Value& e) { return edit_read(e, cap); });
        if (!edits) return forward(edits.error());
        out.edits = std::move(*edits);
    }
    return out;
}

// Sections are read in a fixed order and only the first error is returned; whatever was filled in
// before it is dropped with s.
base::Result<vf::LevelReachState> read_reach_sections(const WaterSections& water) {
    vf::LevelReachState s;
    s.river_net = water.river_net;
    auto reaches = section<vf::StoredReaches>(water.reaches, "reaches", stored_reaches_read);
    if (!reaches) return forward(reaches.error());
    s.reaches = std::move(*reaches);
    // ledger_read takes no cap, so the lambda fits it to the signature section expects. It must
    // capture nothing, or it could not convert to a function pointer.
    auto ledger = section<vf::Ledger>(water.reach_ledger, "reach_ledger",
                                      [](const json::Value& v, std::size_t) { return ledger_read(v); });
    if (!ledger) return forward(ledger.error());
    s.reach_ledger = *ledger;
    auto faces = section<vf::StoredFaces>(water.river_faces, "river_faces", stored_faces_read);
    if (!faces) return forward(faces.error());
    s.river_faces = std::move(*faces);
    return s;
}

// Takes three sections from level_reach_to_json and builds the ledger here, next to the names its
// reader uses. Without a ledger the section stays unset, which reads back as no ledger.
WaterSections write_reach_sections(const vf::LevelReachState& state) {
    vf::LevelReachJson j = vf::level_reach_to_json(state);
    WaterSections out;
    out.river_net = j.river_net;
    out.reaches = std::move(j.reaches);
    out.river_faces = std::move(j.river_faces);
    if (state.reach_ledger) {
        json::Value l = json::Value::object();
        // Every counter is written, zeros included.
        for (std::size_t i = 0; i < vf::LEDGER_FIELDS; ++i) l.set(std::string(LEDGER_NAMES[i]), state.reach_ledger->v[i]);
        out.reach_ledger = std::move(l);
    }
    return out;
}

}  // namespace server::persistence
