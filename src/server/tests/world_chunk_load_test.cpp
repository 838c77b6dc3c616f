/*
 * Checks how WorldChunkLoader decides between a saved region file and the generator, using real
 * files in a scratch folder. A test writes a region, or plain garbage bytes, at the path
 * region_file_path gives, then calls load and looks at the chunk, the generated count or the
 * error. Some cases replace the file or move its timestamps before a load, because a loader kept
 * across saves must not hand out old blocks. Expected terrain comes from calling the generator
 * directly with the same arguments as the load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "server/world/chunk_load.hpp"
#include "voxel_core/region.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "test_paths.hpp"

namespace server::world::world_chunk_load_test {
namespace {

using voxel_core::worldgen::WorldgenKind;

// Owns one test's world folder. Names must differ between tests, because construction deletes
// whatever already lies at the path.
class ScratchWorld {
public:
    explicit ScratchWorld(const std::string& name) : path_(std::filesystem::path(TZN_TEST_SCRATCH) / ("chunk-load-" + name)) {
        // A run that was killed leaves its folder behind, and an old region file there would turn
        // a chunk expected to be generated into a saved one.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_ / voxel_core::REGION_FOLDER);
    }
    ~ScratchWorld() {
        std::error_code ec;
        // This overload reports failure through ec instead of throwing; an exception leaving a
        // destructor would end the whole test program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The 5 and the Flat kind are repeated in the direct generator calls below; they must agree for
// those comparisons to mean anything.
LoadInput input(ChunkPos p, bool want_column) { return {5, WorldgenKind::Flat, p, want_column, nullptr}; }

TEST(WorldChunkLoadTest, SavedChunksComeFromTheRegionFileOthersAreGenerated) {
    const ScratchWorld folder("saved");
    const ChunkPos saved{-1, 0, 3};
    auto chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::STONE);
    // One odd block in a uniform chunk lets the equality check notice a single lost or misplaced
    // cell.
    voxel_core::chunk_set_block(*chunk, 7u, voxel_core::blocks::GLOW_CRYSTAL);
    voxel_core::RegionItem item;
    item.pos = saved;
    item.chunk = chunk;
    const auto region = voxel_core::region_key_of(saved);
    ASSERT_TRUE(voxel_core::write_region_file(voxel_core::region_file_path(folder.path(), region), {&item, 1}));

    const WorldChunkLoader loader(folder.path());
    auto from_save = loader.load(input(saved, true));
    ASSERT_TRUE(from_save.has_value()) << from_save.error().message;
    EXPECT_EQ(*from_save->chunk, *chunk);
    EXPECT_EQ(from_save->generated, 0);
    ASSERT_TRUE(from_save->column.has_value()) << "the column's data is computed beside the read";
    EXPECT_EQ(from_save->column->heights, voxel_core::worldgen::chunk_column_heights(5, WorldgenKind::Flat, -1, 3));

    for (const ChunkPos p : {ChunkPos{0, 0, 3}, ChunkPos{40, 1, 40}}) {  // same region, and no region file
        auto generated = loader.load(input(p, false));
        ASSERT_TRUE(generated.has_value()) << generated.error().message;
        EXPECT_EQ(generated->generated, 1);
        EXPECT_EQ(*generated->chunk, voxel_core::worldgen::generate_chunk(5, WorldgenKind::Flat, p));
        EXPECT_FALSE(generated->column.has_value());
        ASSERT_NE(generated->payload, nullptr);
        EXPECT_FALSE(generated->payload->empty());
    }
}

TEST(WorldChunkLoadTest, RewrittenRegionFileIsReadAgain) {
    const ScratchWorld folder("rewritten");
    const ChunkPos p{0, 1, 0};
    const auto path = voxel_core::region_file_path(folder.path(), voxel_core::region_key_of(p));
    auto save = [&](std::vector<voxel_core::RegionItem> items) {
        ASSERT_TRUE(voxel_core::write_region_file(path, items));
    };
    auto item = [](ChunkPos pos, voxel_core::BlockId fill) {
        voxel_core::RegionItem it;
        it.pos = pos;
        it.chunk = std::make_shared<voxel_core::Chunk>(fill);
        return it;
    };
    // Constructed before the region file exists and kept through all three saves, so anything it
    // remembers about the file has to be renewed.
    const WorldChunkLoader loader(folder.path());
    save({item(p, voxel_core::blocks::STONE)});
    EXPECT_EQ(loader.load(input(p, false))->chunk->block_at(0u), voxel_core::blocks::STONE);
    EXPECT_EQ(loader.load(input(p, false))->chunk->block_at(0u), voxel_core::blocks::STONE);
    save({item(p, voxel_core::blocks::DIRT), item({1, 1, 0}, voxel_core::blocks::DIRT)});
    EXPECT_EQ(loader.load(input(p, false))->chunk->block_at(0u), voxel_core::blocks::DIRT);
    EXPECT_EQ(loader.load(input({1, 1, 0}, false))->generated, 0);

    // A rewrite of the same size that the file system dates to the same instant (a coarse clock,
    // or one with no sub-second part) is still a new file.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    save({item(p, voxel_core::blocks::SAND), item({1, 1, 0}, voxel_core::blocks::SAND)});
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    // Puts the old access and modification times back. With the size also equal, a check of those
    // two values alone would see no change and still return DIRT.
    const timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
    EXPECT_EQ(loader.load(input(p, false))->chunk->block_at(0u), voxel_core::blocks::SAND);
}

// A region saved while the clock read a time far ahead (past the year 2262) loads as any other.
TEST(WorldChunkLoadTest, ARegionWrittenUnderAClockFarAheadLoads) {
    const ScratchWorld folder("far-ahead");
    const ChunkPos p{3, 0, -2};
    voxel_core::RegionItem item;
    item.pos = p;
    item.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::blocks::DIRT);
    const auto path = voxel_core::region_file_path(folder.path(), voxel_core::region_key_of(p));
    ASSERT_TRUE(voxel_core::write_region_file(path, {&item, 1}));
    // 13569465600 seconds is about 1.36e19 nanoseconds, beyond the 9.22e18 a signed 64-bit count
    // can hold, so a plain conversion of this time would overflow.
    const timespec year_2400[2] = {{13569465600, 0}, {13569465600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), year_2400, 0), 0);
    auto loaded = WorldChunkLoader(folder.path()).load(input(p, false));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->generated, 0);
    EXPECT_EQ(*loaded->chunk, *item.chunk);
}

TEST(WorldChunkLoadTest, UnreadableRegionFileFailsTheLoad) {
    const ScratchWorld folder("corrupt");
    const ChunkPos p{2, 0, 2};
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // load opens it.
    std::ofstream(voxel_core::region_file_path(folder.path(), voxel_core::region_key_of(p)), std::ios::binary)
        << "not a region file";
    const auto out = WorldChunkLoader(folder.path()).load(input(p, false));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, base::ErrorKind::Corrupt);
    // The message has to name the chunk's position, so a log line tells which part of the world
    // could not be read.
    EXPECT_NE(out.error().message.find("chunk 2,0,2: "), std::string::npos) << out.error().message;
}

}  // namespace
}  // namespace server::world::world_chunk_load_test
