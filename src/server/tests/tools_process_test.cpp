// TNT and fire in the real program on the flat world: a player lights TNT set into stone, which
// goes off half a second to a second and a half later, taking its six neighbours with it while
// both clients see the changes and the blast effect; a fire lit in a leaf thicket spreads with
// the fire rule on and never with it off.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/fx/fx.hpp"
#include "server/players/join.hpp"
#include "base/tests/waits.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"

namespace server_tools_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using server_test::EditClient;
using server_test::floor_of;
using server_test::ServerProcess;
using voxel_core::BlockPos;

// Prepares one world on disk, copies it twice and runs a real server process on each copy, first
// with fire spread on and then off. Ann sends the edits, while the block changes are read from
// Bea, so a passing wait shows that a change reached a client that did not ask for it. The cells
// come from Layout, which is derived from the spawn floor, so the code that builds the world and
// the code that checks it agree on positions. The preparing harness is shut down before the folder
// is copied, and no edit is sent until both clients hold the chunks it concerns.
struct Layout {
    BlockPos s;
    BlockPos tnt() const { return {s.x + 3, s.y - 2, s.z}; }
    // The six cells that share a face with the TNT. They are set to stone beforehand, so a later
    // change to AIR there can only mean that the stone was removed. With s = (8, 4, 8) the TNT is
    // at (11, 2, 8) and its sides are x 12 and 10, y 3 and 1, z 9 and 7.
    std::vector<BlockPos> tnt_sides() const {
        const BlockPos t = tnt();
        return {{t.x + 1, t.y, t.z}, {t.x - 1, t.y, t.z}, {t.x, t.y + 1, t.z},
                {t.x, t.y - 1, t.z}, {t.x, t.y, t.z + 1}, {t.x, t.y, t.z - 1}};
    }
    // The centre of the thicket, which spans x -5 to -1, y 0 to 2 and z -2 to 2 from s, so a fire
    // lit here has leaves on all six sides.
    BlockPos hollow() const { return {s.x - 3, s.y + 1, s.z}; }
};

Layout prepare_world(const std::filesystem::path& folder) {
    saving_test::ServerHarness h = saving_test::start_on(folder, false);
    const Layout l{floor_of(h.resource<server::players::SpawnPoint>().pos)};
    for (const BlockPos& p : l.tnt_sides()) saving_test::edit_block(h, p, blocks::STONE);
    saving_test::edit_block(h, l.tnt(), blocks::TNT);
    // A thicket of leaves west of the player with one hollow cell in it.
    for (std::int32_t x = -5; x <= -1; ++x)
        for (std::int32_t y = 0; y <= 2; ++y)
            for (std::int32_t z = -2; z <= 2; ++z) {
                const BlockPos p{l.s.x + x, l.s.y + y, l.s.z + z};
                // Of the 5 * 3 * 5 = 75 cells, 74 become leaves and the hollow is cleared, to
                // leave room for the fire lit there later.
                saving_test::edit_block(h, p, p == l.hollow() ? blocks::AIR : blocks::LEAVES);
            }
    EXPECT_FALSE(saving_test::shut_down(h).is_error());
    return l;
}

// The server is optional because its arguments are known only in start(), which must fill it
// before until() dereferences it. As members are destroyed in reverse order, the clients go before
// the server.
struct Session {
    std::optional<ServerProcess> server;
    EditClient a{"Ann"};
    EditClient b{"Bea"};
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return server_test::run_clients(*server, {&a, &b}, done, limit);
    }
};

bool start(Session& s, const std::filesystem::path& folder, const char* fire_spread, const Layout& l) {
    // Port 0 lets the system pick a free port, so the real address has to be read back from the
    // running process before the clients can connect.
    s.server.emplace(std::vector<std::string>{"--world", folder.string(), "--bind", "127.0.0.1:0", "--status", "off",
                                              "--stop-on-eof", "--fire-spread", fire_spread});
    const auto addr = server_test::listen_address(*s.server);
    if (!addr) return false;
    if (!s.a.connect(*addr, 1) || !s.b.connect(*addr, 2)) return false;
    const auto ready = [&](const EditClient& c) {
        return server_test::holds_spawn_area(c) && c.holds(voxel_core::chunk_pos_of(l.tnt())) &&
               c.holds(voxel_core::chunk_pos_of(l.hollow()));
    };
    return s.until([&] { return ready(s.a) && ready(s.b); }, test_waits::LIMIT);
}

// Searches the whole list and not just its last entry, so a short-lived state such as TNT_LIT is
// still found after the cell has moved on to AIR.
bool holds(const std::vector<std::uint16_t>& changes, std::uint16_t block) {
    return std::find(changes.begin(), changes.end(), block) != changes.end();
}

