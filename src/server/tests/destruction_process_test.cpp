// Structural collapse in the real program on the flat world: a player removes the base of a
// stone tower, the support of a sand stack and the pillar of a platform over a pit; the other
// client sees each block move, the metrics count the falls, and two runs of the same script
// leave the same region files and figures.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/players/join.hpp"
#include "base/tests/waits.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/region.hpp"

namespace server_destruction_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using server_test::EditClient;
using server_test::floor_of;
using server_test::ServerProcess;
using voxel_core::BlockId;
using voxel_core::BlockPos;

constexpr auto LIMIT = test_waits::LIMIT;

// The structures, placed relative to the spawn cell s (the player's feet).
struct Layout {
    BlockPos s;
    BlockPos tower_base() const { return {s.x + 3, s.y, s.z}; }
    BlockPos tower_top() const { return {s.x + 3, s.y + 19, s.z}; }
    BlockPos sand_support() const { return {s.x - 3, s.y, s.z}; }
    BlockPos sand_top() const { return {s.x - 3, s.y + 5, s.z}; }
    BlockPos pillar_top() const { return {s.x, s.y + 1, s.z + 4}; }
    BlockPos platform(std::int32_t i) const { return {s.x + 1 + i % 5, s.y + 1, s.z + 4 + i / 5}; }
};

// Builds the structures in the world folder with the server in the process, and saves it.
Layout prepare_world(const std::filesystem::path& folder) {
    saving_test::ServerHarness h = saving_test::start_on(folder, false);
    const Layout l{floor_of(h.resource<server::players::SpawnPoint>().pos)};
    std::vector<std::pair<BlockPos, BlockId>> cells;
    for (std::int32_t y = 0; y < 20; ++y) cells.push_back({{l.s.x + 3, l.s.y + y, l.s.z}, blocks::STONE});
    cells.push_back({l.sand_support(), blocks::STONE});
    for (std::int32_t y = 1; y <= 5; ++y) cells.push_back({{l.s.x - 3, l.s.y + y, l.s.z}, blocks::SAND});
    for (std::int32_t x = 1; x <= 5; ++x)
        for (std::int32_t z = 4; z <= 5; ++z)
            for (std::int32_t y = -6; y <= -1; ++y) cells.push_back({{l.s.x + x, l.s.y + y, l.s.z + z}, blocks::AIR});
    cells.push_back({{l.s.x, l.s.y, l.s.z + 4}, blocks::STONE});
    cells.push_back({l.pillar_top(), blocks::STONE});
    for (std::int32_t i = 0; i < 10; ++i) cells.push_back({l.platform(i), blocks::PLANKS});
    for (const auto& [p, b] : cells) saving_test::edit_block(h, p, b);
    EXPECT_FALSE(saving_test::shut_down(h).is_error());
    return l;
}

std::vector<std::string> args(const std::filesystem::path& world) {
    return {"--world",       world.string(),  "--bind",        "127.0.0.1:0",
            "--status",      "off",           "--stop-on-eof", "--metrics-out",
            (world / "run-metrics.json").string()};
}

struct RunResult {
    std::string err;
    base::json::Value report;
    std::vector<std::uint16_t> tower_base, tower_top, sand_support, sand_top, platform;
    std::size_t rubble = 0;
};

