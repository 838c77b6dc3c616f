// The real program on a world folder: the edited chunks it loads hash as they were saved, a
// region it cannot replace fails its stop with status 1, and a killed server's folder reopens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "platform/child_process.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/persistence_test_support.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/tests/server_process.hpp"
#include "server/world/schedule_plugin.hpp"
#include "voxel_core/region.hpp"

namespace server_saving_process_test {

namespace {

using namespace saving_test;
namespace blocks = voxel_core::blocks;

std::vector<std::string> args(const std::filesystem::path& world) {
    return {"--world",       world.string(),  "--bind",
            "127.0.0.1:0",   "--status",      "off",
            "--stop-on-eof", "--metrics-out", (world / "run-metrics.json").string()};
}

// The hash of the first "<line_start> N edited chunks (hash H)" line, empty when there is none.
std::string logged_hash(const std::string& err, const std::string& line_start) {
    for (std::size_t at = err.find(line_start + " "); at != std::string::npos;
         at = err.find(line_start + " ", at + 1)) {
        const std::size_t line_end = err.find('\n', at);
        const std::string line = err.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
        const std::size_t hash = line.find(" edited chunks (hash ");
        if (hash != std::string::npos) return line.substr(hash + 21, 16);
    }
    return {};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A member of the metrics report's "world" section.
base::json::Value world_metric(const std::filesystem::path& report, std::string_view key) {
    auto doc = base::json::parse(server::persistence::testing::read_text(report));
    if (!doc) return nullptr;
    const base::json::Value* world = doc->find("world");
    const base::json::Value* value = world != nullptr ? world->find(key) : nullptr;
    return value != nullptr ? *value : base::json::Value(nullptr);
}

// Edits in process: several regions and an object at once, which a client of the program cannot
// make yet (no input turns a player to aim an object at the ground).
// Every chunk edited also gets a far-off due item, so each save pass rewrites its region.
std::string edit_world(const std::filesystem::path& folder, int regions) {
    ServerHarness h = start_on(folder);
    auto& schedule = h.resource<server::world::Schedule>();
    for (int i = 0; i < regions; ++i) {
        const voxel_core::BlockPos cell{i * 256 - 1000, 20, 5};
        edit_block(h, cell, blocks::BRICKS);
        schedule.push(voxel_core::chunk_pos_of(cell), 7, voxel_core::schedule::DueItemKind::Fire, 100000000);
    }
    place_crate(h, {2, 4, 2});
    EXPECT_FALSE(shut_down(h).is_error());
    return stats(h).edited_hash;
}

TEST(SavingProcess, TheProgramLoadsTheEditsWithTheHashTheyWereSavedWith) {
    const auto folder = server_test::fresh_dir("saving-round-trip");
    ASSERT_EQ(server_test::run_server(args(folder)).status, 0);
    const std::string saved = edit_world(folder, 3);
    EXPECT_EQ(world_metric(folder / "metrics.json", "edited_hash"), base::json::Value(saved));
    EXPECT_EQ(world_metric(folder / "metrics.json", "saved"), base::json::Value(true));

    const auto run = server_test::run_server(args(folder));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = folder / "run-metrics.json";
    EXPECT_EQ(world_metric(report, "loaded_edited_hash"), base::json::Value(saved)) << run.err;
    EXPECT_EQ(world_metric(report, "loaded_edited_chunks"), base::json::Value(std::uint64_t{3}));
    EXPECT_EQ(world_metric(report, "edited_hash"), base::json::Value(saved));
    EXPECT_EQ(world_metric(report, "saved"), base::json::Value(true));
    EXPECT_EQ(logged_hash(run.err, "loaded"), saved) << run.err;
    EXPECT_TRUE(contains(server::persistence::testing::read_text(folder / "objects.json"), "\"id\":1")) << "the crate";
}

TEST(SavingProcess, ARegionThatCannotBeReplacedFailsTheStopUntilItCanBe) {
    const auto folder = server_test::fresh_dir("saving-fault");
    edit_world(folder, 1);
    const auto region =
        voxel_core::region_file_path(folder, voxel_core::region_key_of(voxel_core::chunk_pos_of({-1000, 20, 5})));
    {
        server_test::ServerProcess p(args(folder));
        ASSERT_TRUE(p.wait_for_stderr("loaded 1 edited chunks", std::chrono::seconds(30), [] {}));
        // Put in place once the world is open: the open would refuse a region name it cannot read.
        std::filesystem::rename(region, folder / "kept.bin");
        std::filesystem::create_directories(region / "inside");
        p.close_stdin();
        const auto out = p.finish();
        EXPECT_EQ(out.status, 1) << out.err;
        EXPECT_TRUE(contains(out.err, "saving " + region.string() + " failed: ")) << out.err;
        EXPECT_TRUE(contains(out.err, "final save failed: 1 regions unsaved")) << out.err;
        EXPECT_TRUE(contains(out.err, "saved false")) << out.err;
    }
    std::filesystem::remove_all(region);
    std::filesystem::rename(folder / "kept.bin", region);
    const auto again = server_test::run_server(args(folder));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "saved true")) << again.err;
}

// Edits a client makes are saved at the stop and loaded, hashing the same, at the next start.
TEST(SavingProcess, EditsMadeByAClientAreLoadedWithTheHashTheyWereSavedWith) {
    const auto folder = server_test::fresh_dir("saving-client-edits");
    const auto report = folder / "run-metrics.json";
    {
        server_test::ServerProcess p(args(folder));
        const auto addr = server_test::listen_address(p);
        ASSERT_TRUE(addr) << p.err();
        server_test::EditClient a("Ann");
        ASSERT_TRUE(a.connect(*addr, 1));
        const auto run = [&](const std::function<bool()>& done, std::chrono::seconds limit = test_waits::LIMIT) {
            return server_test::run_clients(p, {&a}, done, limit);
        };
        // The spawn column of a generated world is generated first: 5 to 11 s on the sanitizer
        // build under load, so its wait is generous.
        ASSERT_TRUE(run([&] { return server_test::holds_spawn_area(a); }, std::chrono::seconds(120))) << p.err();
        // The ground under the player, dug out and refilled with another block.
        const voxel_core::BlockPos ground{a.feet().x, a.feet().y - 1, a.feet().z};
        a.edit(1, ground, game::protocol::edit::Set{blocks::AIR});
        a.edit(2, ground, game::protocol::edit::Set{blocks::BRICKS});
        // Decided in one tick, the two writes reach the client as one change.
        ASSERT_TRUE(run([&] {
            const auto changes = a.changes_of(ground);
            return a.edit_ack() >= 2u && !changes.empty() && changes.back() == blocks::BRICKS;
        })) << p.err();
        p.close_stdin();
        const auto out = p.finish();
        ASSERT_EQ(out.status, 0) << out.err;
    }
    const base::json::Value saved = world_metric(report, "edited_hash");
    ASSERT_TRUE(saved.is_string()) << server::persistence::testing::read_text(report);
    EXPECT_EQ(world_metric(report, "saved"), base::json::Value(true));

    const auto again = server_test::run_server(args(folder));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(world_metric(report, "loaded_edited_hash"), saved) << again.err;
    EXPECT_EQ(world_metric(report, "loaded_edited_chunks"), base::json::Value(std::uint64_t{1}));
}

// A world whose region files hold chunks at the ends of the block range, at both ends of x and of
// z and the corners: every generator opens and stops it, making what it makes beside them.
TEST(SavingProcess, EveryGeneratorOpensAWorldWithChunksAtTheEndsOfTheBlockRange) {
    constexpr std::int32_t lo = -(1 << 26);
    constexpr std::int32_t hi = (1 << 26) - 1;
    const voxel_core::ChunkPos saved[] = {{lo, 0, lo}, {lo, 0, 0},  {lo, 1, hi}, {hi, 0, lo},
                                          {hi, 0, 3},  {hi, 1, hi}, {0, 0, lo},  {0, 0, hi}};
    for (const char* worldgen :
         {"terrain-v1", "terrain-v2", "flat", "terrain-v3", "flat-coast", "flat-river", "terrain-v4", "terrain-v5"}) {
        const auto folder = server_test::fresh_dir(std::string("saving-range-ends-") + worldgen);
        auto first = args(folder);
        first.insert(first.end(), {"--worldgen", worldgen});
        ASSERT_EQ(server_test::run_server(first).status, 0) << worldgen;
        for (const voxel_core::ChunkPos pos : saved) {
            voxel_core::RegionItem item;
            item.pos = pos;
            item.chunk = std::make_shared<voxel_core::Chunk>(blocks::STONE);
            const auto path = voxel_core::region_file_path(folder, voxel_core::region_key_of(pos));
            ASSERT_TRUE(voxel_core::write_region_file(path, {&item, 1})) << path;
        }
        const auto run = server_test::run_server(args(folder));
        EXPECT_EQ(run.status, 0) << worldgen << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, "saved true")) << worldgen << "\n" << run.err;
    }
}

