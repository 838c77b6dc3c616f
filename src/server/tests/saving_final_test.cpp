// The save at shutdown: edits and objects come back with the same hash after a restart, an
// autosave that completed survives a crash, and a failed write ends the process with code 1.
#include <filesystem>

#include <gtest/gtest.h>

#include "server/persistence/final_save.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/tests/saving_fixture.hpp"

namespace {

using namespace saving_test;
namespace blocks = voxel_core::blocks;

const voxel_core::BlockPos CELL_A{5, 3, 7};
const voxel_core::BlockPos CELL_B{-40, 10, 70};

void make_edits(ServerHarness& h) {
    edit_block(h, CELL_A, blocks::BRICKS);
    edit_block(h, CELL_B, blocks::PLANKS);
    place_crate(h, {2, 4, 2});
}

TEST(SavingFinal, EditsAndObjectsComeBackWithTheHashTheyWereSavedWith) {
    const auto folder = scratch("round-trip");
    std::string saved_hash;
    {
        ServerHarness h = start_on(folder);
        make_edits(h);
        EXPECT_FALSE(shut_down(h).is_error());
        EXPECT_TRUE(stats(h).saved);
        EXPECT_EQ(stats(h).edited_chunks, 2u);
        saved_hash = stats(h).edited_hash;
        EXPECT_EQ(saved_hash.size(), 16u);
    }
    ServerHarness h = start_on(folder);
    EXPECT_EQ(stats(h).loaded_edited_chunks, 2u);
    EXPECT_EQ(stats(h).loaded_edited_hash, saved_hash);
    EXPECT_EQ(chunks(h).block_at(CELL_A), blocks::BRICKS);
    EXPECT_EQ(chunks(h).block_at(CELL_B), blocks::PLANKS);
    EXPECT_EQ(h.resource<game::objects::WorldObjects>().by_id.size(), 1u);

    // A viewer that comes and goes does not unload an edited chunk.
    const auto p = voxel_core::chunk_pos_of(CELL_A);
    chunks(h).request_chunk(p, 0);
    chunks(h).release_chunk(p);
    ASSERT_NE(chunks(h).chunk_at(p), nullptr);
    EXPECT_FALSE(shut_down(h).is_error());
    EXPECT_EQ(stats(h).edited_hash, saved_hash);
}

TEST(SavingFinal, WhatACompletedAutosaveHeldOutlivesAServerThatNeverStopped) {
    const auto folder = scratch("crash");
    std::string autosaved_hash;
    {
        ServerHarness h = start_on(folder);
        make_edits(h);
        autosave(h);
        autosaved_hash = server::persistence::edited_chunks_hash_text(chunks(h));
        // Edited after the pass: lost with the process, the pass's state is what counts.
        edit_block(h, CELL_A, blocks::SAND);
    }
    ServerHarness h = start_on(folder);
    EXPECT_EQ(stats(h).loaded_edited_hash, autosaved_hash);
    EXPECT_EQ(chunks(h).block_at(CELL_A), blocks::BRICKS);
    EXPECT_EQ(h.resource<game::objects::WorldObjects>().by_id.size(), 1u);
}

TEST(SavingFinal, AFailedRegionWriteKeepsLevelJsonAndExitsWithOne) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("final-fault");
    ServerHarness h = start_on(folder);
    edit_block(h, CELL_A, blocks::BRICKS);
    const std::string level_before = server::persistence::testing::read_text(folder / "level.json");
    std::filesystem::create_directories(voxel_core::region_file_path(folder, {0, 0, 0}) / "inside");

    const engine::AppExit exit = shut_down(h);
    EXPECT_EQ(exit.code, 1);
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(stats(h).save_errors, 1u);
    EXPECT_EQ(server::persistence::testing::read_text(folder / "level.json"), level_before);
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, "server::persist: final save failed: 1 regions unsaved"), lines.end())
        << testing::PrintToString(lines);
}

TEST(SavingFinal, AReopenedWorldWhoseClockAloneMovedKeepsLevelJson) {
    const auto folder = scratch("reopen-clock");
    {
        ServerHarness h = start_on(folder);
        EXPECT_FALSE(shut_down(h).is_error());
    }
    const std::string level_before = server::persistence::testing::read_text(folder / "level.json");
    const std::string clock_before = server::persistence::testing::read_text(folder / "clock.json");
    ServerHarness h = start_on(folder);
    for (int i = 0; i < 64; ++i) {
        h.advance_clock(std::chrono::milliseconds(16));
        h.step();
    }
    EXPECT_FALSE(shut_down(h).is_error());
    EXPECT_TRUE(stats(h).saved);
    EXPECT_EQ(server::persistence::testing::read_text(folder / "level.json"), level_before);
    EXPECT_NE(server::persistence::testing::read_text(folder / "clock.json"), clock_before);
}

TEST(SavingFinal, AFailedObjectsWriteMeansUnsaved) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("final-objects-fault");
    ServerHarness h = start_on(folder);
    place_crate(h, {1, 2, 3});
    std::filesystem::create_directories(folder / "objects.json" / "inside");
    EXPECT_EQ(shut_down(h).code, 1);
    EXPECT_FALSE(stats(h).saved);
    EXPECT_GE(stats(h).save_errors, 1u);
}

TEST(SavingFinal, WithoutAWorldFolderTheWorldIsNotSaved) {
    ServerHarness h = start_on(std::nullopt);
    edit_block(h, CELL_A, blocks::BRICKS);
    EXPECT_FALSE(shut_down(h).is_error());
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(stats(h).edited_chunks, 1u);
}

}  // namespace
