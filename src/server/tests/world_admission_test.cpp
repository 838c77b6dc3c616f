/*
 * Ranks waiting work for admission, prunes groups of debris, and puts lakes and queue rows back
 * from saved data. A candidate's key comes from distance and waiting time, and the comparator adds
 * class, position and ties around it. Pruning moves the ids of a settled group from the pending
 * set to the settled set and records the group by position. Lakes are restored through a fake
 * model that logs its calls, and the name of a queue class decides how far a saved deficit is cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "server/world/admission.hpp"
#include "server/world/saved_lakes.hpp"

namespace server::world::world_admission_test {
namespace {

AdmissionCandidate at(std::int64_t priority, voxel_core::BlockPos pos, std::uint64_t tie_a = 0) {
    AdmissionCandidate c;
    c.priority = priority;
    c.position = pos;
    c.tie_a = tie_a;
    return c;
}

TEST(WorldAdmissionTest, PriorityKeyAndOrder) {
    // Each column of distance counts 16 and each tick waited takes off 1: 3 * 16 = 48, and after
    // 20 ticks 28.
    EXPECT_EQ(admission_priority(3, 100, 100), 48);
    EXPECT_EQ(admission_priority(3, 100, 90), 48) << "queued in the future waits 0";
    EXPECT_EQ(admission_priority(3, 80, 100), 28);
    // One column farther but 16 ticks older ties on the key.
    EXPECT_EQ(admission_priority(4, 84, 100), admission_priority(3, 100, 100));
    // Waiting longer than the distance weighs goes negative, before every fresh candidate.
    EXPECT_LT(admission_priority(2, 0, 100), admission_priority(0, 100, 100));
    // The distance part is capped: 16777216 is 1048576 columns at 16 each.
    EXPECT_EQ(admission_priority(0xffffffffu, 0, 0), 16777216);
    // This wait does not fit a signed 64-bit number. Read as -1 and subtracted, it would give +1
    // and put the longest wait behind a fresh candidate.
    EXPECT_LT(admission_priority(0, 0, ~0ULL), 0) << "no overflow for huge waits";

    std::vector<AdmissionCandidate> v{
        at(48, {5, 0, 0}, 1), at(48, {5, 0, 0}, 0), at(28, {9, 9, 9}), at(48, {-1, 7, 0}), at(-4, {100, 0, 0}),
    };
    // By its key of 28 this candidate would come second, but its class moves it to the end. The
    // tie_b of 5 set next must not matter, since tie_a already decides.
    v[2].admission_class = 2;
    v[1].tie_b = 5;
    std::sort(v.begin(), v.end(), admission_order);
    EXPECT_EQ(v[0].priority, -4);
    EXPECT_EQ(v[1].position.x, -1) << "equal keys go by position";
    EXPECT_EQ(v[2].tie_a, 0u);
    EXPECT_EQ(v[3].tie_a, 1u);
    EXPECT_EQ(v[4].admission_class, 2) << "class comes before everything";
    AdmissionCandidate a = at(1, {0, 0, 0});
    AdmissionCandidate b = a;
    b.tie_b = 1;
    EXPECT_TRUE(admission_order(a, b));
    // std::sort needs a strict order, so a candidate must not come before its equal.
    EXPECT_FALSE(admission_order(a, a));
}

PieceEntry piece(std::uint64_t id, voxel_core::BlockPos pos, bool parts = true, bool waiting = false) {
    return PieceEntry{parts ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{}, id, pos,
                      static_cast<std::uint8_t>(waiting)};
}

TEST(WorldAdmissionTest, PruneGroups) {
    AdmissionSets sets;
    DebrisSettled debris;
    // Pieces without parts are dropped, and a group left with none goes away without being counted
    // as settled.
    CandidateGroup empty{{piece(1, {}, false), piece(2, {}, false)}, 9, 0};
    EXPECT_FALSE(admission_lists_prune(sets, debris, empty));
    EXPECT_EQ(debris.settled_groups, 0u);
    EXPECT_TRUE(debris.groups.empty());

    // A last field of 1 keeps the group alive, yet its piece without parts is still removed.
    CandidateGroup held{{piece(1, {}), piece(2, {}, false)}, 9, 1};
    EXPECT_TRUE(admission_lists_prune(sets, debris, held));
    EXPECT_EQ(held.pieces.size(), 1u);
    // The waiting flag on one piece is enough to keep the group, even though that piece has no
    // parts.
    CandidateGroup waiting{{piece(1, {}), piece(2, {}, true, true)}, 9, 0};
    EXPECT_TRUE(admission_lists_prune(sets, debris, waiting));

    // These 1022 old ids and the three settled below would make 1025. The old ones are expected to
    // be dropped together, leaving just the new group's ids.
    for (std::uint64_t id = 1000; id < 2022; ++id) {
        debris.settled.insert(id);
    }
    sets.pending = {7, 8, 9, 10};
    // Piece 10 has no parts, so its id stays pending and its position, the lowest by y, is not
    // used. Of the others, 7 and 8 share y = 5 and the smaller x picks {0, 5, 1}.
    CandidateGroup settled{{piece(7, {4, 5, 0}), piece(8, {0, 5, 1}), piece(9, {3, 9, 0}), piece(10, {1, 1, 1}, false)},
                           77, 0};
    EXPECT_FALSE(admission_lists_prune(sets, debris, settled));
    EXPECT_EQ(debris.settled, (std::unordered_set<std::uint64_t>{7, 8, 9}));
    EXPECT_EQ(sets.pending, (std::unordered_set<std::uint64_t>{10}));
    EXPECT_EQ(debris.settled_groups, 1u);
    ASSERT_EQ(debris.groups.size(), 1u);
    EXPECT_EQ(debris.groups.begin()->first, (voxel_core::BlockPos{0, 5, 1})) << "lowest by y, then x, then z";
    EXPECT_EQ(debris.groups.begin()->second, (SettledGroup{7, 3, 77}));
}

class FakeLakes final : public LakeModel {
public:
    std::vector<LakeKey> installed;
    std::vector<std::size_t> chunk_counts;
    std::optional<LakeBasin> reservoir_pond_shape(std::uint64_t, voxel_core::worldgen::WorldgenKind, LakeKey key) override {
        if (key.x < 0) {
            return std::nullopt;
        }
        return LakeBasin{{{key.x, 50, key.z}, {key.x + 40, 60, key.z + 10}}};
    }
    void install(LakeState& state, LakeKey key, const LakeBasin&, const std::vector<voxel_core::ChunkPos>& chunks) override {
        installed.push_back(key);
        chunk_counts.push_back(chunks.size());
        // The seed carries the key's z as its slot value, which lets the test tell a slot filled
        // from a seed (7 for lake {0, 7}) from one that was already there.
        state.pending_seeds.push_back({key.x, key.z, static_cast<std::int16_t>(key.z)});
    }
};

TEST(WorldAdmissionTest, SavedLakesRestore) {
    World world(1, voxel_core::worldgen::WorldgenKind::Flat, std::make_shared<WorldgenColumns>());
    FakeLakes model;
    LakeState state;
    EXPECT_TRUE(restore_saved_lakes(state, model, world, {}).empty());
    EXPECT_TRUE(state.restored.empty());

    // Lake {5, 0} will push a seed with value 0, which must not replace this 99.
    state.column_slots[{5, 0}] = 99;
    std::map<LakeKey, SavedLake> saved{{{5, 0}, {1, 2}}, {{-3, 4}, {3, 4}}, {{0, 7}, {5, 6}}, {{0, 0}, {7, 8}}};
    const auto warnings = restore_saved_lakes(state, model, world, saved);
    EXPECT_EQ(warnings, (std::vector<std::string>{"level.json: lake (-3, 4) is not generated; dropped"}));
    EXPECT_EQ(model.installed, (std::vector<LakeKey>{{0, 0}, {0, 7}, {5, 0}})) << "ascending key order";
    EXPECT_EQ(model.chunk_counts[0], 2u) << "x 0..40 spans chunks 0 and 1";
    EXPECT_EQ(state.restored.size(), 3u);
    EXPECT_FALSE(state.restored.contains({-3, 4}));
    EXPECT_TRUE(state.pending_seeds.empty());
    EXPECT_EQ((state.column_slots[{5, 0}]), 99) << "a recorded slot is kept";
    EXPECT_EQ((state.column_slots[{0, 7}]), 7);
}

}  // namespace
}  // namespace server::world::world_admission_test

#include "server/world/queued_rows.hpp"

namespace server::world::world_admission_test {
namespace {

TEST(WorldQueuedRowsTest, RestoreUsesTheClassBound) {
    using voxel_core::fluid::Drr;
    using voxel_core::fluid::DrrRow;
    const std::vector<DrrRow> rows{{0, 5000, 3}};
    Drr schedule;
    // The class name sets the bound: the saved deficit of 5000 is cut to 4096 here and to 1750 for
    // "admission", while the age of 3 passes unchanged.
    ASSERT_TRUE(restore_drr_class(schedule, "schedule", rows));
    EXPECT_EQ(schedule.deficit_of(0), 4096);
    EXPECT_EQ(schedule.age_of(0), 3u);
    Drr admission;
    ASSERT_TRUE(restore_drr_class(admission, "admission", rows));
    EXPECT_EQ(admission.deficit_of(0), 1750);
    Drr fire;
    fire.grow_to(0).deficit = 9;
    // A refusal must leave the schedule as it was, so rows have to be checked before anything is
    // written.
    EXPECT_FALSE(restore_drr_class(fire, "fire", std::vector<DrrRow>{{2, 0, 0}}));
    EXPECT_EQ(fire.deficit_of(0), 9) << "a refused class keeps its state";
    EXPECT_FALSE(restore_drr_class(fire, "unknown", rows));
}

}  // namespace
}  // namespace server::world::world_admission_test