// A server that only a kill stops: standard input stays open and unread.
platform::ChildProcess start_unstoppable(const std::filesystem::path& folder) {
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Pipe;
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    const std::vector<std::string> a{"--world", folder.string(), "--bind", "127.0.0.1:0", "--status", "off"};
    auto child = platform::ChildProcess::spawn(server_test::SERVER_PATH, a, o);
    if (!child) throw std::runtime_error(child.error().message);
    return std::move(*child);
}

TEST(SavingProcess, AServerKilledDuringOrAfterAnAutosaveLeavesAWorldThatOpensWhole) {
    const auto base = server_test::fresh_dir("saving-kill");
    const std::string saved = edit_world(base / "world", 40);
    // The first pass writes clock.json before it starts its region writes: killed at once the
    // writes are running, killed later they are done.
    const std::vector<std::chrono::milliseconds> kill_after{std::chrono::milliseconds(0),
                                                            std::chrono::milliseconds(1500)};
    std::vector<std::filesystem::path> folders;
    std::vector<platform::ChildProcess> servers;
    for (std::size_t i = 0; i < kill_after.size(); ++i) {
        folders.push_back(base / ("copy-" + std::to_string(i)));
        std::filesystem::copy(base / "world", folders.back(), std::filesystem::copy_options::recursive);
        std::filesystem::remove(folders.back() / "clock.json");
        servers.push_back(start_unstoppable(folders.back()));
    }
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        while (!std::filesystem::exists(folders[i] / "clock.json") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(std::filesystem::exists(folders[i] / "clock.json"))
            << "the first autosave's clock.json in " << folders[i];
        std::this_thread::sleep_for(kill_after[i]);
        ASSERT_TRUE(servers[i].kill());
        (void)servers[i].wait();
    }
    for (const auto& folder : folders) {
        const auto run = server_test::run_server(args(folder));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(logged_hash(run.err, "loaded"), saved) << folder << "\n" << run.err;
    }
}

}  // namespace

}  // namespace server_saving_process_test
