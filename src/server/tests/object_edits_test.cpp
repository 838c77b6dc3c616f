/*
 * Checks placing, removing and using objects by running edit_object_at on a small in-memory world
 * and reading back what it may change. Fixture plays that world: its fields switch blocks, holds,
 * debris and players, look() aims the player, and edit() wraps them in a new EditContext and
 * passes it on with the objects, state and record. A test sets the scene and the aim before it
 * edits, as the pose decides what the ray from the eye meets. The tables of cases pin which
 * refusal wins and that a refused edit leaves the objects and the revision as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "base/numeric.hpp"
#include "server/persistence/object_edits.hpp"
#include "server/persistence/object_store.hpp"
#include "server/tests/persistence_test_support.hpp"

namespace server::persistence::object_edits_test {
namespace {

namespace go = game::objects;
using voxel_core::BlockId;
using voxel_core::ChunkPos;
namespace blocks = voxel_core::blocks;

// Turns a reason into the byte that edit_object_at returns, which is also the index of that
// reason's counter in the record.
constexpr std::uint8_t code(EditReason r) { return reason_code(r); }

// Floor division keeps negative cells apart from positive ones: x -1 gives chunk -1, where plain
// division would give 0, the chunk of cells 0 to 31.
ChunkPos chunk_of(Cell c) { return {base::floor_div(c[0], 32), base::floor_div(c[1], 32), base::floor_div(c[2], 32)}; }

// Stone up to y 63, air above, every chunk loaded and held unless told otherwise.
struct Fixture {
    // Overrides for single cells; a cell not listed here falls back to the flat ground in block().
    std::map<Cell, BlockId> blocks_at;
    std::set<ChunkPos> unloaded;
    bool held_all = true;
    // One answer for every box asked about, whatever the pose in player says, so a case can block
    // a placement or a door's swing without working out an overlap.
    bool player_in_the_way = false;
    std::set<Cell> debris;
    // While this is empty there is no eye to cast a ray from, and placements and removals are
    // refused with Reach.
    std::optional<PlayerPose> player;
    WorldObjects objects;
    ObjectState state;
    EditRecord record;

    // The chunk is checked first, so an override inside an unloaded chunk stays hidden. No value
    // means the block is unknown, which is not the same as AIR.
    std::optional<BlockId> block(Cell c) const {
        if (unloaded.contains(chunk_of(c))) return std::nullopt;
        if (auto it = blocks_at.find(c); it != blocks_at.end()) return it->second;
        return c[1] <= 63 ? blocks::STONE : blocks::AIR;
    }

    // The lookups hold this and read the fixture as it stands when they are called, while player
    // is copied here. A context must therefore not outlive its fixture or be kept across a later
    // look().
    EditContext context() const {
        EditContext ctx;
        ctx.block_at = [this](Cell c) { return block(c); };
        ctx.chunk_loaded = [this](ChunkPos c) { return !unloaded.contains(c); };
        ctx.held = [this](ChunkPos) { return held_all; };
        ctx.overlaps_player = [this](const ObjectBox&) { return player_in_the_way; };
        ctx.debris_in_cell = [this](Cell c) { return debris.contains(c); };
        ctx.player = player;
        return ctx;
    }

    // Stands the player at `feet` looking at the world point `target`.
    void look(Vec3 feet, Vec3 target) {
        const Vec3 eye{feet[0], feet[1] + EYE_HEIGHT, feet[2]};
        const float dx = target[0] - eye[0], dy = target[1] - eye[1], dz = target[2] - eye[2];
        // The inverse of look_direction: yaw 0 faces -z and a positive yaw turns towards -x. From
        // z 2.5 to a target at z 0.5 with the same x, dx is 0 and dz is -2, so the yaw is atan2(0,
        // 2) = 0. The pitch is negative when the target lies below the eye.
        player = PlayerPose{feet, std::atan2(-dx, -dz), std::atan2(dy, std::sqrt(dx * dx + dz * dz))};
    }

    // Builds the context anew for each edit, so whatever a test changed since the last one counts.
    // An outcome other than EDIT_ACCEPTED stands for a refusal decided before the edit got here.
    std::uint8_t edit(ObjectEdit e, std::uint8_t outcome = EDIT_ACCEPTED) {
        return edit_object_at(objects, state, e, outcome, record, context());
    }
};

// Op 0 is a placement. Its id is 0 because the new object takes its id from state.next_id; the
// sequence 7 is what the tests look for in the acks.
ObjectEdit place(std::uint16_t kind, Cell anchor, std::uint8_t rotation = 0) { return {0, rotation, kind, 0, 7, anchor}; }

TEST(ObjectEdits, LookDirection) {
    const auto d = look_direction(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(d[2], -1.0f);
    const auto side = look_direction(static_cast<float>(M_PI / 2), 0.0f);
    EXPECT_NEAR(side[0], -1.0f, 1e-6);
    EXPECT_FLOAT_EQ(look_direction(0.0f, static_cast<float>(M_PI / 2))[1], 1.0f);
}

TEST(ObjectEdits, BlockRayTiesAndFaces) {
    const BlockLookup stone_below = [](Cell c) -> std::optional<BlockId> {
        return c[1] < 0 ? blocks::STONE : blocks::AIR;
    };
    // The top of the stone is the plane y = 0, so from y 2.5 the ray meets it after 2.5, and a
    // length of 2.4 ends just short of it.
    auto down = cast_block_ray({0.5f, 2.5f, 0.5f}, {0, -1, 0}, 10, stone_below);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->cell, (Cell{0, -1, 0}));
    EXPECT_EQ(down->normal, (Cell{0, 1, 0}));
    EXPECT_FLOAT_EQ(down->distance, 2.5f);
    EXPECT_FALSE(cast_block_ray({0.5f, 2.5f, 0.5f}, {0, -1, 0}, 2.4f, stone_below));
    // Starting inside stone is a hit on the start cell itself. No face was crossed, so the normal
    // is zero and cannot be taken for a top face.
    auto inside = cast_block_ray({0.5f, -0.5f, 0.5f}, {0, 1, 0}, 10, stone_below);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->normal, (Cell{0, 0, 0}));
    // Through an edge on x and y at once, x steps first; so the cell beside is visited, not below.
    const BlockLookup only = [](Cell c) -> std::optional<BlockId> {
        return c == Cell{1, 0, 0} ? blocks::STONE : blocks::AIR;
    };
    // The planes x = 1 and y = 1 are both met after moving 0.5 along each axis. Stepping y first
    // would enter the stone from (0, 0, 0) and give the normal (-1, 0, 0) instead.
    auto edge = cast_block_ray({0.5f, 1.5f, 0.5f}, {1, -1, 0}, 10, only);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->cell, (Cell{1, 0, 0}));
    EXPECT_EQ(edge->normal, (Cell{0, 1, 0}));  // reached from (1, 1, 0) above it
    // A cell whose block is unknown stops the ray as a solid one does, here at distance 0 in the
    // start cell.
    const BlockLookup unloaded = [](Cell) -> std::optional<BlockId> { return std::nullopt; };
    EXPECT_EQ(cast_block_ray({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 5, unloaded)->distance, 0.0f);
    // With no direction, or with NaN in the origin, there is no path to step along, and the answer
    // is no hit.
    EXPECT_FALSE(cast_block_ray({0.5f, 0.5f, 0.5f}, {0, 0, 0}, 5, only));
    EXPECT_FALSE(cast_block_ray({NAN, 0.5f, 0.5f}, {1, 0, 0}, 5, only));
}

TEST(ObjectEdits, CrateOnTheAimedTopFaceIsAccepted) {
    Fixture f;
    f.state.next_id = 5;
    f.look({0.5f, 64, 2.5f}, {0.5f, 64, 0.5f});
    EXPECT_EQ(f.edit(place(0, {0, 64, 0})), EDIT_ACCEPTED);
    // The crate takes the old next_id, 5, and the counter moves on to 6.
    EXPECT_EQ(f.state.next_id, 6u);
    EXPECT_EQ(f.state.revision, 1u);
    EXPECT_EQ(f.objects.by_id.at(5), (ObjectInstance{5, 0, {0, 64, 0}, 0, 0}));
    EXPECT_EQ(f.state.changes.at(5), (ObjectChange{{5, 0, {0, 64, 0}, 0, 0}, false}));
    // Support is indexed by the cell under the object: y 63 for an anchor at y 64.
    EXPECT_TRUE(f.state.support.at(Cell{0, 63, 0}).contains(5));
    EXPECT_EQ(f.record.counts[EDIT_ACCEPTED_INDEX], 1u);
    EXPECT_EQ(f.record.acks, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));
}

// A world holds no more objects than its objects.json opens with: the placement past them is
// refused, said in the log and consumes nothing; once one is removed the same placement goes.
TEST(ObjectEdits, APlacementPastTheObjectsASaveHoldsIsRefused) {
    Fixture f;
    // Crates side by side on rows two cells apart, from the world's negative corner.
    constexpr std::int32_t ROW = 2 * go::OBJECT_WORLD_HALF_WIDTH;
    // With x running from -15000 to 14999 a row holds 30000 crates, so the 1048576 fill 35 rows
    // and end near z -14932, far from the crate aimed at below.
    for (std::uint64_t i = 0; i < OBJECT_RECORDS_CAP; ++i) {
        const auto n = static_cast<std::int32_t>(i);
        ASSERT_TRUE(go::place_object_checked(f.objects, {i + 1, 0, {-15000 + n % ROW, 100, -15000 + 2 * (n / ROW)}, 0, 0}));
    }
    // Filling the index directly left the state alone, so next_id has to be moved past the ids
    // used; otherwise the placement after the removal would be given an id that is already taken.
    f.state.next_id = OBJECT_RECORDS_CAP + 1;
    f.look({0.5f, 64, 2.5f}, {0.5f, 64, 0.5f});
    // The whole line is compared, number included, so a change to the cap or to the wording has to
    // be made here too.
    const std::vector<std::string> told{
        "server::objects: placement refused: the world holds 1048576 placed objects, as many as its save can hold"};
    {
        // Told once however many placements meet the full world.
        testing::LogCapture log;
        EXPECT_EQ(f.edit(place(0, {0, 64, 0})), code(EditReason::Id));
        EXPECT_EQ(f.edit(place(0, {0, 64, 0})), code(EditReason::Id));
        EXPECT_EQ(f.objects.by_id.size(), OBJECT_RECORDS_CAP);
        EXPECT_EQ(f.state.next_id, OBJECT_RECORDS_CAP + 1);
        EXPECT_EQ(log.lines(), told);
    }
    // Taking one crate out of the index is enough to make room, so the limit follows the current
    // count and not the number of ids handed out.
    ASSERT_TRUE(go::remove_object_entry(f.objects, 1));
    EXPECT_EQ(f.edit(place(0, {0, 64, 0})), EDIT_ACCEPTED);
    EXPECT_EQ(f.objects.by_id.size(), OBJECT_RECORDS_CAP);
    // Full again after a placement went in: told again.
    testing::LogCapture log;
    // The crate just placed now stands on the aimed face, yet the reason is still Id: the full
    // world is noticed before the aim is judged.
    EXPECT_EQ(f.edit(place(0, {0, 64, 0})), code(EditReason::Id));
    EXPECT_EQ(log.lines(), told);
}

// The anchor is the aimed cell less (extent - 1) / 2 on x and z. An even extent has no middle
// cell: (2 - 1) / 2 is 0, so a side of 2 starts at the aimed cell and runs on towards the larger
// coordinate.
TEST(ObjectEdits, TableAnchorCentresTheFootprintOnTheAimedFace) {
    Fixture f;
    f.look({1.5f, 64, 4.5f}, {1.5f, 64, 1.5f});  // the top of (1, 63, 1)
    EXPECT_EQ(f.edit(place(1, {0, 64, 1}, 0)), EDIT_ACCEPTED);  // extents 3 x 2: x from 1 - 1
    // A second fixture, because the first table now covers the face to be aimed at.
    Fixture g;
    g.look({1.5f, 64, 4.5f}, {1.5f, 64, 1.5f});
    EXPECT_EQ(g.edit(place(1, {1, 64, 0}, 1)), EDIT_ACCEPTED);  // extents 2 x 3: z from 1 - 1
}

// Each case names the one reason expected. The last two break two rules at once, and so fix the
// order: occupied cells and missing support are both reported ahead of debris.
TEST(ObjectEdits, PlacementRefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        ObjectEdit edit;
        EditReason want;
    };
    const auto aim_crate = [](Fixture& f) { f.look({0.5f, 64, 2.5f}, {0.5f, 64, 0.5f}); };
    const auto aim_table = [](Fixture& f) { f.look({1.5f, 64, 4.5f}, {1.5f, 64, 0.5f}); };  // top of (1, 63, 0)
    // The table is 3 x 2 cells, so aiming at x 1 and z 0 puts its anchor at x 1 - 1 = 0 and z 0.
    // It covers x 0 to 2 and z 0 to 1, which is why the cases below spoil cells such as (2, 63,
    // 1), under a corner.
    const Cell table{0, 64, 0};
    // A ray that meets nothing within reach gives Reach. One that meets the wrong thing, such as a
    // side face, the block around the eye or another object, gives ToolTarget. The largest next_id
    // is refused as well, since it could not be moved on without wrapping to 0.
    const Case cases[] = {
        {"no player", [](Fixture&) {}, place(0, {0, 64, 0}), EditReason::Reach},
        {"unknown op", aim_crate, ObjectEdit{5, 0, 0, 0, 7, {0, 64, 0}}, EditReason::Id},
        {"kind 4", aim_crate, place(4, {0, 64, 0}), EditReason::Id},
        {"rotation 4", aim_crate, place(0, {0, 64, 0}, 4), EditReason::Id},
        {"next id 0", [&](Fixture& f) { aim_crate(f); f.state.next_id = 0; }, place(0, {0, 64, 0}), EditReason::Id},
        {"next id exhausted",
         [&](Fixture& f) { aim_crate(f); f.state.next_id = std::numeric_limits<std::uint64_t>::max(); },
         place(0, {0, 64, 0}), EditReason::Id},
        {"anchor beside the face", aim_crate, place(0, {1, 64, 0}), EditReason::ToolTarget},
        {"aiming at a side",
         [](Fixture& f) { f.blocks_at[{0, 64, 0}] = blocks::STONE; f.look({0.5f, 64, 2.5f}, {0.5f, 64.5f, 1.0f}); },
         place(0, {0, 65, 0}), EditReason::ToolTarget},
        {"eye inside a block", [](Fixture& f) { f.look({0.5f, 62, 2.5f}, {0.5f, 64, 0.5f}); }, place(0, {0, 64, 0}),
         EditReason::ToolTarget},
        {"looking at the sky", [](Fixture& f) { f.look({0.5f, 64, 2.5f}, {0.5f, 90, 0.5f}); }, place(0, {0, 64, 0}),
         EditReason::Reach},
        {"ground out of reach", [](Fixture& f) { f.look({0.5f, 64, 7.5f}, {0.5f, 64, 0.5f}); }, place(0, {0, 64, 0}),
         EditReason::Reach},
        {"object in the way of the aim",
         [&](Fixture& f) { aim_crate(f); go::place_object_checked(f.objects, {9, 0, {0, 64, 1}, 0, 0}); },
         place(0, {0, 64, 0}), EditReason::ToolTarget},
        {"chunks not held", [&](Fixture& f) { aim_crate(f); f.held_all = false; }, place(0, {0, 64, 0}),
         EditReason::NotLoaded},
        {"support is air", [&](Fixture& f) { aim_table(f); f.blocks_at[{2, 63, 1}] = blocks::AIR; }, place(1, table),
         EditReason::NoSupport},
        {"support is fire", [&](Fixture& f) { aim_table(f); f.blocks_at[{2, 63, 1}] = blocks::FIRE; }, place(1, table),
         EditReason::NoSupport},
        {"support is a torch", [&](Fixture& f) { aim_table(f); f.blocks_at[{0, 63, 1}] = blocks::TORCH; }, place(1, table),
         EditReason::NoSupport},
        {"torch in a leg cell", [&](Fixture& f) { aim_table(f); f.blocks_at[{2, 64, 1}] = blocks::TORCH; }, place(1, table),
         EditReason::Occupied},
        {"over a player", [&](Fixture& f) { aim_table(f); f.player_in_the_way = true; }, place(1, table),
         EditReason::Occupied},
        {"another object's claim",
         [&](Fixture& f) { aim_table(f); go::place_object_checked(f.objects, {9, 0, {2, 65, 1}, 0, 0}); }, place(1, table),
         EditReason::Occupied},
        {"debris in a cell", [&](Fixture& f) { aim_table(f); f.debris.insert({2, 66, 0}); }, place(1, table),
         EditReason::Debris},
        {"occupied is found before debris",
         [&](Fixture& f) { aim_table(f); f.debris.insert({2, 66, 0}); f.blocks_at[{2, 64, 1}] = blocks::TORCH; },
         place(1, table), EditReason::Occupied},
        {"no support is found before debris",
         [&](Fixture& f) { aim_table(f); f.debris.insert({2, 66, 0}); f.blocks_at[{2, 63, 1}] = blocks::AIR; },
         place(1, table), EditReason::NoSupport},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.setup(f);
        // Read after setup, which may itself change next_id or place objects; only what the edit
        // does is to be compared.
        const auto before_next = f.state.next_id;
        const auto before_objects = f.objects.by_id;
        EXPECT_EQ(f.edit(c.edit), code(c.want)) << c.name;
        EXPECT_EQ(f.state.next_id, before_next) << c.name;
        EXPECT_EQ(f.objects.by_id, before_objects) << c.name;
        EXPECT_EQ(f.state.revision, 0u) << c.name;
        // A refusal still leaves a trace: its counter goes up and the sender's sequence is
        // answered with false.
        EXPECT_EQ(f.record.counts[code(c.want)], 1u) << c.name;
        EXPECT_EQ(f.record.acks, (std::vector<std::pair<std::uint32_t, bool>>{{c.edit.sequence, false}})) << c.name;
    }
}

// The aim and the ground are good here, so only the outcome passed in can stop the placement. It
// comes back unchanged, is counted under its own reason and is acked as false.
TEST(ObjectEdits, RefusedUpstreamIsOnlyCounted) {
    Fixture f;
    f.look({0.5f, 64, 2.5f}, {0.5f, 64, 0.5f});
    EXPECT_EQ(f.edit(place(0, {0, 64, 0}), code(EditReason::Rate)), code(EditReason::Rate));
    EXPECT_TRUE(f.objects.by_id.empty());
    EXPECT_EQ(f.record.counts[code(EditReason::Rate)], 1u);
    EXPECT_EQ(f.record.acks.back(), (std::pair<std::uint32_t, bool>{7, false}));
}

// An object (id 3) at (0, 64, 0) aimed at from +z.
Fixture with_crate(std::uint16_t kind = 0) {
    Fixture f;
    const ObjectInstance o{3, kind, {0, 64, 0}, 0, 0};
    go::place_object_checked(f.objects, o);
    // place_object_checked fills only the object maps. The support index lives in ObjectState and
    // has to be entered separately, or the lookup of the support cell after a use would throw.
    enter_support_cells(f.state, o);
    f.look({0.5f, 64, 2.5f}, {0.5f, 64.5f, kind == 3 ? 0.09f : 0.5f});  // a door's leaf lies at z 0..0.18
    return f;
}

// Op 1 is a removal. The anchor must match the stored object's, or the edit is refused as stale
// with NotLoaded even though the id exists.
ObjectEdit remove(std::uint64_t id, Cell at) { return {1, 0, 0, id, 8, at}; }
// Op 2 is a use, which takes a fresh object from state 0 to state 1.
ObjectEdit use(std::uint64_t id, Cell at) { return {2, 0, 0, id, 9, at}; }

TEST(ObjectEdits, RemoveAndUse) {
    struct Case {
        const char* name;
        std::uint16_t kind;
        std::function<void(Fixture&)> setup;
        ObjectEdit edit;
        std::uint8_t want;
    };
    const auto none = [](Fixture&) {};
    // The same player flag lets a crate be used but stops a door, whose leaf swings from along x
    // to along z and so needs free space. That space is checked against players, blocks, debris
    // and other objects, much as for a placement.
    const Case cases[] = {
        {"remove", 0, none, remove(3, {0, 64, 0}), EDIT_ACCEPTED},
        {"unknown id", 0, none, remove(4, {0, 64, 0}), code(EditReason::Id)},
        {"stale anchor", 0, none, remove(3, {0, 65, 0}), code(EditReason::NotLoaded)},
        {"not held", 0, [](Fixture& f) { f.held_all = false; }, remove(3, {0, 64, 0}), code(EditReason::NotLoaded)},
        {"no player", 0, [](Fixture& f) { f.player.reset(); }, remove(3, {0, 64, 0}), code(EditReason::Reach)},
        {"out of reach", 0, [](Fixture& f) { f.look({0.5f, 64, 9.5f}, {0.5f, 64.5f, 0.5f}); }, remove(3, {0, 64, 0}),
         code(EditReason::Reach)},
        {"another object in front", 0,
         [](Fixture& f) { go::place_object_checked(f.objects, {4, 0, {0, 64, 1}, 0, 0}); }, remove(3, {0, 64, 0}),
         code(EditReason::ToolTarget)},
        {"a block in front", 0, [](Fixture& f) { f.blocks_at[{0, 65, 1}] = blocks::STONE; }, remove(3, {0, 64, 0}),
         code(EditReason::ToolTarget)},
        {"use a crate ignores players", 0, [](Fixture& f) { f.player_in_the_way = true; }, use(3, {0, 64, 0}),
         EDIT_ACCEPTED},
        {"open a door", 3, none, use(3, {0, 64, 0}), EDIT_ACCEPTED},
        {"door swing over a player", 3, [](Fixture& f) { f.player_in_the_way = true; }, use(3, {0, 64, 0}),
         code(EditReason::Occupied)},
        {"door swing into a block", 3, [](Fixture& f) { f.blocks_at[{0, 65, 0}] = blocks::STONE; }, use(3, {0, 64, 0}),
         code(EditReason::Occupied)},
        {"door swing into debris", 3, [](Fixture& f) { f.debris.insert({0, 65, 0}); }, use(3, {0, 64, 0}),
         code(EditReason::Debris)},
        {"door swing into another object's solid box", 3,
         [](Fixture& f) { go::place_object_checked(f.objects, {4, 0, {0, 65, 0}, 0, 0}); }, use(3, {0, 64, 0}),
         code(EditReason::Occupied)},
    };
    for (const auto& c : cases) {
        Fixture f = with_crate(c.kind);
        c.setup(f);
        const auto before = f.objects.by_id;
        EXPECT_EQ(f.edit(c.edit), c.want) << c.name;
        // Refusals end here: the checks after this read entries that only an accepted edit writes.
        if (c.want != EDIT_ACCEPTED) {
            EXPECT_EQ(f.objects.by_id, before) << c.name;
            EXPECT_EQ(f.state.revision, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(f.state.revision, 1u) << c.name;
        if (c.edit.op == 1) {
            EXPECT_FALSE(f.objects.by_id.contains(3)) << c.name;
            // The object is gone from the index, but its change entry stays and is marked as
            // removed.
            EXPECT_TRUE(f.state.changes.at(3).removed) << c.name;
            // The cell's entry goes with its last id and is not left behind as an empty set.
            EXPECT_FALSE(f.state.support.contains(Cell{0, 63, 0})) << c.name;
        } else {
            EXPECT_EQ(f.objects.by_id.at(3).state, 1) << c.name;
            EXPECT_TRUE(f.state.support.at(Cell{0, 63, 0}).contains(3)) << c.name;
        }
    }
}

}  // namespace
}  // namespace server::persistence::object_edits_test

namespace server::persistence::object_edits_test {
namespace {

// Every kind at every turn, aimed at the top of (-1, 63, -1) so that its footprint crosses the
// corner of four chunks, goes in at the anchor that centres it there, is used and then removed,
// each time aimed at the middle of its first solid box as it then stands.
TEST(ObjectEdits, EveryKindAndTurnIsPlacedUsedAndRemovedAcrossAChunkCorner) {
    // Chunk borders run along x 0 and z 0, right beside this cell. An unturned table gets the
    // anchor (-2, 64, -1) and covers x -2 to 0 and z -1 to 0, so it lies in four chunks.
    const Cell hit{-1, 63, -1};
    const auto middle = [](const ObjectInstance& o) {
        // Aims at a solid box and not at the middle of the claimed cells, which can be empty, as
        // under a table top, and would let the ray pass through. The boxes are local to the
        // object, so they are turned into world space first.
        const ObjectBox b = go::object_rotate_box(o, go::object_solid_boxes(o).front());
        return Vec3{(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2};
    };
    for (std::uint16_t kind = 0; kind < go::OBJECT_KIND_COUNT; ++kind) {
        for (std::uint8_t rotation = 0; rotation < 4; ++rotation) {
            // The rotation is cast because a uint8_t would be printed as a character.
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " rotation " << int(rotation));
            Fixture f;
            f.state.next_id = 11;
            const Vec3 feet{-0.5f, 64, 4.5f};
            f.look(feet, {-0.5f, 64, -0.5f});
            const Cell e = go::object_extents({1, kind, {0, 0, 0}, rotation, 0});
            const Cell anchor{hit[0] - (e[0] - 1) / 2, 64, hit[2] - (e[2] - 1) / 2};
            // Asserted rather than expected, as the use and the removal below need the object to
            // be there.
            ASSERT_EQ(f.edit(place(kind, anchor, rotation)), EDIT_ACCEPTED);
            const ObjectInstance placed{11, kind, anchor, rotation, 0};
            ASSERT_EQ(f.objects.by_id.at(11), placed);
            // The object must be listed under every chunk its cells touch, not only under that of
            // its anchor.
            go::object_cell_span(placed).for_each(
                [&](ChunkPos c) { EXPECT_TRUE(f.objects.by_chunk.at(c).contains(11)) << c.x << " " << c.z; });
            f.look(feet, middle(placed));
            ASSERT_EQ(f.edit(use(11, anchor)), EDIT_ACCEPTED);
            const ObjectInstance used = f.objects.by_id.at(11);
            EXPECT_EQ(used.state, 1);
            // Using an object can move its solid boxes, as with a door's leaf, so the aim is
            // worked out again from the stored state.
            f.look(feet, middle(used));
            ASSERT_EQ(f.edit(remove(11, anchor)), EDIT_ACCEPTED);
            EXPECT_TRUE(f.objects.by_id.empty());
            EXPECT_TRUE(f.objects.by_chunk.empty());
            EXPECT_TRUE(f.state.support.empty());
            // Removing the object does not give its id back: 11 stays spent.
            EXPECT_EQ(f.state.next_id, 12u);
        }
    }
}

}  // namespace
}  // namespace server::persistence::object_edits_test
