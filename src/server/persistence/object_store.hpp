#pragma once
// objects.json: the placed objects of a world, read once at open and rewritten whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "engine/tasks.hpp"
#include "server/persistence/json_fields.hpp"
#include "server/persistence/level.hpp"
#include "server/persistence/object_state.hpp"

namespace server::persistence {

inline constexpr std::string_view OBJECTS_FILE = "objects.json";

// The records are capped as the other saved lists are, and the file is read up to what the
// writer writes for that many of its widest records (a world of 900000 crates is past the 64 MiB
// of other whole-file reads), so no file the server saved is refused for its size, yet a damaged
// or foreign one is not read whole into memory, however large.
inline constexpr std::size_t OBJECT_RECORD_MAX_BYTES = 128;  // the widest the writer writes is 115, its comma with it
inline constexpr std::size_t OBJECTS_FILE_MAX_BYTES = MAX_LIST_ENTRIES * OBJECT_RECORD_MAX_BYTES + 128;
inline constexpr std::size_t OBJECT_RECORDS_CAP = MAX_LIST_ENTRIES;

struct ObjectsFile {
    std::vector<ObjectInstance> records;  // by rising id
    std::uint64_t next_id = 1;
    std::uint32_t format = 1;
};

// The save state of the store; without a path nothing is ever written.
struct ObjectPersistence {
    std::optional<std::filesystem::path> path;
    std::uint64_t saved_revision = 0;
    std::uint64_t in_flight_revision = 0;
    engine::Task<base::Status> in_flight;  // at most one write at a time
};

ObjectsFile collect_object_records(const WorldObjects& objects, std::uint64_t next_id);

// One line of compact JSON, nothing after the closing brace.
std::string objects_json_text(const ObjectsFile& file);

// Durable atomic write of the file.
base::Status write_objects(const ObjectsFile& file, const std::filesystem::path& path);

// The `records` value: each record an object (exact keys, others skipped) or an array of the
// five fields in order.
base::Result<std::vector<ObjectInstance>> read_object_records(const base::json::Value& v,
                                                              std::size_t cap = MAX_LIST_ENTRIES);

// A whole objects.json text, its invariants not yet checked.
base::Result<ObjectsFile> parse_objects_file(std::string_view text);

// The checks and filling of load_objects on a file's text; `path` names it in errors.
base::Status load_objects_text(const std::filesystem::path& path, std::string_view text, WorldObjects& objects,
                               ObjectState& state);

// Reads objects.json of the folder into the index and the state; a missing file is an empty
// world. Any other fault refuses the world with "<path>: <cause>".
base::Result<ObjectPersistence> load_objects(const std::filesystem::path& folder, WorldObjects& objects,
                                             ObjectState& state);

// After a write: a success moves the saved revision; a failure is logged and leaves it, so the
// next autosave writes again. Returns whether the write succeeded.
bool note_write_result(ObjectPersistence& persistence, std::uint64_t revision, const base::Status& result);

}  // namespace server::persistence
