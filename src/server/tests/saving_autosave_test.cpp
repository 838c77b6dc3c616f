// The background save on the harness's clock: its cadence, what a pass writes, and the retries
// after a region file, level.json or objects.json cannot be replaced.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/persistence/level.hpp"
#include "server/persistence/object_store.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/tests/saving_fixture.hpp"
#include "voxel_core/region.hpp"

namespace server_saving_autosave_test {

namespace {

using namespace saving_test;
namespace blocks = voxel_core::blocks;

// Counts passes by the timing samples recorded under the autosave span. The count says only that
// passes ran, so the tests check separately what reached the disk.
std::size_t passes(ServerHarness& h) {
    return h.resource<server::runtime::SimTimings>()
        .phase_ms[static_cast<std::size_t>(server::runtime::Span::AutosaveScan)]
        .size();
}

// Reads the cell from the region file, not from the server's chunks, so a write still running must
// be finished first. An unreadable file and a file without the chunk both give nullopt, which
// equals no block id, so a comparison with the expected block fails in either case.
std::optional<voxel_core::BlockId> saved_block(const std::filesystem::path& folder, voxel_core::BlockPos cell) {
    const auto p = voxel_core::chunk_pos_of(cell);
    auto chunks = voxel_core::read_region_file(voxel_core::region_file_path(folder, voxel_core::region_key_of(p)));
    if (!chunks) return std::nullopt;
    for (const auto& c : *chunks) {
        if (c.pos == p) return c.chunk.block_at(voxel_core::local_pos_of(cell));
    }
    return std::nullopt;
}

// A river still owed water, or holding an edit of a column the fluid world let go, is saved in
// level.json; the world opens again with it, where its entries refused the file.
TEST(SavingAutosave, AWorldSavedWithARiverOwedWaterOpensAgain) {
    const auto folder = scratch("owed-river");
    {
        // The inner scope ends this server before the same folder is opened again below.
        ServerHarness h = start_on(folder, false);
        auto& reaches = h.resource<server::fluids::FluidSim>().reaches.state;
        const voxel_core::worldgen::ReachId key{1, 2, 0};
        // The entries go straight into the fluid state, so no river has to be simulated. The
        // negative coordinate has to survive the trip through the file too.
        reaches.reach_owed[voxel_core::fluid::ReachLink{key, 3, -4}] = {255, 4096};
        reaches.reach_edits[voxel_core::fluid::ReachLink{key, 5, 6}] = {{1, 2, -1}};
        EXPECT_FALSE(shut_down(h).is_error());
    }
    // The optional is declared outside the assertion so that the harness can be built inside it,
    // where a refused start shows as an exception.
    std::optional<ServerHarness> again;
    ASSERT_NO_THROW(again.emplace(start_on(folder, false)));
}

TEST(SavingAutosave, EachThirtySecondsOnePassWritesTheChangedRegions) {
    const auto folder = scratch("cadence");
    ServerHarness h = start_on(folder);
    const voxel_core::BlockPos cell{-3, 10, 40};
    edit_block(h, cell, blocks::BRICKS);
    // One second short of the period: the step at 29 s must start no pass, and the step at 30 s
    // must start one.
    h.advance_clock(std::chrono::seconds(29));
    h.step();
    EXPECT_EQ(passes(h), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "clock.json"));

    h.advance_clock(std::chrono::seconds(1));
    h.step();
    // The region write may still be running after the step, so it is awaited before the file is
    // read.
    finish_writes(h);
    EXPECT_EQ(passes(h), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / "clock.json"));
    EXPECT_EQ(saved_block(folder, cell), blocks::BRICKS);
    EXPECT_TRUE(chunks(h).dirty_regions.empty());

    edit_block(h, cell, blocks::SAND);
    h.advance_clock(std::chrono::seconds(29));
    h.step();
    // Awaited although no pass is due, so that a write started too early would be on disk for the
    // checks below.
    finish_writes(h);
    EXPECT_EQ(passes(h), 1u) << "not before the next period";
    EXPECT_EQ(saved_block(folder, cell), blocks::BRICKS);
    // A stall over several periods gives one pass.
    h.advance_clock(std::chrono::seconds(95));
    // This step comes 124 s after the last pass (29 + 95), four whole periods, yet the count rises
    // only from 1 to 2.
    h.step();
    finish_writes(h);
    EXPECT_EQ(passes(h), 2u);
    EXPECT_EQ(saved_block(folder, cell), blocks::SAND);
    EXPECT_EQ(stats(h).save_errors, 0u);
}