TEST(ToolsProcess, LitTntGoesOffAfterItsFuseAndFireSpreadsOnlyUnderTheRule) {
    const auto base = server_test::fresh_dir("tools-" + std::to_string(::getpid()));
    const Layout l = prepare_world(base / "prepared");
    // Each server gets its own copy, so the blast and the fire of the first run leave no trace in
    // the second.
    std::filesystem::copy(base / "prepared", base / "on", std::filesystem::copy_options::recursive);
    std::filesystem::copy(base / "prepared", base / "off", std::filesystem::copy_options::recursive);

    {
        Session s;
        ASSERT_TRUE(start(s, base / "on", "on", l)) << s.server->err();
        s.a.edit(1, l.tnt(), edit::Ignite{});
        ASSERT_TRUE(s.until([&] { return holds(s.b.changes_of(l.tnt()), blocks::TNT_LIT); }, test_waits::LIMIT))
            << "the lit TNT\n" << s.server->err();
        // Both ends of the measurement are moments when Bea has seen a change, so it includes
        // differences in delivery time. The nominal fuse is 32 / 64 = 0.5 s to 96 / 64 = 1.5 s,
        // and the bounds leave 0.1 s below and 2.5 s above it.
        const auto lit = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.until([&] { return holds(s.b.changes_of(l.tnt()), blocks::AIR); }, test_waits::LIMIT))
            << "the blast\n" << s.server->err();
        const auto fuse = std::chrono::steady_clock::now() - lit;
        // 32 to 96 ticks at 64 a second, with room for a loaded machine.
        EXPECT_GE(fuse, 400ms);
        EXPECT_LE(fuse, 4s);
        EXPECT_TRUE(s.until(
            [&] {
                for (const BlockPos& p : l.tnt_sides())
                    if (!holds(s.b.changes_of(p), blocks::AIR)) return false;
                return true;
            },
            test_waits::LIMIT)) << "the blocks beside the TNT blown away";
        EXPECT_TRUE(s.until([&] { return s.a.got_effect(server::fx::FX_BLAST) && s.b.got_effect(server::fx::FX_BLAST); },
                            test_waits::LIMIT))
            << "the blast effect at both clients";

        s.a.edit(2, l.hollow(), edit::Ignite{});
        ASSERT_TRUE(s.until([&] { return holds(s.b.changes_of(l.hollow()), blocks::FIRE); }, test_waits::LIMIT))
            << "the lit fire\n" << s.server->err();
        // Searches one cell beyond the thicket on every side. The hollow is left out because the
        // fire lit by the edit itself is recorded there.
        const auto spread = [&] {
            for (std::int32_t x = -6; x <= 0; ++x)
                for (std::int32_t y = -1; y <= 3; ++y)
                    for (std::int32_t z = -3; z <= 3; ++z) {
                        const BlockPos p{l.s.x + x, l.s.y + y, l.s.z + z};
                        if (p != l.hollow() && holds(s.b.changes_of(p), blocks::FIRE)) return true;
                    }
            return false;
        };
        EXPECT_TRUE(s.until(spread, test_waits::LIMIT)) << "the fire spreads";
        (void)server_test::stop_cleanly(s.server);
    }
    {
        // New clients start with no recorded changes, so fire seen in the first session cannot
        // count in this one.
        Session s;
        ASSERT_TRUE(start(s, base / "off", "off", l)) << s.server->err();
        s.a.edit(1, l.hollow(), edit::Ignite{});
        ASSERT_TRUE(s.until([&] { return holds(s.b.changes_of(l.hollow()), blocks::FIRE); }, test_waits::LIMIT))
            << "the lit fire\n" << s.server->err();
        const auto burnt = [&] {
            for (std::int32_t x = -5; x <= -1; ++x)
                for (std::int32_t y = 0; y <= 2; ++y)
                    for (std::int32_t z = -2; z <= 2; ++z) {
                        const BlockPos p{l.s.x + x, l.s.y + y, l.s.z + z};
                        if (p != l.hollow() && holds(s.b.changes_of(p), blocks::FIRE)) return true;
                    }
            return false;
        };
        // Several visits of the fire: its neighbours may burn away, but no fire is made. The window
        // is counted in server ticks (at least 960, four clock broadcasts), whatever the machine's pace.
        const std::size_t clocks = s.b.clock_count();
        // Stops early if fire appears, which the check below then reports. Otherwise the wait ends
        // on the fourth new broadcast, for example at count 11 when it began at 7. The time limit
        // only bounds the wait: reaching it fails the test instead of passing for a quiet window.
        EXPECT_TRUE(s.until([&] { return burnt() || s.b.clock_count() >= clocks + 4; }, 2 * test_waits::LIMIT))
            << "four clock broadcasts after the fire was lit\n" << s.server->err();
        EXPECT_FALSE(burnt()) << "no fire spreads with the rule off";
        (void)server_test::stop_cleanly(s.server);
    }
}

}  // namespace

}  // namespace server_tools_process_test
