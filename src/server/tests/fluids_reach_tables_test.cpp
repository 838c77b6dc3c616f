// Reach piece tables built on the compute pool: keys go out in batches of 16, come back merged in
// key order with the later of two equal keys winning, and the build figures only grow; a failed
// batch leaves the map and the figures as they were.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "server/fluids/reaches/reach_persist.hpp"
#include "server/fluids/state/reach_tables.hpp"

namespace server_fluids_reach_tables_test {

namespace {

namespace fl = server::fluids;
namespace vf = voxel_core::fluid;

std::vector<vf::ReachId> keys_of(std::uint16_t n) {
    std::vector<vf::ReachId> k;
    // The first field falls from n to 1 while `piece` rises from 0: keys_of(3) gives {3, 0, 0},
    // {2, 0, 1}, {1, 0, 2}. No two keys are equal, and `piece` is also the key's index in the
    // list, which the tests use to tell its batch.
    for (std::uint16_t i = 0; i < n; ++i) k.push_back({static_cast<std::int32_t>(n - i), 0, i});
    return k;
}

TEST(ReachTables, KeysAreBuiltInBatchesOfSixteenAndMergedByKey) {
    engine::TaskPool pool("tables", 3);
    // No keys, exactly one full batch, and two full batches with one key left over.
    for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{16}, std::uint16_t{33}}) {
        // Without a pool and with three workers the results must be the same.
        for (engine::TaskPool* p : {static_cast<engine::TaskPool*>(nullptr), &pool}) {
            std::atomic<std::uint32_t> calls{0};
            std::vector<std::size_t> sizes(3, 0);
            const fl::PieceTableBuilder build = [&](std::span<const vf::ReachId> batch) {
                // The atomic counter gives each call its own slot, so builders running at once
                // never write the same element. Three slots are enough for the largest case, 33
                // keys.
                sizes[calls++] = batch.size();
                std::vector<fl::PieceTable> out;
                // The table holds its own key's piece, so a table merged under the wrong key would
                // show below.
                for (const vf::ReachId& k : batch) out.push_back({k, {std::vector<std::int64_t>{k.piece}, {}}, 1.0f});
                return base::Result<std::vector<fl::PieceTable>>(std::move(out));
            };
            fl::ReachTableStats stats;
            const auto keys = keys_of(n);
            const auto map = fl::build_reach_tables(stats, p, keys, build);
            ASSERT_TRUE(map.has_value());
            // Rounded up: 0 keys give 0 calls, 16 give 31 / 16 = 1, 33 give 48 / 16 = 3.
            EXPECT_EQ(calls.load(), (n + 15u) / 16u) << n;
            // Workers may take the batches in any order, so the sizes are compared sorted.
            std::sort(sizes.begin(), sizes.end());
            if (n == 33) {
                EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 16, 16}));
            }
            EXPECT_EQ(stats.tables, n);
            EXPECT_EQ(map->size(), n);
            // Each piece reports 1 microsecond, so the total equals the number of keys.
            EXPECT_DOUBLE_EQ(stats.table_us_total, n);
            for (const auto& [k, t] : *map) EXPECT_EQ(t.stage_table, (std::vector<std::int64_t>{k.piece}));
        }
    }
}

TEST(ReachTables, TheLaterOfTwoEqualKeysWinsAndTheMaximaHoldTheSlowestPieceAndBatch) {
    engine::TaskPool pool("tables", 2);
    std::vector<vf::ReachId> keys = keys_of(20);
    // 21 keys make batches of 16 and 5, and the key at index 3 is in both.
    keys.push_back(keys[3]);
    const fl::PieceTableBuilder build = [](std::span<const vf::ReachId> batch) {
        std::vector<fl::PieceTable> out;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Each table holds its batch's size, 16 or 5, which shows whose table was kept for the
            // repeated key.
            out.push_back({batch[i], {std::vector<std::int64_t>{static_cast<std::int64_t>(batch.size())}, {}},
                           batch.size() == 5 ? 900.0f : 1.0f});
        }
        // The sleep lasts at least 2000 microseconds, which gives the batch maximum a firm lower
        // bound.
        if (batch.size() == 5) std::this_thread::sleep_for(std::chrono::microseconds(2000));
        return base::Result<std::vector<fl::PieceTable>>(std::move(out));
    };
    fl::ReachTableStats stats;
    stats.table_us_max = 5.0f;
    const auto map = fl::build_reach_tables(stats, &pool, keys, build);
    ASSERT_TRUE(map.has_value());
    // The repeated key counts as built twice, though the map holds it once.
    EXPECT_EQ(stats.tables, 21u);
    EXPECT_EQ(map->size(), 20u);
    EXPECT_EQ(map->at(keys[3]).stage_table, std::vector<std::int64_t>{5}) << "the second batch's table";
    EXPECT_GE(stats.table_us_max, 900.0f);
    EXPECT_GE(stats.batch_us_max, 2000.0f);
}

TEST(ReachTables, AFailedBatchFailsTheBuildAndChangesNoFigure) {
    engine::TaskPool pool("tables", 2);
    const fl::PieceTableBuilder build = [](std::span<const vf::ReachId> batch) -> base::Result<std::vector<fl::PieceTable>> {
        // 40 keys split into 16, 16 and 8, so only the last batch fails.
        if (batch.size() < 16) return base::fail(base::ErrorKind::Corrupt, "piece profile");
        return std::vector<fl::PieceTable>(batch.size());
    };
    fl::ReachTableStats stats;
    // A starting figure other than zero tells an untouched count from one that was reset.
    stats.tables = 7;
    const auto map = fl::build_reach_tables(stats, &pool, keys_of(40), build);
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().message, "piece profile");
    EXPECT_EQ(stats.tables, 7u);
    EXPECT_EQ(stats.batch_us_max, 0.0f);
}

// A world open whose build fails asks for the keys again, batch by batch: a fault that does not
// come back costs nothing, one that does leaves only its own batch without tables.
TEST(ReachTables, AFailedWorldOpenBuildIsAskedForAgainAndOnlyABatchFailingAgainGoesWithoutTables) {
    engine::TaskPool pool("tables", 2);
    for (const bool fails_again : {false, true}) {
        std::atomic<int> faults{0};
        const fl::PieceTableBuilder build = [&](std::span<const vf::ReachId> batch) -> base::Result<std::vector<fl::PieceTable>> {
            // Only the short batch, keys 32 to 39, can fail. With `fails_again` it fails at each
            // call; otherwise `faults` is 0 at its first call alone, so the second succeeds.
            if (batch.size() < 16 && (fails_again || faults++ == 0)) return base::fail(base::ErrorKind::Internal, "a fault");
            std::vector<fl::PieceTable> out;
            for (const vf::ReachId& k : batch) out.push_back({k, {std::vector<std::int64_t>{1, 2}, {}}, 1.0f});
            return out;
        };
        fl::ReachTableStats stats;
        const auto keys = keys_of(40);
        const auto tables = fl::world_open_tables(stats, &pool, keys, build);
        EXPECT_EQ(tables.size(), fails_again ? 32u : 40u) << fails_again;
        // The full batches of the failed first build add nothing; counting them would give 72
        // instead of 40.
        EXPECT_EQ(stats.tables, fails_again ? 32u : 40u) << "only the builds that came back count";
        for (const vf::ReachId& k : keys) {
            EXPECT_EQ(tables.contains(k), !fails_again || k.piece < 32) << k.piece;
        }
    }
}

}  // namespace

}  // namespace server_fluids_reach_tables_test
