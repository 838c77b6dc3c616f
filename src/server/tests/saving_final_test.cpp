// The save at shutdown: edits and objects come back with the same hash after a restart, an
// autosave that completed survives a crash, and a failed write ends the process with code 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/tasks.hpp"
#include "game/replication/tick.hpp"
#include "platform/atomic_write.hpp"
#include "platform/env.hpp"
#include "server/clock/day_clock.hpp"
#include "server/input/input.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/runtime/runner.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/region.hpp"

namespace server_saving_final_test {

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
    // Which files hold the stop and which an earlier save: the region that failed and the
    // level.json left behind it with the time of their last write, clock.json written.
    const auto region = voxel_core::region_file_path(folder, {0, 0, 0}).lexically_relative(folder).string();
    const auto with = [&](std::string_view part) {
        return std::ranges::find_if(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    const auto stale = with(": left holding an earlier save (2): ");
    ASSERT_NE(stale, lines.end()) << testing::PrintToString(lines);
    EXPECT_TRUE(stale->starts_with("server::persist: final save incomplete at tick ")) << *stale;
    EXPECT_NE(stale->find(region + " (written "), std::string::npos) << *stale;
    EXPECT_NE(stale->find("level.json (written "), std::string::npos) << *stale;
    const auto fresh = with(": holding the stop (");
    ASSERT_NE(fresh, lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(fresh->find("clock.json"), std::string::npos) << *fresh;
    EXPECT_EQ(fresh->find("level.json"), std::string::npos) << *fresh;
}

// The stop's tick can start an autosave pass: its region write, still running when the final save
// begins, is awaited, and a region it failed to write is written again in the same final save.
TEST(SavingFinal, ARegionWriteStillRunningAtTheStopIsAwaitedAndRetried) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("stop-in-flight");
    ServerHarness h = start_on(folder);
    edit_block(h, CELL_A, blocks::BRICKS);
    const auto region = voxel_core::region_file_path(folder, {0, 0, 0});
    std::filesystem::create_directories(region / "inside");

    h.advance_clock(std::chrono::seconds(30));
    const engine::AppExit exit = shut_down(h);
    EXPECT_EQ(exit.code, 1);
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(stats(h).save_errors, 2u) << "the autosave's write and the final one";
    const auto lines = log.lines();
    const std::string failed = "server::persist: saving " + region.string() + " failed: ";
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(failed); }), 2)
        << testing::PrintToString(lines);
    EXPECT_NE(std::ranges::find(lines, "server::persist: final save failed: 1 regions unsaved"), lines.end())
        << testing::PrintToString(lines);
}

// Every region written, level.json not: the stop still fails, as the world on disk is not whole.
TEST(SavingFinal, ALevelJsonThatCannotBeReplacedAfterTheRegionsExitsWithOne) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("final-level-fault");
    ServerHarness h = reopened_with_level_due(folder);
    edit_block(h, CELL_A, blocks::BRICKS);
    std::filesystem::remove(folder / "level.json");
    block_path(folder / "level.json");

    const engine::AppExit exit = shut_down(h);
    EXPECT_EQ(exit.code, 1);
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(stats(h).save_errors, 1u);
    const auto lines = log.lines();
    const auto starts = [&](std::string_view head) {
        return std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(head); });
    };
    EXPECT_EQ(starts("server::persist: final save: "), 1) << testing::PrintToString(lines);
    EXPECT_NE(std::ranges::find(lines, "server::persist: final save failed: 0 regions unsaved"), lines.end())
        << testing::PrintToString(lines);
    const auto stale = std::ranges::find_if(
        lines, [](const std::string& l) { return l.find(": left holding an earlier save (1): level.json") != std::string::npos; });
    EXPECT_NE(stale, lines.end()) << testing::PrintToString(lines);
    auto saved = voxel_core::read_region_file(voxel_core::region_file_path(folder, {0, 0, 0}));
    ASSERT_TRUE(saved) << voxel_core::region_error_message(saved.error());
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(saved->front().chunk.block_at(voxel_core::local_pos_of(CELL_A)), blocks::BRICKS);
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