// One run of the script: remove the three supports one after the other, each once the
// collapse before it has settled.
RunResult run_script(const std::filesystem::path& folder, const Layout& l) {
    RunResult out;
    ::setenv("TZN_LOG", "info,server::destruction=debug", 1);
    std::optional<ServerProcess> server;
    server.emplace(args(folder));
    ::unsetenv("TZN_LOG");
    const auto addr = server_test::listen_address(*server);
    EXPECT_TRUE(addr) << server->err();
    if (!addr) return out;
    EditClient a{"Ann"};
    EditClient b{"Bea"};
    EXPECT_TRUE(a.connect(*addr, 1));
    EXPECT_TRUE(b.connect(*addr, 2));
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = LIMIT) {
        return server_test::run_clients(*server, {&a, &b}, done, limit);
    };
    const auto rubble_cells = [&] {
        std::size_t n = 0;
        for (std::int32_t x = 1; x <= 5; ++x)
            for (std::int32_t z = 4; z <= 5; ++z)
                for (std::int32_t y = -6; y <= -1; ++y)
                    for (const auto c : b.changes_of({l.s.x + x, l.s.y + y, l.s.z + z})) n += c == blocks::RUBBLE;
        return n;
    };
    const auto holds_all = [&](const EditClient& c) {
        for (const BlockPos& p : {l.tower_base(), l.tower_top(), l.sand_support(), l.pillar_top(), l.platform(9)})
            if (!c.holds(voxel_core::chunk_pos_of(p)) || !c.holds(voxel_core::chunk_pos_of({p.x, p.y - 7, p.z})))
                return false;
        return server_test::holds_spawn_area(c);
    };
    EXPECT_TRUE(until([&] { return holds_all(a) && holds_all(b); })) << server->err();
    EXPECT_EQ(a.feet(), l.s);

    a.edit(1, l.tower_base(), edit::Set{blocks::AIR});
    // The group has landed once its base is filled again and its top cleared.
    EXPECT_TRUE(until([&] { return b.changes_of(l.tower_base()).size() >= 2 && !b.changes_of(l.tower_top()).empty(); }))
        << "the tower's landing\n" << server->err();
    a.edit(2, l.sand_support(), edit::Set{blocks::AIR});
    // The sand has landed once the support cell and every cell above it hold sand again and the top is clear.
    EXPECT_TRUE(until([&] {
        for (std::int32_t y = 0; y < 5; ++y) {
            const auto c = b.changes_of({l.s.x - 3, l.s.y + y, l.s.z});
            if (y == 0 ? c.size() < 2 : !c.empty() && c.back() != blocks::SAND) return false;
        }
        return !b.changes_of(l.sand_top()).empty();
    })) << "the sand's landing\n" << server->err();
    a.edit(3, l.pillar_top(), edit::Set{blocks::AIR});
    EXPECT_TRUE(until([&] { return server->err().find("destruction: queued 1 debris pieces") != std::string::npos; }))
        << server->err();
    // The piece becomes a body the clients hold, tumbles into the pit and lands as rubble.
    EXPECT_TRUE(until([&] { return b.debris_bodies() == 1; })) << server->err();
    EXPECT_TRUE(until([&] { return rubble_cells() > 0 && b.debris_bodies() == 0; }))
        << "the first rubble\n" << server->err();
    // The rest of the landing's changes; the count is checked by the caller.
    (void)until([&] { return rubble_cells() >= 10; });
    out.rubble = rubble_cells();

    out.tower_base = b.changes_of(l.tower_base());
    out.tower_top = b.changes_of(l.tower_top());
    out.sand_support = b.changes_of(l.sand_support());
    out.sand_top = b.changes_of(l.sand_top());
    for (std::int32_t i = 0; i < 10; ++i)
        for (const auto c : b.changes_of(l.platform(i))) out.platform.push_back(c);
    const server_test::Outcome end = server_test::stop_cleanly(server);
    out.err = end.err;
    out.report = server_test::read_report(folder / "run-metrics.json");
    return out;
}

// The blocks of every chunk saved in the world's region files. The saved timed work is left
// out: a rubble block's expiry is stamped with the tick it landed at, and this script's edits
// reach the server at ticks its wall clock decides.
std::map<std::string, std::vector<std::uint16_t>> region_blocks(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<std::uint16_t>> out;
    // The region folder only: the world folder holds other ".bin" files (weather.bin).
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder / voxel_core::REGION_FOLDER)) {
        if (!e.is_regular_file() || e.path().extension() != ".bin") continue;
        auto chunks = voxel_core::read_region_file(e.path());
        EXPECT_TRUE(chunks.has_value()) << e.path();
        if (!chunks) continue;
        for (const auto& c : *chunks) {
            auto& blocks = out[fmt::format("{} {} {}", c.pos.x, c.pos.y, c.pos.z)];
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) blocks.push_back(c.chunk.block_at(i));
        }
    }
    return out;
}