TEST(SavingAutosave, WithoutAWorldFolderNothingIsWritten) {
    ServerHarness h = start_on(std::nullopt);
    edit_block(h, {0, 0, 0}, blocks::BRICKS);
    autosave(h);
    EXPECT_EQ(passes(h), 0u);
    // The saver's resource is not even created without a folder, so code that runs in such a world
    // must look it up as a pointer that can be null.
    EXPECT_EQ(h.world().get_resource<RegionSaves>(), nullptr);
}

TEST(SavingAutosave, ARegionThatCannotBeReplacedIsRetriedUntilItCanBe) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("region-fault");
    ServerHarness h = start_on(folder);
    const voxel_core::BlockPos cell{4, 5, 6};
    edit_block(h, cell, blocks::BRICKS);
    const auto region = voxel_core::region_file_path(folder, {0, 0, 0});
    block_path(region);

    autosave(h);
    // Nothing is edited between the two passes, so the second error can only come from the region
    // having stayed dirty after the first failure.
    autosave(h);
    EXPECT_EQ(stats(h).save_errors, 2u) << "retried at the next pass";
    EXPECT_TRUE(chunks(h).dirty_regions.contains(voxel_core::RegionKey{0, 0, 0}));
    // The expected text stops before the cause, which the system words.
    const std::string failed = "server::persist: saving " + region.string() + " failed: ";
    EXPECT_EQ(std::ranges::count_if(log.lines(), [&](const std::string& l) { return l.starts_with(failed); }), 2)
        << testing::PrintToString(log.lines());

    std::filesystem::remove_all(region);
    autosave(h);
    // The error count is cumulative: still 2 means that the third pass succeeded, not that the
    // count was reset.
    EXPECT_EQ(stats(h).save_errors, 2u);
    EXPECT_EQ(saved_block(folder, cell), blocks::BRICKS);
    // Errors of earlier passes do not fail the stop once their region has been written.
    EXPECT_FALSE(shut_down(h).is_error());
    EXPECT_TRUE(stats(h).saved);
}

// The pass that could not replace level.json leaves the saver holding what it meant to write, so
// the next pass writes it rather than taking the file on disk for current.
TEST(SavingAutosave, ALevelJsonThatCannotBeReplacedCountsAndIsWrittenAtTheNextPass) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("level-fault");
    ServerHarness h = reopened_with_level_due(folder);
    const voxel_core::BlockPos cell{4, 5, 6};
    edit_block(h, cell, blocks::BRICKS);
    const auto level = folder / "level.json";
    // The existing file is removed first so that the obstacle can take its path.
    std::filesystem::remove(level);
    block_path(level);

    autosave(h);
    EXPECT_EQ(stats(h).save_errors, 1u);
    EXPECT_EQ(std::ranges::count_if(log.lines(),
                                    [](const std::string& l) { return l.starts_with("server::persist: autosave: "); }),
              1)
        << testing::PrintToString(log.lines());
    EXPECT_EQ(saved_block(folder, cell), blocks::BRICKS) << "the regions are written all the same";

    std::filesystem::remove_all(level);
    autosave(h);
    EXPECT_EQ(stats(h).save_errors, 1u);
    const auto written = server::persistence::parse_level_json(server::persistence::testing::read_text(level));
    ASSERT_TRUE(written) << written.error().message;
    // A file that parses is not enough: the rule's value shows that the content still due was
    // written.
    EXPECT_FALSE(written->rules.fire_spread);
}

TEST(SavingAutosave, AnObjectsFileThatCannotBeReplacedCountsAndIsRetried) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("objects-fault");
    ServerHarness h = start_on(folder);
    place_crate(h, {1, 2, 3});
    block_path(folder / "objects.json");
    // The object write runs on the I/O pool; the autosave's last step collects it.
    autosave(h);
    // An invalid future means that the result has been collected, so the error count below is
    // final.
    EXPECT_FALSE(h.resource<server::persistence::ObjectPersistence>().in_flight.valid());
    EXPECT_EQ(stats(h).save_errors, 1u);
    EXPECT_EQ(
        std::ranges::count_if(
            log.lines(), [](const std::string& l) { return l.find("saving world objects: ") != std::string::npos; }),
        1);

    std::filesystem::remove_all(folder / "objects.json");
    // No object changes after the failed pass, so the final save writes the file only if that
    // failure left the objects marked as unsaved.
    EXPECT_FALSE(shut_down(h).is_error()) << "the final save writes what the autosave could not";
    EXPECT_TRUE(stats(h).saved);
    // Mere existence would prove little, as the obstacle stood at this same path.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "objects.json"));
}

}  // namespace

}  // namespace server_saving_autosave_test