// The clients drift the clouds by the replication tick. A paused day clock or a halted
// simulation (the host's pause) stops the weather tick but not that one, so the stored cloud
// time must follow it for the sky after a restart to go on from where it stood.
TEST(SavingFinal, AReopenedWorldKeepsTheCloudTimeThatRanOnWhileTheWeatherClockStood) {
    const struct {
        const char* name;
        void (*stand)(ServerHarness&);
    } cases[] = {
        {"day-clock-paused", [](ServerHarness& h) { h.resource<server::clock::DayClock>().paused = true; }},
        {"simulation-halted", [](ServerHarness& h) { h.resource<server::runtime::SimControl>().paused = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = scratch(std::string("paused-cloud-time-") + c.name);
        std::uint32_t at_stop = 0;
        {
            ServerHarness h = start_on(folder);
            c.stand(h);
            h.step(320);
            EXPECT_EQ(h.resource<server::clock::WeatherTick>().value, 0u);
            EXPECT_FALSE(shut_down(h).is_error());
            at_stop = h.resource<game::replication::ReplicationTick>().value;
            ASSERT_GE(at_stop, 150u);
        }
        ServerHarness h = start_on(folder);
        EXPECT_EQ(h.resource<game::replication::ReplicationTick>().value, at_stop);
    }
}

// --creatures on or off over the other stored rule is written back by the next save, with nothing
// else changed in the world, so a later start without the option keeps it.
TEST(SavingFinal, TheCreatureOptionIsWrittenBackToLevelJson) {
    const auto folder = scratch("creature-rule");
    const auto run_with = [&](std::optional<server::input::CreatureMode> mode) {
        server::testing::HarnessOptions options;
        options.config.world = folder;
        options.config.creatures = mode;
        auto h = ServerHarness::start(std::move(options));
        if (!h) throw std::runtime_error(h.error().message);
        const bool on = h->resource<server::Rules>().creatures;
        EXPECT_FALSE(shut_down(*h).is_error());
        return on;
    };
    EXPECT_FALSE(run_with(std::nullopt));
    for (const bool on : {true, false}) {
        EXPECT_EQ(run_with(on ? server::input::CreatureMode::On : server::input::CreatureMode::Off), on);
        EXPECT_EQ(server::persistence::testing::read_text(folder / "level.json").find("\"creatures\": true") !=
                      std::string::npos,
                  on);
        EXPECT_EQ(run_with(std::nullopt), on) << "reopened after --creatures " << (on ? "on" : "off");
    }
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

TEST(SavingFinal, AStaleFileIsShownWithTheTimeItWasWrittenOrAsAbsent) {
    const auto folder = scratch("final-report");
    std::filesystem::create_directories(folder / "creatures");
    { std::ofstream(folder / "weather.bin") << "x"; }
    const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                      std::chrono::minutes{6} + std::chrono::seconds{7};
    std::filesystem::last_write_time(folder / "weather.bin", std::chrono::file_clock::from_sys(when));
    server::persistence::FinalSaveFiles files;
    files.written = {folder / "clock.json", folder / "r" / "r.0.0.0.bin"};
    files.unsaved = {folder / "weather.bin", folder / "creatures" / "c.1.2.bin", "/elsewhere/objects.json"};
    // The time says UTC whatever zone the host runs in, an odd or unknown one included.
    const std::optional<std::string> zone_before = platform::get_env("TZ");
    for (const char* zone : {"", "America/St_Johns", "Pacific/Kiritimati", ":", "Nowhere/Unknown"}) {
        ASSERT_TRUE(platform::set_env("TZ", zone));
        ::tzset();
        const auto lines = server::persistence::final_save_report(files, folder, 640);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "final save incomplete at tick 640: left holding an earlier save (3): weather.bin (written "
                            "2026-03-04 05:06:07 UTC), creatures/c.1.2.bin (absent), /elsewhere/objects.json (absent)")
            << "TZ=" << zone;
        EXPECT_EQ(lines[1], "final save incomplete at tick 640: holding the stop (2): clock.json, r/r.0.0.0.bin; every "
                            "other file was unchanged since its last save");
    }
    ASSERT_TRUE(zone_before ? platform::set_env("TZ", *zone_before) : platform::unset_env("TZ"));
    ::tzset();
    // Written under a clock far ahead, past what std::filesystem reads.
    const timespec year_2400[2] = {{13569465600, 0}, {13569465600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "weather.bin").c_str(), year_2400, 0), 0);
    files.unsaved = {folder / "weather.bin"};
    EXPECT_EQ(server::persistence::final_save_report(files, folder, 640).at(0),
              "final save incomplete at tick 640: left holding an earlier save (1): weather.bin (written 2400-01-01 "
              "00:00:00 UTC)");
    files.unsaved.clear();
    EXPECT_TRUE(server::persistence::final_save_report(files, folder, 640).empty());
}

// The lock holds the folder that the path named at the start. Moved away under the server, with
// another folder in its place (a world a second server has just made there), the server writes
// nothing into that one and its stop says the world is unsaved; while the folder is back, an
// autosave takes everything the server kept meanwhile.
TEST(SavingFinal, AWorldFolderMovedAwayIsNotSavedIntoTheFolderInItsPlace) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("moved");
    const auto away = folder.parent_path() / "saving-moved-away";
    std::filesystem::remove_all(away);
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    };
    const std::vector<std::string> stand_in{"level.json"};
    const auto move_away = [&] {
        std::filesystem::rename(folder, away);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "level.json") << "another world";
    };
    const auto move_back = [&] {
        std::filesystem::remove_all(folder);
        std::filesystem::rename(away, folder);
    };

    ServerHarness h = start_on(folder, false);
    make_edits(h);
    move_away();
    autosave(h);
    EXPECT_EQ(names(), stand_in);
    EXPECT_GE(stats(h).save_errors, 1u);
    const auto lines = log.lines();
    const std::string named = "the world folder " + folder.string() + " was moved, renamed or removed while the server ran";
    EXPECT_NE(std::ranges::find_if(lines, [&](const std::string& l) { return l.find(named) != std::string::npos; }),
              lines.end())
        << testing::PrintToString(lines);

    move_back();
    autosave(h);
    move_away();
    EXPECT_EQ(shut_down(h).code, 1);
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(names(), stand_in);
    EXPECT_EQ(server::persistence::testing::read_text(folder / "level.json"), "another world");

    move_back();
    ServerHarness reopened = start_on(folder, false);
    EXPECT_EQ(chunks(reopened).block_at(CELL_A), blocks::BRICKS);
    EXPECT_EQ(chunks(reopened).block_at(CELL_B), blocks::PLANKS);
    EXPECT_EQ(reopened.resource<game::objects::WorldObjects>().by_id.size(), 1u);
}

