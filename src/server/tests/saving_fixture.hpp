#pragma once
// A harness server on a world folder, with the few moves the saving tests make: load a chunk
// and write a block in it, place an object, let an autosave run to its end, stop the server.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "game/objects/world_objects.hpp"
#include "server/creatures/store.hpp"
#include "server/persistence/object_state.hpp"
#include "server/persistence/object_store.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/region_jobs.hpp"
#include "server/runtime/control.hpp"
#include "server/testing/server_harness.hpp"
#include "server/weather/persistence.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "test_paths.hpp"

namespace saving_test {

using server::persistence::RegionSaves;
using server::persistence::WorldPersistStats;
using server::testing::ServerHarness;

inline std::filesystem::path scratch(const std::string& name) {
    const auto p = std::filesystem::path(TZN_TEST_SCRATCH) / ("saving-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return test_scratch::removed_after_passing(p);
}

// A fire rule other than the stored one makes the world's level.json due at its next save.
inline ServerHarness start_on(const std::optional<std::filesystem::path>& folder, bool metrics = true,
                              std::optional<bool> fire_spread = std::nullopt) {
    server::testing::HarnessOptions options;
    options.config.world = folder;
    options.config.fire_spread = fire_spread;
    if (metrics && folder) options.config.metrics_out = *folder / "metrics.json";
    auto h = ServerHarness::start(std::move(options));
    if (!h) throw std::runtime_error(h.error().message);
    return std::move(*h);
}

inline server::world::World& chunks(ServerHarness& h) { return h.resource<server::world::World>(); }
inline WorldPersistStats& stats(ServerHarness& h) { return h.resource<WorldPersistStats>(); }

// Loads the generated chunk of the cell when it is not loaded, then writes the block.
inline void edit_block(ServerHarness& h, voxel_core::BlockPos cell, voxel_core::BlockId block) {
    auto& w = chunks(h);
    const auto p = voxel_core::chunk_pos_of(cell);
    if (w.chunk_at(p) == nullptr) {
        server::world::ChunkLoad load;
        load.chunk =
            std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(w.seed, w.generator_kind, p));
        load.generated = 1;
        w.insert_chunk(p, std::move(load), 0);
    }
    w.set_block(cell, block);
}

inline void place_crate(ServerHarness& h, voxel_core::BlockPos at) {
    auto& state = h.resource<server::persistence::ObjectState>();
    const game::objects::ObjectInstance crate{state.next_id++, 0, {at.x, at.y, at.z}, 0, 0};
    ASSERT_TRUE(game::objects::place_object_checked(h.resource<game::objects::WorldObjects>(), crate));
    server::persistence::note_object_change(state, crate, false);
}

// Waits for the writes in flight (they run on the I/O pool), then runs the frame that collects
// them.
inline void finish_writes(ServerHarness& h) {
    const auto await = [](const auto& task) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (task.valid() && !task.is_finished()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a write of the world still runs after " << test_waits::LIMIT.count() << " s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    if (const auto* saves = h.world().get_resource<RegionSaves>()) {
        for (const auto& [region, write] : saves->in_flight) await(write.task);
    }
    // The objects', the weather's and the creatures' files are written off the tick too: a test
    // that moves the world folder next would otherwise move it from under those writes on a
    // loaded machine, and they would land in whatever stands at the folder's path by then.
    if (const auto* objects = h.world().get_resource<server::persistence::ObjectPersistence>()) await(objects->in_flight);
    if (const auto* weather = h.world().get_resource<server::world_weather::WeatherWrites>()) await(weather->in_flight);
    if (const auto* creatures = h.world().get_resource<server::creatures::CreatureStore>()) {
        for (const auto& write : creatures->writes) await(write);
    }
    h.step();
}

// The autosave clock's next 30-second period, and the pass it starts.
inline void autosave(ServerHarness& h) {
    h.advance_clock(std::chrono::seconds(30));
    h.step();
    finish_writes(h);
}

// Runs the shutdown tick; the exit the app asks for.
inline engine::AppExit shut_down(ServerHarness& h) {
    h.world().send(server::runtime::ShutdownRequested{});
    h.step();
    return h.app().should_exit().value_or(engine::AppExit::success());
}

// A world made and closed once, then opened again with its fire rule overridden: the changed
// rule makes level.json due at the next save.
inline ServerHarness reopened_with_level_due(const std::filesystem::path& folder) {
    {
        ServerHarness first = start_on(folder);
        if (shut_down(first).is_error()) throw std::runtime_error("the first run of the world did not stop cleanly");
    }
    return start_on(folder, true, false);
}

// A folder with something inside where a file should be written: the file cannot replace it.
inline void block_path(const std::filesystem::path& target) { std::filesystem::create_directories(target / "inside"); }

}  // namespace saving_test
