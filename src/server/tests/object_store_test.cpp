/*
 * Checks the objects.json format from both sides: the exact text written, the record forms
 * accepted, and the files refused. Text goes through the JSON reader into records, and
 * load_objects then fills a WorldObjects index and an ObjectState with support cells and next_id.
 * A refused load must leave both as empty as they started, which several tests check after the
 * error itself. The last tests work at the size limits, with a full list of records and with a
 * file one byte too large.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "base/json/reader.hpp"
#include "server/persistence/object_store.hpp"
#include "server/tests/persistence_test_support.hpp"

namespace server::persistence::object_store_test {
namespace {

namespace json = base::json;
using testing::TempFolder;
using testing::read_text;
using testing::write_text;

TEST(ObjectsFile, GoldenText) {
    WorldObjects w;
    // The whole string is compared, so key order and the lack of spaces are part of the format.
    EXPECT_EQ(objects_json_text(collect_object_records(w, 1)), R"({"format":1,"next_id":1,"records":[]})");
    ASSERT_TRUE(game::objects::place_object_checked(w, {1, 0, {10, 21, -30}, 0, 0}));
    EXPECT_EQ(objects_json_text(collect_object_records(w, 2)),
              R"({"format":1,"next_id":2,"records":[{"id":1,"kind":0,"anchor":[10,21,-30],"rotation":0,"state":0}]})");

    WorldObjects three;
    // The ids go in out of order and must come out sorted, so that equal worlds give equal files.
    // The id also serves as x, which keeps the crates apart.
    for (std::uint64_t id : {5, 2, 9}) {
        ASSERT_TRUE(game::objects::place_object_checked(three, {id, 0, {static_cast<std::int32_t>(id), 64, 0}, 0, 0}));
    }
    const auto file = collect_object_records(three, 10);
    ASSERT_EQ(file.records.size(), 3u);
    EXPECT_EQ(file.records[0].id, 2u);
    EXPECT_EQ(file.records[1].id, 5u);
    EXPECT_EQ(file.records[2].id, 9u);
}

TEST(ObjectsFile, RecordForms) {
    // An array record lists id, kind, anchor, rotation and state in that order. An object record
    // may have its keys in any order, and an unknown key such as note is skipped.
    auto arr = read_object_records(*json::parse(R"([[3,1,[0,64,0],2,0],{"note":"x","state":1,"rotation":3,"anchor":[-1,-2,-3],"kind":3,"id":4}])"));
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ((*arr)[0], (ObjectInstance{3, 1, {0, 64, 0}, 2, 0}));
    EXPECT_EQ((*arr)[1], (ObjectInstance{4, 3, {-1, -2, -3}, 3, 1}));
    // The number cases sit one step outside the field's range: 65536 for a 16-bit kind, 2147483648
    // for a signed 32-bit coordinate, 256 for an 8-bit rotation and -1 for an unsigned id. The
    // needle is the part of the message that names the field or the wrong length.
    const std::pair<const char*, const char*> refused[] = {
        {R"([{"id":1,"kind":0,"anchor":[0,0,0],"rotation":0}])", "missing field `state`"},
        {R"([[1,0,[0,0,0],0]])", "invalid length 4"},
        {R"([[1,0,[0,0],0,0]])", "invalid length 2"},
        {R"([[1,65536,[0,0,0],0,0]])", "`kind`"},
        {R"([[1,0,[0,0,2147483648],0,0]])", "`anchor`"},
        {R"([[1,0,[0,0,0],256,0]])", "`rotation`"},
        {R"([[-1,0,[0,0,0],0,0]])", "`id`"},
        {R"({"a":1})", "invalid type: map"},
    };
    for (const auto& [text, needle] : refused) {
        auto r = read_object_records(*json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message.find(needle), std::string::npos) << r.error().message;
    }
    // The second argument caps the number of records, so two records against a cap of 1 are
    // refused.
    auto capped = read_object_records(*json::parse("[[1,0,[0,0,0],0,0],[2,0,[1,0,0],0,0]]"), 1);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().message, "records over 1 entries");
}

TEST(ObjectsLoad, RefusedFilesStopTheOpenWithTheirMessage) {
    const std::string crate = R"({"id":1,"kind":0,"anchor":[0,64,0],"rotation":0,"state":0})";
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // after "<path>: "; empty for a prefix match on the JSON reader
    };
    // Each text carries one fault. The repeated id is 3 cells away from the first crate, so the id
    // alone is wrong there. In the overlap case the crate lies at offset (2,1,0) from the table's
    // anchor, a cell the table claims. An id equal to next_id is refused because next_id must lie
    // above the ids in use.
    const Case cases[] = {
        {"format 2", R"({"format":2,"next_id":2,"records":[]})", "invalid object save version or allocator"},
        {"next id 0", R"({"format":1,"next_id":0,"records":[]})", "invalid object save version or allocator"},
        {"id equal to next id", R"({"format":1,"next_id":1,"records":[)" + crate + "]}",
         "invalid or overlapping saved object"},
        {"repeated id", R"({"format":1,"next_id":5,"records":[)" + crate + "," +
                            R"({"id":1,"kind":0,"anchor":[3,64,0],"rotation":0,"state":0}]})",
         "invalid or overlapping saved object"},
        {"kind 4", R"({"format":1,"next_id":5,"records":[{"id":1,"kind":4,"anchor":[0,64,0],"rotation":0,"state":0}]})",
         "invalid or overlapping saved object"},
        {"overlapping claims", R"({"format":1,"next_id":5,"records":[)" + crate + "," +
                                   R"({"id":2,"kind":1,"anchor":[-2,63,0],"rotation":0,"state":0}]})",
         "invalid or overlapping saved object"},
        {"missing records", R"({"format":1,"next_id":5})", "missing field `records`"},
        {"repeated key", R"({"format":1,"format":1,"next_id":5,"records":[]})", ""},
        {"text after the object", R"({"format":1,"next_id":5,"records":[]} x)", ""},
        {"missing state", R"({"format":1,"next_id":5,"records":[{"id":1,"kind":0,"anchor":[0,64,0],"rotation":0}]})",
         "missing field `state`"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        write_text(dir / "objects.json", c.text);
        WorldObjects objects;
        ObjectState state;
        auto p = load_objects(dir.path(), objects, state);
        ASSERT_FALSE(p) << c.name;
        const std::string prefix = (dir / "objects.json").string() + ": ";
        if (c.message.empty()) {
            // These messages come from the JSON reader, so the test fixes just the path and the
            // position at their start.
            EXPECT_TRUE(p.error().message.starts_with(prefix + "line 1")) << c.name << ": " << p.error().message;
        } else {
            EXPECT_EQ(p.error().message, prefix + c.message) << c.name;
        }
        // A refusal in a later record must not leave the earlier ones in the world, nor move
        // next_id from 1.
        EXPECT_TRUE(objects.by_id.empty()) << c.name;
        EXPECT_EQ(state.next_id, 1u) << c.name;
    }
}

// A saved object may stand in the free space another leaves (under a table's top, in a doorway's
// opening), turned or not, but never on a cell another claims.
TEST(ObjectsLoad, SavedObjectsShareFreeSpaceButNoClaimedCell) {
    struct Case {
        const char* name;
        std::string first, second;  // kind, anchor and rotation of each record
        bool loads;
    };
    // An unturned table has legs at x 0 and 2 and z 0 and 1 from its anchor, two cells high, with
    // the top above them; the cell at (1,0,0) is therefore free. Rotation 1 swaps the sides, so
    // (0,0,1) is free and (1,1,2) is a leg.
    const Case cases[] = {
        {"crate under a table's top", "1,[0,64,0],0", "0,[1,64,0],0", true},
        {"crate on a table's leg", "1,[0,64,0],0", "0,[2,64,1],0", false},
        {"crate in a table's top", "1,[0,64,0],0", "0,[1,66,1],0", false},
        {"crate under a turned table's top", "1,[0,64,0],1", "0,[0,64,1],0", true},
        {"crate on a turned table's leg", "1,[0,64,0],1", "0,[1,65,2],0", false},
        {"door in a turned doorway's opening", "2,[0,64,0],1", "3,[0,64,1],1", true},
        {"door in a turned doorway's post", "2,[0,64,0],1", "3,[0,64,3],1", false},
        {"door up into a doorway's lintel", "2,[0,64,0],0", "3,[2,66,0],0", false},
        {"crates side by side", "0,[0,64,0],0", "0,[1,64,0],0", true},
    };
    // The anchor holds commas of its own, so the text is cut at the first and the last comma:
    // "1,[0,64,0],0" gives kind 1, anchor [0,64,0] and rotation 0.
    const auto record = [](int id, const std::string& fields) {
        const auto first = fields.find(','), last = fields.rfind(',');
        return "{\"id\":" + std::to_string(id) + ",\"kind\":" + fields.substr(0, first) +
               ",\"anchor\":" + fields.substr(first + 1, last - first - 1) + ",\"rotation\":" + fields.substr(last + 1) +
               ",\"state\":0}";
    };
    for (const auto& c : cases) {
        WorldObjects objects;
        ObjectState state;
        const std::string text =
            R"({"format":1,"next_id":3,"records":[)" + record(1, c.first) + "," + record(2, c.second) + "]}";
        auto ok = load_objects_text("objects.json", text, objects, state);
        EXPECT_EQ(ok.has_value(), c.loads) << c.name << ": " << (ok ? "" : ok.error().message);
        // Loading is all or nothing: when the second record collides, the first is not kept
        // either.
        EXPECT_EQ(objects.by_id.size(), c.loads ? 2u : 0u) << c.name;
    }
}

TEST(ObjectsLoad, FillsTheIndexTheSupportCellsAndTheNextId) {
    TempFolder dir;
    WorldObjects objects;
    ObjectState state;
    // A folder without the file is a new world, not an error, and the returned path already names
    // where the first save goes.
    auto none = load_objects(dir.path(), objects, state);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->path, dir / "objects.json");
    EXPECT_EQ(state.next_id, 1u);

    // The file itself may also be an array of format, next_id and records, and the two record
    // forms may be mixed in one list.
    write_text(dir / "objects.json",
               R"( [1,9,[[3,1,[0,64,0],2,0],{"id":2,"kind":0,"anchor":[10,64,0],"rotation":0,"state":1,"note":1}]] )");
    auto p = load_objects(dir.path(), objects, state);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(objects.by_id.size(), 2u);
    EXPECT_EQ(state.next_id, 9u);
    // Loaded objects do not count as changes. The revision equals saved_revision, so there is
    // nothing to save after opening.
    EXPECT_EQ(state.revision, 0u);
    EXPECT_TRUE(state.changes.empty());
    EXPECT_EQ(state.support.size(), 5u);  // four table legs and the crate
    // Support is keyed by the cell below the object: the crate at y 64 rests on y 63.
    EXPECT_TRUE(state.support.at(Cell{10, 63, 0}).contains(2));
    EXPECT_EQ(p->saved_revision, 0u);
}

TEST(ObjectsSave, RoundTripAndWriteResults) {
    TempFolder dir;
    WorldObjects objects;
    ASSERT_TRUE(game::objects::place_object_checked(objects, {7, 3, {-5, 70, -40}, 1, 1}));
    const auto path = dir / "objects.json";
    ASSERT_TRUE(write_objects(collect_object_records(objects, 8), path));
    WorldObjects back;
    ObjectState state;
    ASSERT_TRUE(load_objects(dir.path(), back, state));
    EXPECT_EQ(back.by_id, objects.by_id);
    EXPECT_EQ(state.next_id, 8u);

    ObjectPersistence p;
    p.path = path;
    // Success moves saved_revision to the revision that was written. The failed write of revision
    // 6 leaves it at 4, so the newer changes still count as unsaved.
    EXPECT_TRUE(note_write_result(p, 4, base::Status{}));
    EXPECT_EQ(p.saved_revision, 4u);
    testing::LogCapture log;
    EXPECT_FALSE(note_write_result(p, 6, std::unexpected(base::Error(base::ErrorKind::Io, "disk full"))));
    EXPECT_EQ(p.saved_revision, 4u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "server::objects::store: saving world objects: disk full");
}

// A world of as many objects as the saved lists hold (some 78 MB, past the size of other
// whole-file reads) opens again with every one; one more is refused as in the other lists.
TEST(ObjectsSave, AWorldOfAMillionObjectsOpensAgain) {
    TempFolder dir;
    constexpr std::uint64_t COUNT = MAX_LIST_ENTRIES;
    ObjectsFile file;
    // The list starts with one record too many, with ids up to COUNT + 1, so next_id has to be
    // COUNT + 2 to be valid for both files.
    file.next_id = COUNT + 2;
    file.records.reserve(COUNT + 1);
    // Crates side by side on rows two cells apart, from the world's negative corner.
    constexpr std::int32_t ROW = 2 * game::objects::OBJECT_WORLD_HALF_WIDTH;
    for (std::uint64_t i = 0; i < COUNT + 1; ++i) {
        const auto n = static_cast<std::int32_t>(i);
        // The remainder picks the column and the quotient the row: n = 0 stands at x -15000, z
        // -15000, and n = ROW starts the next row at x -15000, z -14998.
        file.records.push_back({i + 1, 0, {-15000 + n % ROW, 100, -15000 + 2 * (n / ROW)}, 0, 0});
    }
    WorldObjects objects;
    ObjectState state;
    ASSERT_TRUE(write_objects(file, dir / "objects.json"));
    const auto over = load_objects(dir.path(), objects, state);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message.find("records over 1048576 entries"), std::string::npos) << over.error().message;
    // Dropping the last record brings the list to exactly the cap. next_id keeps its value, as a
    // gap above the highest id is allowed.
    file.records.pop_back();
    const ObjectInstance last = file.records.back();
    ASSERT_TRUE(write_objects(file, dir / "objects.json"));
    // Releases the big record list before loading, so that two full copies are not held at once.
    // The last record was copied first for the comparison below.
    file = {};
    const auto opened = load_objects(dir.path(), objects, state);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(objects.by_id.size(), COUNT);
    EXPECT_EQ(objects.by_id.at(COUNT), last);
    EXPECT_EQ(state.next_id, COUNT + 2);
}

// The file is read up to what the writer writes for a full list of its widest records, and no
// further: a larger one is refused by its size, not read whole into memory.
TEST(ObjectsLoad, TheFileIsReadUpToAFullListOfTheWidestRecords) {
    // The lowest signed 32-bit value takes 11 characters with its sign, one more than the highest,
    // so it is the widest coordinate.
    constexpr ObjectInstance WIDEST{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint16_t>::max(),
                                    {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::min()},
                                    255, 255};
    ObjectsFile file;
    file.format = std::numeric_limits<std::uint32_t>::max();
    file.next_id = std::numeric_limits<std::uint64_t>::max();
    // With no records yet, this is the size of the text around the list, with format and next_id
    // at their widest too.
    const std::size_t envelope = objects_json_text(file).size();
    file.records = {WIDEST};
    const std::size_t one = objects_json_text(file).size();
    file.records.push_back(WIDEST);
    // The difference between two records and one includes the separating comma, which the first
    // record alone would not show.
    const std::size_t each = objects_json_text(file).size() - one;
    EXPECT_LE(each, OBJECT_RECORD_MAX_BYTES);
    // If a field is added to the record or widened, this fails until the size limits grow with it;
    // otherwise a world could be written that does not open again.
    EXPECT_LE(envelope + MAX_LIST_ENTRIES * each, OBJECTS_FILE_MAX_BYTES);

    TempFolder dir;
    {
        // The temporary stream closes at the end of the statement, which leaves an empty file for
        // resize_file to extend.
        std::ofstream(dir / "objects.json") << "";
    }
    // Sparse: no disk is spent on it.
    std::filesystem::resize_file(dir / "objects.json", OBJECTS_FILE_MAX_BYTES + 1);
    WorldObjects objects;
    ObjectState state;
    const auto opened = load_objects(dir.path(), objects, state);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("input exceeds the size limit"), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace server::persistence::object_store_test