// The writes an autosave started while the folder was in place (a region's, the objects'), and
// that still run once the folder has been moved away, land in the moved folder, this world's,
// and put nothing into the folder that has taken its path.
TEST(SavingFinal, WritesStillRunningWhenTheFolderIsMovedLandInTheMovedFolder) {
    const auto folder = scratch("moved-mid-write");
    const auto away = folder.parent_path() / "saving-moved-mid-write-away";
    std::filesystem::remove_all(away);
    ServerHarness h = start_on(folder, false);
    edit_block(h, CELL_A, blocks::BRICKS);
    place_crate(h, {2, 4, 2});
    // Every I/O worker held, so that the pass's region write waits behind them.
    auto& io = h.resource<engine::TaskPools>().io;
    std::atomic<std::size_t> holding{0};
    std::atomic<bool> release{false};
    std::vector<engine::Task<void>> holds;
    for (std::size_t i = 0; i < io.thread_count(); ++i)
        holds.push_back(io.spawn([&] {
            ++holding;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (holding < io.thread_count() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (holding < io.thread_count()) {
        release = true;
        FAIL() << "the I/O workers were not all held within " << test_waits::LIMIT.count() << " s";
    }
    h.advance_clock(std::chrono::seconds(30));
    h.step();
    ASSERT_FALSE(h.world().resource<RegionSaves>().in_flight.empty());
    std::filesystem::rename(folder, away);
    std::filesystem::create_directories(folder);
    release = true;
    for (auto& hold : holds) hold.wait();
    finish_writes(h);
    const auto region = voxel_core::region_file_path("", voxel_core::region_key_of(voxel_core::chunk_pos_of(CELL_A)));
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "written into the folder in its place";
    EXPECT_TRUE(std::filesystem::exists(away / region));
    EXPECT_EQ(stats(h).save_errors, 0u);
    std::filesystem::remove_all(folder);
    std::filesystem::rename(away, folder);
    EXPECT_FALSE(shut_down(h).is_error());
    ServerHarness reopened = start_on(folder, false);
    EXPECT_EQ(chunks(reopened).block_at(CELL_A), blocks::BRICKS);
    EXPECT_EQ(reopened.resource<game::objects::WorldObjects>().by_id.size(), 1u);
}

// A write made through the descriptor held on the folder that fails (a region's, the objects',
// the weather's, in an autosave and in the final save) names its file in the folder the host
// named, as the line before it does: the descriptor's name under /proc says nothing to them.
TEST(SavingFinal, AFailedWriteNamesItsFileInTheWorldFolderNotThroughTheDescriptor) {
    server::persistence::testing::LogCapture log;
    const auto folder = scratch("held-names");
    ServerHarness h = start_on(folder, false);
    edit_block(h, CELL_A, blocks::BRICKS);
    place_crate(h, {2, 4, 2});
    const std::filesystem::path files[] = {
        voxel_core::region_file_path(folder, voxel_core::region_key_of(voxel_core::chunk_pos_of(CELL_A))),
        folder / "objects.json", folder / "weather.bin"};
    for (const auto& file : files) block_path(platform::atomic_write_temp_path(file));
    const auto named = [&](const std::vector<std::string>& lines, std::string_view when) {
        for (const auto& file : files) {
            const std::string create = "create " + platform::atomic_write_temp_path(file).string() + ": ";
            EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(create) != std::string::npos; }))
                << when << ": no line says " << create << "\n" << testing::PrintToString(lines);
        }
        for (const auto& line : lines) EXPECT_EQ(line.find("/proc/"), std::string::npos) << when << ": " << line;
    };
    autosave(h);
    named(log.lines(), "autosave");
    EXPECT_EQ(shut_down(h).code, 1);
    named(log.lines(), "final save");
}

TEST(SavingFinal, WithoutAWorldFolderTheWorldIsNotSaved) {
    ServerHarness h = start_on(std::nullopt);
    edit_block(h, CELL_A, blocks::BRICKS);
    EXPECT_FALSE(shut_down(h).is_error());
    EXPECT_FALSE(stats(h).saved);
    EXPECT_EQ(stats(h).edited_chunks, 1u);
}

}  // namespace

}  // namespace server_saving_final_test
