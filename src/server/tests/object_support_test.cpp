/*
 * Checks that objects are removed when a cell they rest on stops being solid, and that the support
 * index follows placing, updating and removing. World keeps the objects, their ObjectState and a
 * map of changed blocks; tick() groups those changes by chunk and passes them to
 * remove_unsupported_objects with a block lookup. The second test calls note_object_change
 * directly, without any blocks.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/numeric.hpp"
#include "server/persistence/object_state.hpp"

namespace server::persistence::object_support_test {
namespace {

namespace go = game::objects;
using voxel_core::BlockId;
namespace blocks = voxel_core::blocks;

// Rows run along x, then z, then y, in chunks of 32 cells a side. Floor division and modulo keep
// negative cells right: (0,63,-40) is in chunk (0,1,-2) at 0 + 24 * 32 + 31 * 1024 = 32512.
std::uint16_t local_index(Cell c) {
    return static_cast<std::uint16_t>(base::floor_mod(c[0], 32) + base::floor_mod(c[2], 32) * 32 +
                                      base::floor_mod(c[1], 32) * 1024);
}

struct World {
    std::map<Cell, BlockId> changed;  // the tick's new blocks; stone elsewhere below y 64
    bool support_chunk_loaded = true;
    WorldObjects objects;
    ObjectState state;

    void add(const ObjectInstance& o) {
        go::place_object_checked(objects, o);
        note_object_change(state, o, false);
    }

    void tick() {
        std::map<voxel_core::ChunkPos, std::vector<std::uint16_t>> by_chunk;
        for (const auto& [c, b] : changed) {
            by_chunk[{base::floor_div(c[0], 32), base::floor_div(c[1], 32), base::floor_div(c[2], 32)}].push_back(local_index(c));
        }
        std::vector<ChangedCells> list;
        for (const auto& [k, cells] : by_chunk) list.push_back({k, cells});
        std::vector<std::uint64_t> scratch;
        // The lookup answers nothing for a chunk that is not loaded, and the object then stays.
        // Otherwise a changed block hides the default ground.
        remove_unsupported_objects(objects, state, list,
                                   [this](Cell c) -> std::optional<BlockId> {
                                       if (!support_chunk_loaded) return std::nullopt;
                                       if (auto it = changed.find(c); it != changed.end()) return it->second;
                                       return c[1] < 64 ? blocks::STONE : blocks::AIR;
                                   },
                                   scratch);
    }
};

TEST(ObjectSupport, ObjectsLoseTheirGroundOnlyWhenASupportCellStopsBeingSolid) {
    struct Case {
        const char* name;
        ObjectInstance object;
        Cell cell;
        BlockId block;
        bool loaded;
        bool removed;
    };
    const ObjectInstance crate{1, 0, {0, 64, -40}, 0, 0};
    const ObjectInstance table{2, 1, {10, 64, 10}, 0, 0};
    // The table's supports lie under its four legs, so (12,63,11) matters and (11,63,10) between
    // them does not. A torch does not carry a crate, while the unknown id 300 leaves it standing.
    const Case cases[] = {
        {"block under a crate broken", crate, {0, 63, -40}, blocks::AIR, true, true},
        {"one of four table supports broken", table, {12, 63, 11}, blocks::AIR, true, true},
        {"under the middle of the table", table, {11, 63, 10}, blocks::AIR, true, false},
        {"stone replaced by dirt", crate, {0, 63, -40}, blocks::DIRT, true, false},
        {"stone replaced by a torch", crate, {0, 63, -40}, blocks::TORCH, true, true},
        {"unknown block id", crate, {0, 63, -40}, 300, true, false},
        {"support chunk not loaded", crate, {0, 63, -40}, blocks::AIR, false, false},
        {"a change nowhere near", crate, {5, 63, 5}, blocks::AIR, true, false},
    };
    for (const auto& c : cases) {
        World w;
        w.add(c.object);
        // Placing the object was itself noted as a change, so it is cleared to leave just what
        // tick() records.
        w.state.changes.clear();
        const auto revision = w.state.revision;
        w.changed[c.cell] = c.block;
        w.support_chunk_loaded = c.loaded;
        w.tick();
        EXPECT_EQ(!w.objects.by_id.contains(c.object.id), c.removed) << c.name;
        EXPECT_EQ(w.state.revision, revision + (c.removed ? 1 : 0)) << c.name;
        if (c.removed) {
            // The removal keeps the full last record, not just the id.
            EXPECT_EQ(w.state.changes.at(c.object.id), (ObjectChange{c.object, true})) << c.name;
            // Losing one leg's support must also drop the entries under the table's other legs.
            EXPECT_TRUE(w.state.support.empty()) << c.name;
        } else {
            EXPECT_TRUE(w.state.changes.empty()) << c.name;
        }
    }
}

TEST(ObjectSupport, DoorsKeepTheirSupportWhenOpenedAndLoseItWhenRemoved) {
    ObjectState s;
    const ObjectInstance door{4, 3, {0, 64, 0}, 2, 0};
    note_object_change(s, door, false);
    // The same id again with another state is an update: the revision rises and the newest record
    // wins, but no second support entry appears.
    note_object_change(s, ObjectInstance{4, 3, {0, 64, 0}, 2, 1}, false);
    EXPECT_EQ(s.revision, 2u);
    EXPECT_EQ(s.support.size(), 1u);
    EXPECT_EQ(s.changes.at(4).record.state, 1);
    note_object_change(s, ObjectInstance{5, 0, {0, 64, 0}, 0, 0}, false);  // another on the same cell
    note_object_change(s, door, true);
    // A support cell holds a set of ids, so removing the door must leave object 5 on it; the cell
    // goes when its last id does.
    EXPECT_EQ(s.support.at(Cell{0, 63, 0}), (std::unordered_set<std::uint64_t>{5}));
    note_object_change(s, ObjectInstance{5, 0, {0, 64, 0}, 0, 0}, true);
    EXPECT_TRUE(s.support.empty());
}

}  // namespace
}  // namespace server::persistence::object_support_test