const base::json::Value* member(const base::json::Value& report, std::string_view key) { return report.find(key); }

TEST(DestructionProcess, RemovedSupportsCollapseAndTwoRunsOfOneScriptAgree) {
    const auto base = server_test::fresh_dir("destruction-" + std::to_string(::getpid()));
    const auto prepared = base / "prepared";
    const Layout l = prepare_world(prepared);
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::vector<std::uint16_t>>> regions;
    for (const char* name : {"first", "second"}) {
        const auto folder = base / name;
        std::filesystem::copy(prepared, folder, std::filesystem::copy_options::recursive);
        runs.push_back(run_script(folder, l));
        regions.push_back(region_blocks(folder));
    }
    const RunResult& r = runs[0];
    // The tower drops one cell as a group: its base cell is cleared, then filled from above.
    EXPECT_EQ(r.tower_base, (std::vector<std::uint16_t>{blocks::AIR, blocks::STONE})) << r.err;
    EXPECT_EQ(r.tower_top, std::vector<std::uint16_t>{blocks::AIR});
    // The sand falls one cell and lands.
    EXPECT_EQ(r.sand_support, (std::vector<std::uint16_t>{blocks::AIR, blocks::SAND}));
    EXPECT_EQ(r.sand_top, std::vector<std::uint16_t>{blocks::AIR});
    // The platform is cut into one debris piece: its blocks leave as one body and land as rubble.
    EXPECT_EQ(r.platform, std::vector<std::uint16_t>(10, blocks::AIR));
    EXPECT_EQ(r.rubble, 10u);
    EXPECT_EQ(runs[1].rubble, 10u);
    const base::json::Value* loose = member(r.report, "loose");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(*loose->find("falls"), base::json::Value(std::uint64_t{5}));
    EXPECT_EQ(*loose->find("landed"), base::json::Value(std::uint64_t{5}));

    ASSERT_FALSE(regions[0].empty());
    EXPECT_TRUE(regions[0] == regions[1]) << "the same blocks in the region files";
    for (const char* key : {"structural", "loose", "debris"}) {
        ASSERT_NE(member(runs[0].report, key), nullptr) << key;
        ASSERT_NE(member(runs[1].report, key), nullptr) << key;
    }
    // The searches' sizes follow the ticks the script's edits reach the server at (see
    // region_blocks), not what the collapse did: how many ticks they were sampled in, and how many
    // nodes the largest took (22 against 26 seen on a loaded machine). They are left out.
    const auto comparable = [](base::json::Value v) {
        if (v.find("nodes")) v.set("nodes", nullptr);
        return v;
    };
    for (const char* key : {"structural", "loose"}) {
        const base::json::Value first = comparable(*member(runs[0].report, key));
        const base::json::Value second = comparable(*member(runs[1].report, key));
        EXPECT_EQ(first, second) << key << ": " << base::json::to_json_text(first) << " against "
                                 << base::json::to_json_text(second);
    }
    // The debris outcomes agree; its ages and peaks follow when the client's edit arrived on the
    // wall clock, which a loaded machine moves.
    const base::json::Value& debris0 = *member(runs[0].report, "debris");
    const base::json::Value& debris1 = *member(runs[1].report, "debris");
    for (const char* key : {"spawned", "voxels_detached", "rubble", "lost", "quarantined", "live_end", "voxel_balance"}) {
        ASSERT_NE(debris0.find(key), nullptr) << key;
        ASSERT_NE(debris1.find(key), nullptr) << key;
        EXPECT_EQ(*debris0.find(key), *debris1.find(key))
            << "debris " << key << ": " << base::json::to_json_text(debris0) << " against " << base::json::to_json_text(debris1);
    }
    const base::json::Value* sections[2] = {member(runs[0].report, "breaks"), member(runs[1].report, "breaks")};
    ASSERT_NE(sections[0], nullptr);
    ASSERT_NE(sections[1], nullptr);
    EXPECT_EQ(*sections[0], *sections[1]);
}

}  // namespace

}  // namespace server_destruction_process_test
