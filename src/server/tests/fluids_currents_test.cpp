// The published currents: the hold rules that keep a current byte from flickering, and the build
// passes over the surface tiles: a new record's frame, silence while nothing changes, a dried
// column zeroed once and its record then dropped, and the bounded walk resuming where it stopped.
#include <gtest/gtest.h>

#include "server/fluids/state/currents.hpp"
#include "server/fluids/wire/send.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"

namespace server_fluids_currents_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;

std::uint8_t held(std::uint8_t prev, std::int32_t vx, std::int32_t vz, std::uint8_t waiting = 0) {
    std::uint8_t hold = 0;
    return sf::current_hysteresis(prev, vf::current_quantise(vx, vz), vx, vz, waiting, hold);
}

TEST(FluidsCurrents, HoldRulesForStartStrengthAndTurns) {
    struct Case {
        std::uint8_t prev;
        std::int32_t vx, vz;
        std::uint8_t want;
        const char* why;
    };
    const Case cases[] = {
        {0x00, 40, 0, 0x00, "40 does not start a current"},
        {0x00, 48, 0, 0x01, "48 starts one of strength 1"},
        {0x03, 145, 0, 0x03, "strength 3 holds above 144"},
        {0x03, 239, 0, 0x03, "and below 240"},
        {0x03, 144, 0, 0x02, "144 drops it"},
        {0x03, 240, 0, 0x04, "240 raises it"},
        {0x38, 20, 0, 0x00, "a flow below 32 is no current at once"},
        {0x08, 0, 500, 0x48, "a turn of four steps shows at once"},
        {0x08, -500, 0, 0x88, "and so does one of eight"},
    };
    for (const Case& c : cases) EXPECT_EQ(held(c.prev, c.vx, c.vz), c.want) << c.why;

    // A one-step turn (direction 4 to 5, and 15 to 0) waits to be seen in a second pass.
    const std::int32_t vx = 306;  // 22.5 degrees further on from +z at about strength 8
    const std::int32_t vz = 740;
    const std::uint8_t next = vf::current_quantise(-vx, vz);
    ASSERT_EQ(next >> 4, 5);
    std::uint8_t hold = 0;
    EXPECT_EQ(sf::current_hysteresis(0x48, next, -vx, vz, 0, hold) >> 4, 4);
    EXPECT_EQ(hold, 6);
    std::uint8_t again = 0;
    EXPECT_EQ(sf::current_hysteresis(0x48, next, -vx, vz, hold, again) >> 4, 5);
    const std::uint8_t zero = vf::current_quantise(800, 0);
    ASSERT_EQ(zero >> 4, 0);
    hold = 0;
    EXPECT_EQ(sf::current_hysteresis(0xF8, zero, 800, 0, 0, hold) >> 4, 15);
    EXPECT_EQ(hold, 1);
}

// Tile (0, 0) with two live columns of one full cell each at layer 0, the first flowing +x.
struct Currents {
    vs::SurfaceTiles tiles;
    sf::CurrentWire wire;
    std::uint32_t slot = 0;
    Currents() {
        slot = tiles.tile_or_insert(0, 0);
        tiles.set_live(slot, 5, 3, 20, 4096);
        tiles.set_live(slot, 6, 3, 20, 4096);
        (*tiles.tiles[slot].flow_x)[5] = 1200;
    }
};

