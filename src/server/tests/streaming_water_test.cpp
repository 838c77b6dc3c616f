// Generated water beside chunk frames: sea, lake and river chunks carry their water table as the
// client decodes it, at the lake levels and piece states of the moment; chunks whose levels the
// fluid wire publishes, and dry chunks, carry none.
#include <gtest/gtest.h>

#include <map>

#include "engine/app.hpp"
#include "game/shared_plugin.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/shared.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/fluids_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/streaming/chunk_frame.hpp"
#include "server/streaming/object_records.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/tests/streaming_fixture.hpp"
#include "voxel_core/gen_water.hpp"

namespace server_streaming_water_test {

namespace {

using namespace streaming_fixture;
namespace wg = voxel_core::worldgen;

// On flat-river: the sea west of x 0, the lake round (128, 64) at 71, the river strip by z 0
// (one block deep at x 0, spilling into the layer above at x 384), and dry ground.
constexpr ChunkPos SEA{-1, 1, 0};
constexpr ChunkPos LAKE{4, 2, 2};
constexpr ChunkPos RIVER{0, 1, 0};
constexpr ChunkPos DEEP_RIVER{12, 1, 0};
constexpr ChunkPos DRY{2, 2, 5};

// The chunk generated with its water record, its pieces at the given states, payload encoded.
void generate(server::world::World& world, ChunkPos p, std::uint8_t piece_state = 0) {
    std::vector<server::world::ColumnRecord> records;
    world.column_data(p.x, p.z);
    const auto fluid = world.generator().water_cells(world.cached_water_table(p.x, p.z), *world.cached_heights(p.x, p.z), p.y);
    if (fluid) {
        for (const wg::ChunkPiece& piece : fluid->water.pieces) {
            records.push_back({{piece.id.ax, piece.id.az, static_cast<std::int16_t>(piece.id.piece)}, piece_state});
        }
    }
    world.ensure_column(p, std::make_shared<voxel_core::Chunk>(voxel_core::BlockId{1}), std::move(records));
    st::PayloadStats stats;
    ASSERT_TRUE(st::queue_chunk_send(world, stats, p));
}

bool same_plane(const voxel_core::SharedPlane& got, const std::optional<wg::ColumnBytes>& want) {
    return got ? want && *got == *want : !want;
}

// The client's decoded copy holds what the server's record holds.
void expect_same_record(const voxel_core::ChunkGenWater& got, const wg::GeneratedWater& want,
                        std::span<const server::world::ColumnRecord> states) {
    EXPECT_EQ(got.bottom, want.bottom);
    EXPECT_TRUE(same_plane(got.top, want.top));
    EXPECT_TRUE(same_plane(got.aux, want.current));
    EXPECT_TRUE(same_plane(got.lake, want.lake_slot));
    EXPECT_TRUE(same_plane(got.river, want.piece_slot));
    EXPECT_TRUE(same_plane(got.river_above, want.above));
    ASSERT_EQ(got.lakes.size(), want.lakes.size());
    for (std::size_t i = 0; i < want.lakes.size(); ++i) {
        EXPECT_EQ(got.lakes[i], (voxel_core::GenLake{want.lakes[i].id.first, want.lakes[i].id.second, want.lakes[i].level}));
    }
    ASSERT_EQ(got.rivers.size(), want.pieces.size());
    ASSERT_EQ(states.size(), want.pieces.size());
    for (std::size_t i = 0; i < want.pieces.size(); ++i) {
        const wg::ReachId& id = want.pieces[i].id;
        EXPECT_EQ(got.rivers[i], (voxel_core::GenRiver{id.ax, id.az, id.piece, static_cast<std::int8_t>(states[i].value)}));
    }
}

TEST(StreamWater, ChunkFramesCarryTheGeneratedWaterTheClientDecodes) {
    StreamWorld w;
    w.world.generator_kind = wg::WorldgenKind::FlatRiver;
    for (const ChunkPos p : {SEA, LAKE, DRY}) generate(w.world, p);
    generate(w.world, RIVER, 2);
    generate(w.world, DEEP_RIVER, 255);  // a surface one block above the generated one
    // The lake at the level the reservoirs gave it.
    w.world.chunks.at(LAKE).fluid->water.lakes.at(0).level = 70;

    struct Case {
        ChunkPos chunk;
        bool sea, lake, river, above;
    };
    const std::vector<Case> wet = {
        {SEA, true, false, false, false},
        {LAKE, false, true, false, false},
        {RIVER, false, false, true, false},
        {DEEP_RIVER, false, false, true, true},
    };
    std::vector<ChunkPos> wanted{DRY};
    for (const Case& c : wet) wanted.push_back(c.chunk);
    st::StreamSession s = w.client(wanted);
    std::vector<float> encode_ms;
    st::StreamTick tick = w.tick();
    tick.sea_encode_ms = &encode_ms;
    std::vector<wm::WorldMsg> out;
    st::stream_client(s, tick, out);

    const auto frames = of_kind<wm::Chunk>(out);
    ASSERT_EQ(frames.size(), wanted.size());
    EXPECT_FALSE(frames[0].water.has_value()) << "a dry chunk";
    for (std::size_t i = 0; i < wet.size(); ++i) {
        const Case& c = wet[i];
        const wm::Chunk& f = frames[i + 1];
        const server::world::WorldChunk& entry = w.world.chunks.at(c.chunk);
        ASSERT_EQ(f.pos, c.chunk);
        ASSERT_TRUE(f.water.has_value()) << i;
        const auto decoded = voxel_core::decode_chunk_payload(*f.water, c.chunk.y);
        ASSERT_TRUE(decoded.has_value()) << i;
        expect_same_record(*decoded, entry.fluid->water, entry.records);
        EXPECT_EQ(entry.fluid->all_sea, c.sea) << i;
        EXPECT_EQ(!decoded->lakes.empty(), c.lake) << i;
        EXPECT_EQ(!decoded->rivers.empty(), c.river) << i;
        EXPECT_EQ(decoded->river_above != nullptr, c.above) << i;
        // The window and the budgets count the water with the blocks.
        EXPECT_EQ(s.in_flight[i + 1], st::encoded_size(f.objects) + f.payload.size() + f.water->size()) << i;
    }
    // The surfaces the client draws: the lake at its present level, the river two blocks under
    // its generated top by its piece's state.
    const auto lake = voxel_core::decode_chunk_payload(*frames[2].water, LAKE.y);
    const auto river = voxel_core::decode_chunk_payload(*frames[3].water, RIVER.y);
    std::size_t lake_columns = 0, river_columns = 0;
    for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) {
        if (lake->lake && (*lake->lake)[col] != 0) {
            ++lake_columns;
            EXPECT_EQ(voxel_core::water_level_at(*lake, LAKE.y, col), 70 - 64);
        }
        if (river->river && (*river->river)[col] != 0) {
            ++river_columns;
            EXPECT_EQ(voxel_core::water_level_at(*river, RIVER.y, col), 62 - 32 - 2);
        }
    }
    EXPECT_GT(lake_columns, 0u);
    EXPECT_GT(river_columns, 0u);
    EXPECT_EQ(encode_ms.size(), wet.size());
}

TEST(StreamWater, ChunksWhoseLevelsTheWirePublishesGoWithoutWater) {
    StreamWorld w;
    w.world.generator_kind = wg::WorldgenKind::FlatRiver;
    generate(w.world, SEA);
    generate(w.world, LAKE);
    st::StreamSession s = w.client({SEA, LAKE});
    std::vector<float> encode_ms;
    st::StreamTick tick = w.tick();
    tick.levels_held = [](ChunkPos c) { return c == SEA; };
    tick.sea_encode_ms = &encode_ms;
    std::vector<wm::WorldMsg> out;
    st::stream_client(s, tick, out);
    const auto frames = of_kind<wm::Chunk>(out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].water.has_value());
    EXPECT_TRUE(frames[1].water.has_value());
    EXPECT_EQ(s.in_flight[0], st::encoded_size(frames[0].objects) + frames[0].payload.size());
    EXPECT_EQ(encode_ms.size(), 1u);
}

