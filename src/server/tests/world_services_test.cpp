/*
 * Checks the world service functions one by one, by direct calls without a running server. The
 * lake tests pass a callback that records which chunks are asked for, so they pin the order of the
 * walk as well as its result. The column and record tests change plain tables in place and compare
 * them afterwards, and the last test checks both what a chunk task returns and that it gives up
 * its shared tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "server/world/world_services.hpp"

namespace server::world::world_services_test {
namespace {

using voxel_core::ChunkPos;

std::vector<ChunkPos> positions(const LakeChunks& out) {
    std::vector<ChunkPos> p;
    for (const LakeChunk& c : out.chunks) p.push_back(c.pos);
    return p;
}

TEST(WorldServicesTest, LakeChunksWalkTheLakeBoxAndKeepChunksWithLevels) {
    std::vector<ChunkPos> asked;
    // Stands in for the lookup of levels: it notes the order of the calls and returns one value
    // for each of the 32 by 32 columns of a chunk.
    const LakeColumnLevels levels = [&](ChunkPos p) {
        asked.push_back(p);
        // Only chunk x 1 holds levels.
        return std::vector<std::uint64_t>(1024, p.x == 1 ? 7 : 0);
    };
    // Radius 40 around 0 spans cells -40 to 40, which is chunks -2 to 1 on both x and z. The
    // layers run from y 59, one below the floor 60, up to 70, which is layers 1 and 2. That makes
    // 4 * 4 * 2 calls.
    const LakeChunks out = lake_chunks({0, 0, 40, 70, 10}, levels);
    ASSERT_EQ(asked.size(), 4u * 4u * 2u);
    EXPECT_EQ(asked.front(), (ChunkPos{-2, 1, -2}));
    EXPECT_EQ(asked[1], (ChunkPos{-2, 2, -2})) << "y innermost";
    EXPECT_EQ(asked[2], (ChunkPos{-2, 1, -1})) << "then z";
    EXPECT_EQ(asked.back(), (ChunkPos{1, 2, 1}));
    const auto kept = positions(out);
    // The 4 z positions times 2 layers at x 1 remain; chunks whose levels are all 0 were asked for
    // but left out.
    ASSERT_EQ(kept.size(), 8u);
    for (const ChunkPos& p : kept) EXPECT_EQ(p.x, 1);
    EXPECT_EQ(out.chunks[0].levels.size(), 1024u);
    EXPECT_GE(out.elapsed_us, 0.0f);

    // The floor is taken as a 16-bit value: top -32768, depth 1 wraps to 32767.
    asked.clear();
    lake_chunks({0, 0, 0, -32768, 1}, levels);
    EXPECT_TRUE(asked.empty()) << "floor above top: no layers";
}

TEST(WorldServicesTest, LakeChunksRoundNegativeCellsDown) {
    struct Case {
        GeneratedLake lake;
        std::vector<ChunkPos> asked;
    };
    // The chunk is the cell divided by 32 and rounded down, so -33 gives -2 where plain integer
    // division would give -1. In the last case the box starts at -2147483649, which needs more
    // than 32 bits and gives chunk -67108865.
    const Case cases[] = {
        // x -33 lies in chunk -2, z -1 in chunk -1; the floor -1 minus one is y -2, in layer -1.
        {{-33, -1, 0, 0, 1}, {{-2, -1, -1}, {-2, 0, -1}}},
        // x -32 is the first cell of chunk -1, z 31 the last of chunk 0.
        {{-32, 31, 0, 0, 1}, {{-1, -1, 0}, {-1, 0, 0}}},
        // One cell beyond the 32-bit range still lands in the chunk below it.
        {{std::numeric_limits<std::int32_t>::min(), 0, 1, 31, 1},
         {{-67108865, 0, -1}, {-67108865, 0, 0}, {-67108864, 0, -1}, {-67108864, 0, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<ChunkPos> asked;
        lake_chunks(c.lake, [&](ChunkPos p) {
            asked.push_back(p);
            return std::vector<std::uint64_t>(1024, 0);
        });
        EXPECT_EQ(asked, c.asked) << c.lake.centre_x << " " << c.lake.centre_z;
    }
}

TEST(WorldServicesTest, ColumnValuesReachTheTableTheCachedChunksAndTheLog) {
    LakeColumns state;
    std::vector<ColumnValue> log;
    set_column_value(state, log, 5, -6, 12);
    // Setting the same value again is logged again: the log records calls, not changes.
    set_column_value(state, log, 5, -6, 12);
    EXPECT_EQ(state.values.at({5, -6}), 12);
    EXPECT_EQ(log, (std::vector<ColumnValue>{{5, -6, 12}, {5, -6, 12}}));

    // The column is cached in two layers of one chunk column, and both copies must follow the
    // table, while the neighbour at x 6 keeps its 1.
    state.chunk_columns[{0, 0, 0}] = {{5, -6, 0}, {6, -6, 1}};
    state.chunk_columns[{0, 1, 0}] = {{5, -6, 0}};
    set_column_value(state, log, 5, -6, -3);
    EXPECT_EQ(state.chunk_columns.at({0, 0, 0}), (std::vector<ColumnValue>{{5, -6, -3}, {6, -6, 1}}));
    EXPECT_EQ(state.chunk_columns.at({0, 1, 0}), (std::vector<ColumnValue>{{5, -6, -3}}));
    // One entry per call, although the last call touched two cached chunks.
    EXPECT_EQ(log.size(), 3u);
}

TEST(WorldServicesTest, LakeRecordLevelMatchesTheWholeKey) {
    std::vector<ChunkLakeRecord> records{{-4, 2, 7, 1}, {-4, 2, 9, 1}, {3, -1, 0, 1}};
    // No record has y 8, so nothing changes and no record is added.
    set_lake_record_level(records, -4, 2, 8, 5);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[1].level, 1) << "another y is not matched";
    set_lake_record_level(records, -4, 2, 9, 5);
    set_lake_record_level(records, 3, -1, 0, 6);
    EXPECT_EQ(records, (std::vector<ChunkLakeRecord>{{-4, 2, 7, 1}, {-4, 2, 9, 5}, {3, -1, 0, 6}}));
}

TEST(WorldServicesTest, SunAngles) {
    struct Case {
        float f, azimuth, elevation;
    };
    for (const Case c : {Case{0.5f, 180.0f, 45.0f}, Case{0.0f, 0.0f, -45.0f}, Case{0.25f, 90.0f, 0.0f},
                         Case{0.75f, 270.0f, 0.0f}, Case{1.0f, 0.0f, -45.0f}}) {
        const SunAngles a = sun_angles(c.f);
        EXPECT_NEAR(a.elevation, c.elevation, 1e-3f) << c.f;
        // Compares the angles around the circle, bringing the difference into -180 to 180. An
        // azimuth of 359.9995 against 0 gives 899.9995, then 179.9995, then -0.0005, and so passes
        // as close.
        const float d = std::fmod(a.azimuth - c.azimuth + 540.0f, 360.0f) - 180.0f;
        EXPECT_NEAR(d, 0.0f, 1e-3f) << c.f << " azimuth " << a.azimuth;
        EXPECT_GE(a.azimuth, 0.0f);
        EXPECT_LE(a.azimuth, 360.0f);  // a hair below 0 rounds up to 360 in 32 bits
    }
}

TEST(WorldServicesTest, ChunkTaskBodyGeneratesAndLetsGoOfItsTables) {
    auto tables = std::make_shared<voxel_core::worldgen::PlanCell>();
    const auto out = chunk_task_body({3, voxel_core::worldgen::WorldgenKind::Flat, {0, 0, 0}, true, tables});
    EXPECT_EQ(out.chunk, voxel_core::worldgen::generate_chunk(3, voxel_core::worldgen::WorldgenKind::Flat, {0, 0, 0}));
    EXPECT_TRUE(out.heights.has_value());
    EXPECT_FALSE(out.payload.empty());
    // The call was given a copy of the pointer. A count of 1 while `out` is still alive shows that
    // neither the task nor its result holds on to the tables.
    EXPECT_EQ(tables.use_count(), 1);
}

}  // namespace
}  // namespace server::world::world_services_test