TEST(FluidsCurrents, ARecordIsPublishedKeptQuietZeroedWhenDryAndThenDropped) {
    Currents c;
    sf::build_current_frames(c.wire, c.tiles);
    const voxel_core::ChunkPos key{0, 0, 0};
    ASSERT_TRUE(c.wire.records.contains(key));
    ASSERT_TRUE(c.wire.frames.contains(key));
    const std::uint8_t b = c.wire.records.at(key).sent[5];
    EXPECT_NE(b, 0);
    EXPECT_EQ(b >> 4, 0);  // along +x
    vf::CurrentGrid grid{};
    ASSERT_TRUE(vf::fluid_current_receive(c.wire.frames.at(key), false, grid).has_value());
    EXPECT_EQ(grid, c.wire.records.at(key).sent);
    ASSERT_TRUE(vf::fluid_current_receive(c.wire.records.at(key).payload, true, grid).has_value());
    EXPECT_EQ(grid, c.wire.records.at(key).sent);

    sf::build_current_frames(c.wire, c.tiles);
    EXPECT_TRUE(c.wire.frames.empty()) << "nothing changed";
    sf::clear_current_frames(c.wire);

    // The columns dry up: their record is zeroed once, then dropped and its chunk listed.
    c.tiles.tiles[c.slot].live = {};
    sf::build_current_frames(c.wire, c.tiles);
    ASSERT_TRUE(c.wire.frames.contains(key));
    EXPECT_EQ(c.wire.records.at(key).sent[5], 0);
    EXPECT_TRUE(c.wire.reset_chunks.empty());
    sf::build_current_frames(c.wire, c.tiles);
    EXPECT_FALSE(c.wire.records.contains(key));
    EXPECT_EQ(c.wire.reset_chunks, std::vector<voxel_core::ChunkPos>{key});
}

TEST(FluidsCurrents, APassStopsPastItsColumnBudgetAndTheNextStartsThere) {
    vs::SurfaceTiles tiles;
    for (std::int32_t x = 0; x < 11; ++x) {
        const std::uint32_t slot = tiles.tile_or_insert(x * 4, 0);
        for (std::uint32_t col = 0; col < vs::TILE_COLUMNS; ++col) tiles.set_live(slot, col, 3, 20, 4096);
    }
    sf::CurrentWire wire;
    sf::build_current_frames(wire, tiles);
    EXPECT_EQ(wire.records.size(), 9u);  // 9 x 1024 columns; a tenth tile would pass 9499
    EXPECT_EQ(wire.next_tile, 9u);
    sf::build_current_frames(wire, tiles);
    EXPECT_EQ(wire.records.size(), 11u);  // tiles 9, 10, then 0 .. 6 again
    EXPECT_EQ(wire.next_tile, 7u);
    EXPECT_TRUE(wire.reset_chunks.empty()) << "a tile the walk did not reach keeps its record";
}

TEST(FluidsCurrents, AClientGetsTheWholeCurrentsAfterTheChunkThenTheirDeltas) {
    Currents c;
    sf::FluidWire wire;
    const voxel_core::ChunkPos key{0, 0, 0};
    voxel_core::ChunkPosSet known;
    known.insert(key);
    sf::FluidSession s;
    std::vector<game::protocol::world_msg::FluidFrame> out;
    vf::CurrentGrid grid{};
    vf::LevelGrid levels{};
    const auto receive = [&] {
        for (const auto& f : out) {
            ASSERT_TRUE(f.currents.has_value());
            ASSERT_TRUE(vf::fluid_current_receive(*f.currents, f.full, grid).has_value());
            // A frame of currents alone still carries levels a client can read.
            ASSERT_TRUE(vf::fluid_levels_receive(f.levels, f.full, levels).has_value());
        }
    };
    sf::build_current_frames(wire.currents, c.tiles);
    wire.frames_ready = true;
    sf::fluid_frames_for_client(s, known, 1, {}, wire, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].full);
    receive();
    EXPECT_EQ(grid, wire.currents.records.at(key).sent);
    EXPECT_EQ(s.current_bytes_sent, wire.currents.current_bytes);

    // The flow turns round: the next window carries a delta only.
    (*c.tiles.tiles[c.slot].flow_x)[5] = -1200;
    (*c.tiles.tiles[c.slot].flow_x)[4] = -1200;
    sf::build_current_frames(wire.currents, c.tiles);
    ASSERT_TRUE(wire.currents.frames.contains(key));
    out.clear();
    sf::fluid_frames_for_client(s, known, 1, {}, wire, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].full);
    receive();
    EXPECT_EQ(grid, wire.currents.records.at(key).sent);
    EXPECT_EQ(grid[5] >> 4, 8);  // along -x
}

}  // namespace

}  // namespace server_fluids_currents_test
