/*
 * Turns the placed objects into JSON text and back, and guards what a saved file may bring into
 * the world. Saving collects the records in id order, writes them as compact text and replaces the
 * file atomically. Loading goes from file to text to plain records, and only then checks ids,
 * shapes and overlaps while building a fresh index. The caller's objects and state are replaced in
 * one step at the end, so an error on the way leaves both as they were.
 */
#include "server/persistence/object_store.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"

namespace server::persistence {

namespace json = base::json;
namespace go = game::objects;

namespace {

// Rewraps an error so that a function returning a different Result type can pass it on.
std::unexpected<base::Error> forward(const base::Error& e) { return std::unexpected(e); }

base::Result<ObjectInstance> read_record(const json::Value& v) {
    auto f = record_fields(v, {"id", "kind", "anchor", "rotation", "state"}, 5, "struct ObjectInstance");
    if (!f) return forward(f.error());
    static constexpr std::string_view NAMES[] = {"id", "kind", "anchor", "rotation", "state"};
    // A null entry stands for a field the record did not have; all five are required, so the
    // dereferences below rely on this loop.
    for (std::size_t i = 0; i < 5; ++i) {
        if ((*f)[i] == nullptr) return data_error(missing_field(NAMES[i]));
    }
    ObjectInstance r;
    auto id = read_u64(*(*f)[0], "id");
    if (!id) return forward(id.error());
    auto kind = read_int<std::uint16_t>(*(*f)[1], "kind");
    if (!kind) return forward(kind.error());
    const auto& anchor = *(*f)[2];
    const auto* a = anchor.as_array();
    if (a == nullptr) return data_error(invalid_type(anchor, "an array of 3 integers for `anchor`"));
    // The length is checked before indexing, so a short array is an error and a longer one is not
    // silently cut.
    if (a->size() != 3) {
        return data_error("invalid length " + std::to_string(a->size()) + ", expected 3 integers for `anchor`");
    }
    for (std::size_t i = 0; i < 3; ++i) {
        auto x = read_int<std::int32_t>((*a)[i], "anchor");
        if (!x) return forward(x.error());
        r.anchor[i] = *x;
    }
    auto rot = read_int<std::uint8_t>(*(*f)[3], "rotation");
    if (!rot) return forward(rot.error());
    auto state = read_int<std::uint8_t>(*(*f)[4], "state");
    if (!state) return forward(state.error());
    r.id = *id;
    r.kind = *kind;
    r.rotation = *rot;
    r.state = *state;
    return r;
}

// The occupied boxes of the kind table lie on the block grid, so two of them overlap exactly when
// they share a cell. Claiming cells checks a record against every one loaded before it without
// walking the records of its chunks, which made a crowded chunk cost the square of its objects.
// False, claiming nothing, when a cell is taken.
bool claim_cells(std::unordered_set<Cell, CellHash>& claimed, std::vector<Cell>& cells, const ObjectInstance& r) {
    const auto* kind = go::object_kind(r.kind);
    // A kind without a table entry claims nothing and passes here.
    if (kind == nullptr) return true;
    cells.clear();
    for (const auto& local : kind->occupied) {
        const auto range = go::box_cells(go::object_rotate_box(r, local));
        // Both ends of the range belong to the box: min y 4 and max y 5 give two layers of cells.
        for (std::int32_t y = range.min[1]; y <= range.max[1]; ++y)
            for (std::int32_t z = range.min[2]; z <= range.max[2]; ++z)
                for (std::int32_t x = range.min[0]; x <= range.max[0]; ++x) {
                    const Cell c{x, y, z};
                    // Only earlier records are in the claimed set, so boxes of one object that
                    // share a cell do not refuse it. Its own cells go in after the last box has
                    // passed, which is why a refusal claims nothing.
                    if (claimed.contains(c)) return false;
                    cells.push_back(c);
                }
    }
    claimed.insert(cells.begin(), cells.end());
    return true;
}

}  // namespace

ObjectsFile collect_object_records(const WorldObjects& objects, std::uint64_t next_id) {
    ObjectsFile file;
    file.next_id = next_id;
    file.records.reserve(objects.by_id.size());
    for (const auto& [id, r] : objects.by_id) file.records.push_back(r);
    // Sorting by id makes the text depend on the objects alone, not on the order in which the
    // index walks them.
    std::stable_sort(file.records.begin(), file.records.end(),
                     [](const ObjectInstance& a, const ObjectInstance& b) { return a.id < b.id; });
    return file;
}

std::string objects_json_text(const ObjectsFile& file) {
    json::Writer w(json::Style::compact());
    // The keys written here must match the names the parser asks for, since a missing one refuses
    // the whole file.
    w.begin_object().key("format").u64(file.format).key("next_id").u64(file.next_id).key("records").begin_array();
    for (const auto& r : file.records) {
        w.begin_object()
            .key("id").u64(r.id)
            .key("kind").u64(r.kind)
            .key("anchor").begin_array().i64(r.anchor[0]).i64(r.anchor[1]).i64(r.anchor[2]).end_array()
            .key("rotation").u64(r.rotation)
            .key("state").u64(r.state)
            .end_object();
    }
    w.end_array().end_object();
    return w.finish();
}

base::Status write_objects(const ObjectsFile& file, const std::filesystem::path& path) {
    return platform::atomic_write(path, objects_json_text(file), platform::Durability::Durable);
}

base::Result<std::vector<ObjectInstance>> read_object_records(const json::Value& v, std::size_t cap) {
    const auto* a = v.as_array();
    if (a == nullptr) return data_error(invalid_type(v, "a list of records for `records`"));
    std::vector<ObjectInstance> out;
    for (std::size_t i = 0; i < a->size(); ++i) {
        // The cap is tested only when another element exists: with a cap of 3, a list of 3 passes
        // and a list of 4 fails at index 3, before its fourth record is read.
        if (i == cap) return data_error(over_entries("records", cap));
        auto r = read_record((*a)[i]);
        if (!r) return forward(r.error());
        out.push_back(*r);
    }
    return out;
}

base::Result<ObjectsFile> parse_objects_file(std::string_view text) {
    auto doc = json::parse_with_position(text, json::Limits{OBJECTS_FILE_MAX_BYTES});
    if (!doc) return data_error(doc.error().error.message);
    auto f = record_fields(*doc, {"format", "next_id", "records"}, 3, "struct ObjectsFile");
    if (!f) return forward(f.error());
    static constexpr std::string_view NAMES[] = {"format", "next_id", "records"};
    for (std::size_t i = 0; i < 3; ++i) {
        if ((*f)[i] == nullptr) return data_error(missing_field(NAMES[i]));
    }
    ObjectsFile file;
    auto format = read_int<std::uint32_t>(*(*f)[0], "format");
    if (!format) return forward(format.error());
    auto next = read_u64(*(*f)[1], "next_id");
    if (!next) return forward(next.error());
    auto records = read_object_records(*(*f)[2], OBJECT_RECORDS_CAP);
    if (!records) return forward(records.error());
    // The format number is carried over unjudged; the loading step decides whether it is accepted.
    file.format = *format;
    file.next_id = *next;
    file.records = std::move(*records);
    return file;
}

base::Status load_objects_text(const std::filesystem::path& path, std::string_view text, WorldObjects& objects,
                               ObjectState& state) {
    auto file = parse_objects_file(text);
    if (!file) return std::unexpected(path_error(path, file.error().message));
    // An id must lie below next_id, so zero would leave room for no object at all; it is refused
    // even when the list is empty.
    if (file->format != 1 || file->next_id == 0) {
        return std::unexpected(path_error(path, "invalid object save version or allocator"));
    }
    // Checked into a fresh index so a refused file leaves the caller's untouched.
    WorldObjects loaded;
    // The copy keeps the caller's revision and pending changes; only the support index is rebuilt
    // from the file.
    ObjectState loaded_state = state;
    loaded_state.support.clear();
    std::unordered_set<Cell, CellHash> claimed;
    std::vector<Cell> cells;
    for (const auto& r : file->records) {
        // With next_id 5, id 4 passes and id 5 is refused, as the next placement could receive it
        // again. Claiming may add cells before the placement fails, which does no harm because any
        // refusal discards the claimed set and the fresh index together.
        const bool ok = go::object_is_valid(r) && r.id < file->next_id && !loaded.by_id.contains(r.id) &&
                        claim_cells(claimed, cells, r) && go::place_object_checked(loaded, r);
        if (!ok) return std::unexpected(path_error(path, "invalid or overlapping saved object"));
        // Entered without recording a change, so loading neither moves the revision nor queues
        // news for the clients.
        enter_support_cells(loaded_state, r);
    }
    loaded_state.next_id = file->next_id;
    objects = std::move(loaded);
    state = std::move(loaded_state);
    return {};
}

base::Result<ObjectPersistence> load_objects(const std::filesystem::path& folder, WorldObjects& objects,
                                             ObjectState& state) {
    const auto path = folder / OBJECTS_FILE;
    ObjectPersistence persistence;
    persistence.path = path;
    auto text = platform::read_file(path, OBJECTS_FILE_MAX_BYTES);
    // The path is already set here, so a world without a file can still be saved later; the
    // objects and state stay as the caller passed them.
    if (!text && text.error().kind == base::ErrorKind::NotFound) return persistence;
    // Every other read error becomes Corrupt, so an unreadable file is not mistaken for an empty
    // world.
    if (!text) return std::unexpected(base::Error(base::ErrorKind::Corrupt, text.error().message));
    if (auto ok = load_objects_text(path, *text, objects, state); !ok) return std::unexpected(ok.error());
    return persistence;
}

bool note_write_result(ObjectPersistence& persistence, std::uint64_t revision, const base::Status& result) {
    if (result) {
        // The revision must be the one the written records were collected at, not the current one.
        // If a write began at 7 and edits have since reached 9, storing 7 keeps the store behind
        // and the later edits still get saved.
        persistence.saved_revision = revision;
        return true;
    }
    engine::log::error("server::objects::store", "saving world objects: {}", result.error().message);
    return false;
}

}  // namespace server::persistence