// Through the stream's tick: the fluids' hook decides, and every encoding is one sample of the
// `sea_encode_ms` series.
TEST(StreamWater, TheTickAsksTheFluidHookAndTimesEachEncoding) {
    engine::App app;
    app.add_plugin(game::replication::ReplicationPlugins{});
    app.add_plugin(game::protocol::SharedPlugin{});
    app.insert_resource(server::world::World{7, wg::WorldgenKind::FlatRiver, std::make_shared<server::world::WorldgenColumns>()});
    app.insert_resource(st::GlobalChunkBucket{});
    app.insert_resource(st::LakeBroadcast{});
    app.insert_resource(st::ReachBroadcast{});
    app.insert_resource(game::objects::WorldObjects{});
    app.insert_resource(server::persistence::ObjectState{});
    app.insert_resource(server::runtime::SimTimings{});
    app.add_systems(engine::Update, engine::system("streaming", st::StreamingSystem{}));
    auto& world = app.world();
    auto& chunks = world.resource_mut<server::world::World>();
    for (const ChunkPos p : {SEA, LAKE, RIVER}) generate(chunks, p);
    // The fluid wire publishes the lake chunk's levels; the hook the fluids install reads it.
    server::fluids::FluidSim fluid;
    fluid.wire.level_memory.emplace(LAKE, std::make_unique<server::fluids::LevelBytes>());
    app.insert_resource(std::move(fluid));
    app.insert_resource(st::LevelMemoryHook{server::fluids::wire_holds_levels});
    st::StreamSession stream;
    stream.connected_at = std::chrono::steady_clock::now();
    stream.settings_received = true;
    stream.wanted_chunks = {SEA, LAKE, RIVER};
    world.spawn(server::players::ClientSession{}, std::move(stream));

    app.update();
    std::map<ChunkPos, bool> with_water;
    engine::MessageCursor cursor = 0;
    for (const auto& m : world.resource<engine::Messages<game::replication::ToClients<wm::WorldMsg>>>().read(cursor)) {
        if (const auto* c = std::get_if<wm::Chunk>(&m.message.msg)) with_water[c->pos] = c->water.has_value();
    }
    EXPECT_EQ(with_water, (std::map<ChunkPos, bool>{{SEA, true}, {LAKE, false}, {RIVER, true}}));
    const auto& series = world.resource<server::runtime::SimTimings>()
                             .phase_ms[server::runtime::span_index(server::runtime::Span::SeaEncode)];
    EXPECT_EQ(series.size(), 2u);

    // The lake chunk's water reverts to generated: the fluids' other hook has its holder sent it
    // whole again, now with that water.
    app.insert_resource(st::ChunkResendHook{server::fluids::reverted_chunks});
    auto& sim = world.resource_mut<server::fluids::FluidSim>();
    sim.wire.level_memory.erase(LAKE);
    sim.bodies.resend_chunks.push_back(LAKE);
    app.update();
    with_water.clear();
    for (const auto& m : world.resource<engine::Messages<game::replication::ToClients<wm::WorldMsg>>>().read(cursor)) {
        if (const auto* c = std::get_if<wm::Chunk>(&m.message.msg)) with_water[c->pos] = c->water.has_value();
    }
    EXPECT_EQ(with_water, (std::map<ChunkPos, bool>{{LAKE, true}}));
}

}  // namespace

}  // namespace server_streaming_water_test
