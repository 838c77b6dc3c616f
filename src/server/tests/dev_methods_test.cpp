// The server's developer methods inside a whole app: their parameter checks, the edits and
// pins they make, and what the queries read back.
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/fluids/state/fluid_sim.hpp"

#include "base/bytes.hpp"
#include "base/hash.hpp"

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "server/dev/edit_results.hpp"
#include "server/dev/params.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/fire/fire.hpp"
#include "server/metrics/backlog/backlog.hpp"
#include "server/runtime/runner.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tnt/tnt.hpp"
#include "server/weather/dev_methods.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/world_rules.hpp"
#include "sim/chunk_colliders.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mode2.hpp"

namespace server_dev_methods_test {

namespace {

namespace db = game::devbridge;
using base::json::Value;

// Calls the developer methods the way a tool does, with JSON text in and text out, against a
// server harness that each fixture test starts anew. Queued edits and breaks take effect when the
// harness steps, so the tests call, step, and then read back through other methods or straight
// from the world's resources. Some tests also place water, schedule items or colliders in those
// resources by hand to reach states that the methods do not set up. Ticks, body ids and pins carry
// over within a test, so the order of its calls matters. The edit history test at the end needs no
// server and fills its session itself.
class DevMethods : public ::testing::Test {
protected:
    // A failed start is fatal here, and GoogleTest then skips the test body, so no test goes on to
    // use an empty harness.
    void SetUp() override {
        auto h = server::testing::ServerHarness::start();
        ASSERT_TRUE(h.has_value()) << h.error().message;
        harness.emplace(std::move(*h));
    }
    // Dereferences the harness, so it is valid once SetUp has succeeded.
    engine::World& world() { return harness->world(); }
    // Runs one method and folds both outcomes into one string: compact JSON on success, or the
    // error code, a space and the message, as in "-32602 `ascii` must be true or false". Left out,
    // the parameters are JSON null. Text that does not parse fails the test at once, and the
    // method is then called with a default Value.
    std::string call(std::string_view method, std::string_view params = "null") {
        auto p = base::json::parse(params);
        EXPECT_TRUE(p.has_value()) << params;
        auto r = db::dispatch_bridge_method(world(), method, p ? *p : Value());
        return r ? db::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    }
    // Optional because the harness comes from a factory that can fail, while GoogleTest builds the
    // fixture without arguments before SetUp runs.
    std::optional<server::testing::ServerHarness> harness;
};

// Each call here must be refused, and the last two checks make sure that none of them left an edit
// queued or a chunk pinned.
TEST_F(DevMethods, CellBlockAndBoxParameters) {
    // The error texts quote this list in full, so it is taken from the server; its two ends are
    // checked because the cases below rely on 47 being the last id, which makes 48 the first
    // unknown one.
    const std::string choices = server::dev::block_choices_text();
    EXPECT_TRUE(choices.starts_with("0 air, 1 stone, 2 dirt, 3 grass, "));
    EXPECT_TRUE(choices.ends_with(", 46 pale_dirt, 47 birch_log"));
    // The reply is an owning string because many of them are put together from the shared tails
    // below.
    struct Case {
        const char* params;
        std::string reply;
    };
    // The cases go one step past these bounds: y 192 and -65, and x 15001.
    const std::string outside = " is outside the world: y must be in -64..=191 and |x|, |z| <= 15000";
    // The first eight cases give no block and are still refused for `pos`, so the position is
    // checked first. A whole number written 1.0 is no integer, and neither is 4294967296, which is
    // 2^32. Ids 32768 to 65535 have bit 15 set and get their own message; 65536 no longer fits 16
    // bits and is simply unknown, like -1.
    const Case cases[] = {
        {"{}", "-32602 `pos` must be [x, y, z] integers"},
        {R"({"pos":[1,2]})", "-32602 `pos` must be [x, y, z] integers, got [1,2]"},
        {R"({"pos":[1.0,2,3]})", "-32602 `pos` must be [x, y, z] integers, got [1.0,2,3]"},
        {R"({"pos":"1,2,3"})", "-32602 `pos` must be [x, y, z] integers, got \"1,2,3\""},
        {R"({"pos":[0,0,4294967296]})", "-32602 `pos` must be [x, y, z] integers, got [0,0,4294967296]"},
        {R"({"pos":[0,192,0]})", "-32602 `pos` [0, 192, 0]" + outside},
        {R"({"pos":[0,-65,0]})", "-32602 `pos` [0, -65, 0]" + outside},
        {R"({"pos":[15001,0,0]})", "-32602 `pos` [15001, 0, 0]" + outside},
        {R"({"pos":[0,0,0],"block":48})", "-32602 unknown block 48; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":32768})", "-32602 block id 32768 sets reserved bit 15; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":65535})", "-32602 block id 65535 sets reserved bit 15; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":65536})", "-32602 unknown block 65536; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":-1})", "-32602 unknown block -1; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":"Stone"})", "-32602 unknown block \"Stone\"; use one of: " + choices},
        {R"({"pos":[0,0,0],"block":null})", "-32602 `block` must be a block name or id: " + choices},
        {R"({"pos":[0,0,0]})", "-32602 `block` must be a block name or id: " + choices},
        {R"({"pos":[0,0,0],"block":1,"x":1})", "-32602 unknown param `x`; this method takes pos, block"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("game.set_block", c.params), c.reply) << c.params;
    // 32 * 32 * 33 = 33792 cells, one layer of 1024 more than the limit of 32768.
    EXPECT_EQ(call("game.fill", R"({"min":[0,0,0],"max":[31,31,32],"block":1})"),
              "-32602 fill 32x32x33 = 33792 cells exceeds 32768; narrow min/max or split it");
    // Few cells but many chunks: 2 * 2 * 482 is 1928 cells, yet x and y each straddle a border at
    // 32 and z 0-based chunks 0 to 16 are touched, so 2 * 2 * 17 = 68 chunks.
    EXPECT_EQ(call("game.fill", R"({"min":[31,31,31],"max":[32,32,512],"block":1})"),
              "-32602 fill 2x2x482 touches 68 chunks, over 64; narrow min/max or split it");
    // Both the box and the block name are bad, and the reply is about the box, so the size is
    // checked before the block.
    EXPECT_EQ(call("game.fill", R"({"min":[0,0,0],"max":[31,31,32],"block":"nope"})"),
              "-32602 fill 32x32x33 = 33792 cells exceeds 32768; narrow min/max or split it");
    // The limit is 64 * 64 * 64 = 262144 cells, and one more slice of 4096 in x gives 266240.
    EXPECT_EQ(call("game.describe_region", R"({"min":[0,0,0],"max":[64,63,63]})"),
              "-32602 region 65x64x64 = 266240 cells exceeds 262144; narrow min/max or split it");
    EXPECT_EQ(call("game.describe_region", R"({"min":[0,0,0],"max":[0,0,0],"ascii":1})"),
              "-32602 `ascii` must be true or false");
    // A `max` that is present but null counts as given, so the call is refused for the missing
    // `min` and does not fall back to hashing the whole world.
    EXPECT_EQ(call("game.hash", R"({"max":null})"), "-32602 give both `min` and `max`, or neither for the whole world");
    EXPECT_TRUE(world().resource<server::edits::DevEdits>().dev_queue.empty());
    EXPECT_TRUE(world().resource<server::world::World>().pinned_chunks.empty());
}

TEST_F(DevMethods, StepAndClockControls) {
    // The bounds are tried one step outside, at 0 and 38401; a float with a whole value, a string
    // and a missing key get the same reply.
    for (const char* bad : {R"({"ticks":0})", R"({"ticks":38401})", R"({"ticks":-1})", R"({"ticks":64.0})",
                            R"({"ticks":"64"})", "{}"}) {
        EXPECT_EQ(call("sim.step", bad), "-32602 `ticks` must be an integer in 1..=38400; step longer runs in several calls");
    }
    // The call pauses the simulation and queues the ticks without running them, so sim_tick stays
    // 0 and the target is 0 + 64.
    EXPECT_EQ(call("sim.step", R"({"ticks":64})"),
              R"({"paused":true,"pending_steps":64,"server_tick":0,"sim_tick":0,"target_tick":64})");
    // Queued steps add up: 64 + 64 = 128 pending, and the target moves with them.
    EXPECT_EQ(call("sim.step", R"({"ticks":64})"),
              R"({"paused":true,"pending_steps":128,"server_tick":0,"sim_tick":0,"target_tick":128})");
    EXPECT_EQ(call("sim.status", R"({"x":1})"), "-32602 unknown param `x`; this method takes no params");
    // While paused, a server step still runs one queued tick, so three steps bring the simulation
    // to tick 3 with most of the 128 still waiting.
    harness->step(3);
    EXPECT_EQ(world().resource<server::runtime::SimTick>().value, 3u);
    // Resuming drops the steps that were left. The 33 characters end right after the pending
    // count, which keeps the tick numbers behind it out of the comparison.
    EXPECT_EQ(call("sim.resume").substr(0, 33), R"({"paused":false,"pending_steps":0)");

    // The fraction's range is half open: 1.0 is refused.
    EXPECT_EQ(call("world.time", R"({"day_fraction":1.0})"), "-32602 day_fraction not in 0..1");
    EXPECT_EQ(call("world.time", R"({"day_len_s":59})"), "-32602 day_len_s not in 60..=86400");
    EXPECT_EQ(call("world.time", R"({"paused":1})"), "-32602 `paused` must be a bool");
    // One good and one bad value in the same call: the whole call is refused.
    EXPECT_EQ(call("world.time", R"({"day_fraction":0.5,"day_len_s":"x"})"),
              "-32602 `day_len_s` must be a finite number (s), got \"x\"");
    // The length is given as the integer 600 and comes back as 600.0, since it is held as a
    // floating-point number.
    EXPECT_EQ(call("world.time", R"({"day_fraction":0.5,"day_len_s":600,"paused":true})"),
              R"({"day_fraction":0.5,"day_len_s":600.0,"paused":true})");
}

// The test builds up one scene step by step: planks, then hand-placed water above them, then a
// debris body. The later replies depend on what the earlier calls left behind.
TEST_F(DevMethods, EditsPinsAndReads) {
    // No step has run, so this chunk is not loaded; the query answers all the same and says so in
    // `loaded`.
    EXPECT_EQ(call("game.get_block", R"({"pos":[100,70,100]})"),
              R"({"fluid_level":0,"fluid_mass":0,"id":0,"loaded":false,"name":"air","solid":false})");
    // The corners are given the wrong way round and are put in order per axis, giving 3 * 3 * 3 =
    // 27 cells.
    EXPECT_EQ(call("game.fill", R"({"min":[2,152,2],"max":[0,150,0],"block":"planks"})"),
              R"({"apply_tick":1,"queued":27})");
    EXPECT_EQ(world().resource<server::edits::DevEdits>().dev_queue.size(), 27u);
    // The pin is recorded at once, but loading needs a step, hence one pinned and none loaded.
    EXPECT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[0,150,0]})"), R"({"loaded":0,"pinned":1})");
    // Taken while the 27 edits are still queued, so it must differ from the hash taken after the
    // steps.
    const std::string before = call("game.hash");
    harness->step(2);
    EXPECT_EQ(call("game.get_block", R"({"pos":[1,151,1]})"),
              R"({"fluid_level":0,"fluid_mass":0,"id":6,"loaded":true,"name":"planks","solid":true})");
    const std::string after = call("game.hash");
    EXPECT_NE(before, after);
    // The box only picks chunks: a box touching the edited chunk anywhere hashes it.
    EXPECT_EQ(call("game.hash", R"({"min":[31,159,31],"max":[20,130,20]})"), after);
    // Nothing in range: the empty digests, and the combined one of the four in their order, then
    // the weather's, which the box does not narrow.
    const std::uint64_t weather = server::world_weather::hash_weather_state(world()).value();
    // The combined digest hashes the five values in the order blocks, fluid, debris, schedule,
    // weather. The reply lists its keys alphabetically, so that order cannot be read off the JSON.
    // Empty blocks and schedule give the FNV offset, while empty fluid and debris give 0.
    base::ByteWriter five;
    for (std::uint64_t v : {base::FNV1A64_OFFSET, std::uint64_t{0}, std::uint64_t{0}, base::FNV1A64_OFFSET, weather})
        five.u64(v);
    EXPECT_EQ(call("game.hash", R"({"min":[500,0,500],"max":[501,1,501]})"),
              fmt::format(R"({{"blocks":"cbf29ce484222325","combined":"{:016x}","debris":"0000000000000000",)"
                          R"("fluid":"0000000000000000","schedule":"cbf29ce484222325","weather":"{:016x}"}})",
                          base::fnv1a64(five.data()), weather));
    // A box of 2 * 2 * 1 cells: a row string per z and a glyph per x, so y 152 reads "66" for two
    // planks and y 153 reads ".." for air.
    EXPECT_EQ(call("game.describe_region", R"({"min":[0,152,0],"max":[1,153,0],"ascii":true})"),
              R"({"counts":{"air":2,"planks":2},"debris":0,"layers":[{"rows":["66"],"y":152},{"rows":[".."],"y":153}],)"
              R"("legend":{".":"air","6":"planks"},"surface":{"max_y":152,"min_y":152},"water_cells":0})");
    // Water counts where the fluid world holds it.
    auto& fluid = world().resource_mut<server::fluids::FluidSim>();
    // With an edge of 32 cells, chunk y 4 covers y 128 to 159 and so holds the cell at y 153. The
    // fluid chunk has to exist before a mass is set in it, and no step follows, so the water stays
    // where it is put.
    fluid.cells.insert_chunk({0, 4, 0}, voxel_core::fluid::SolidMask::empty());
    fluid.cells.set_mass_at({1, 153, 0}, voxel_core::fluid::UNIT);
    // The water cell still counts as air among the blocks and leaves the surface at 152; it shows
    // up in water_cells alone.
    EXPECT_EQ(call("game.describe_region", R"({"min":[0,152,0],"max":[1,153,0]})"),
              R"({"counts":{"air":2,"planks":2},"debris":0,"legend":{".":"air","6":"planks"},)"
              R"("surface":{"max_y":152,"min_y":152},"water_cells":1})");
    // A full cell holds 4096 units and reads as level 15, while its block stays air: water is kept
    // apart from the blocks.
    EXPECT_EQ(call("game.get_block", R"({"pos":[1,153,0]})"),
              R"({"fluid_level":15,"fluid_mass":4096,"id":0,"loaded":true,"name":"air","solid":false})");
    // The box measures that water: one full cell, its column's surface a whole cell above y 153.
    const std::string levels = call("game.fluid_levels", R"({"min":[1,152,0],"max":[0,153,0]})");
    // The column at x 0 has no water and reads null; the one at x 1 has its surface at 153 + 4096
    // / 4096 = 154. Parts of the reply are searched for because its other fields are not under
    // test.
    for (const char* part : {R"("columns":[[null,154.0]])", R"("mean_surface":154.0)", R"("total_mass":4096)",
                             R"("wet_cells":1)"}) {
        EXPECT_NE(levels.find(part), std::string::npos) << part << " in " << levels;
    }
    // The box touches the chunk with the hand-placed water, so the fluid digest may no longer be
    // the zero that stands for no water.
    const std::string wet = call("game.hash", R"({"min":[0,150,0],"max":[1,153,0]})");
    EXPECT_EQ(wet.find(R"("fluid":"0000000000000000")"), std::string::npos) << wet;
    // Takes the hand-placed fluid chunk out again, so the debris checks below run without it.
    fluid.cells.chunks.erase({0, 4, 0});
    // 16 * 16 * 17 = 4352 cells, one layer of 256 over the limit of 4096.
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[0,150,0],"size":[16,16,17]})"),
              "-32602 `size` [16, 16, 17] exceeds 4096 cells; shrink it");
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[0,150,0],"size":[2,2,2],"vel":[100.5,0,0]})"),
              "-32602 `vel` must be [x, y, z] numbers in -100..=100 (m/s), got [100.5,0,0]");
    // Id 1 shows that the two refused spawns before it used up no id.
    EXPECT_EQ(call("game.spawn_test_body", R"({"pos":[0,150,0],"size":[2,2,2]})"), R"({"id":1})");
    // 1e39 is a valid double but too large for single precision, whose largest value is about
    // 3.4e38, so it is refused as no number.
    EXPECT_EQ(call("game.debris_near", R"({"pos":[0,150,1e39],"radius":1})"),
              "-32602 `pos` must be [x, y, z] numbers, got [0,150,1e+39]");
    EXPECT_EQ(call("game.debris_near", R"({"pos":[0,150,0],"radius":-1})"), "-32602 `radius` must be a number >= 0 (m)");
    // Read before any step, so the age is still 0 and the body is held; 2 * 2 * 2 cells give the 8
    // voxels.
    const std::string near = call("game.debris_near", R"({"pos":[0,150,0],"radius":16})");
    EXPECT_TRUE(near.starts_with(R"([{"age_ticks":0,"id":1,"min_cell_y":150,"pos":[0.0,150.0,0.0],)")) << near;
    EXPECT_NE(near.find(R"("state":"held")"), std::string::npos) << near;
    EXPECT_NE(near.find(R"("voxels":8)"), std::string::npos) << near;
    // The body is about 50 m above this point, well outside the radius of 16, and finding nothing
    // is an empty list, not an error.
    EXPECT_EQ(call("game.debris_near", R"({"pos":[0,100,0],"radius":16})"), "[]");
}

// The chunk colliders' entries, one without a collider among them, and the fluid chunks holding
// water, a compact one among them; a fluid chunk of dry cells is no wet chunk.
TEST_F(DevMethods, ChunkStatsCountTheChunkCollidersAndTheWetFluidChunks) {
    // Reads both counters from one reply; a value that is not an unsigned integer becomes 999,
    // which makes the comparison below fail instead of passing as a zero.
    const auto stats = [&] {
        const auto v = base::json::parse(call("game.chunk_stats"));
        EXPECT_TRUE(v.has_value());
        return std::pair{v->find("colliders")->as_u64().value_or(999), v->find("fluid_chunks")->as_u64().value_or(999)};
    };
    // The harness may have colliders and fluid chunks of its own, so the test compares against
    // these starting counts.
    const auto [colliders, fluid_chunks] = stats();
    auto& index = world().resource_mut<sim::Colliders>().collider_index;
    // Both entries hold no collider, and they still count as entries of the index.
    index[{40, 0, 40}] = std::nullopt;
    index[{41, 0, 40}] = std::nullopt;
    auto& cells = world().resource_mut<server::fluids::FluidSim>().cells;
    // Inserts chunks 40, 41 and 42. With 32 cells to a chunk, x 1280 lies in chunk 40 and x 1312
    // in chunk 41, so chunk 42 stays dry and must not be counted.
    for (std::int32_t x = 40; x < 43; ++x) cells.insert_chunk({x, 0, 40}, voxel_core::fluid::SolidMask::empty());
    cells.set_mass_at({1280, 3, 1280}, voxel_core::fluid::UNIT);
    // A mass of 7 out of 4096 is enough to make its chunk wet.
    cells.set_mass_at({1312, 3, 1280}, 7);
    // Turns chunk 41 into the compact form by hand. The payload is encoded from the dense cells,
    // so they may be cleared only afterwards; a count that looked at dense cells alone would then
    // miss this chunk.
    auto& compact = *cells.find_chunk({41, 0, 40});
    auto packed = voxel_core::mode2_encode(compact.store.dense);
    ASSERT_TRUE(packed.has_value());
    compact.store.compact = std::make_shared<const voxel_core::Mode2Payload>(std::move(*packed));
    compact.store.dense.clear();
    // Two more colliders, and two more wet chunks out of the three inserted.
    EXPECT_EQ(stats(), std::pair(colliders + 2, fluid_chunks + 2));
}

// Runs the refusals first, checks that they pinned nothing, and then breaks and lights cells for
// real.
TEST_F(DevMethods, BreaksLitTntFireAndRules) {
    // One message covers a missing cause, a number, a wrong capital and an unknown word, so names
    // are matched exactly.
    const std::string causes = "-32602 `cause` must be one of impact, blast, burn, fire, expire";
    struct Case {
        const char* params;
        std::string reply;
    };
    // The second box has just 2101 cells, but z 0 to 2100 touches chunks 0 to 65, which makes 66.
    const Case refusals[] = {
        {R"({"min":[0,0,0],"max":[39,39,39],"cause":"blast"})",
         "-32602 break 40x40x40 = 64000 cells exceeds 32768; narrow min/max or split it"},
        {R"({"min":[0,0,0],"max":[0,0,2100],"cause":"blast"})",
         "-32602 break 1x1x2101 touches 66 chunks, over 64; narrow min/max or split it"},
        {R"({"min":[0,0,0],"max":[1,1,1]})", causes},
        {R"({"min":[0,0,0],"max":[1,1,1],"cause":7})", causes},
        {R"({"min":[0,0,0],"max":[1,1,1],"cause":"Blast"})", causes},
        {R"({"min":[0,0,0],"max":[1,1,1],"cause":"cannon"})", causes},
        {R"({"min":[0,0,0],"max":[1,1,1],"cause":"blast","x":1})", "-32602 unknown param `x`; this method takes min, max, cause"},
        {R"({"max":[1,1,1],"cause":"blast"})", "-32602 `min` must be [x, y, z] integers"},
    };
    for (const auto& c : refusals) EXPECT_EQ(call("game.break", c.params), c.reply) << c.params;
    EXPECT_TRUE(world().resource<server::world::World>().pinned_chunks.empty()) << "nothing pinned on a refusal";

    ASSERT_EQ(call("game.fill", R"({"min":[0,150,0],"max":[2,152,2],"block":"planks"})"), R"({"apply_tick":1,"queued":27})");
    harness->step(2);
    // The corners are swapped here too, and all 27 cells are solid planks, so none is refused.
    EXPECT_EQ(call("game.break", R"({"min":[2,152,2],"max":[0,150,0],"cause":"blast"})"), R"({"queued":27,"refused":0})");
    // Fire goes into air cells, the reverse of the other causes: the box of 2 * 1 * 2 cells above
    // the planks is empty, so all 4 are queued.
    EXPECT_EQ(call("game.break", R"({"min":[0,160,0],"max":[1,160,1],"cause":"fire"})"), R"({"queued":4,"refused":0})");
    EXPECT_EQ(call("fire.ignite", R"({"pos":[5,150,5],"x":1})"), "-32602 unknown param `x`; this method takes pos");
    EXPECT_EQ(call("tnt.ignite", R"({"pos":[6,150,6]})"), R"({"queued":true})");
    harness->step(2);
    const auto& chunks = world().resource<server::world::World>();
    EXPECT_EQ(chunks.block_at({1, 151, 1}), voxel_core::blocks::AIR);
    EXPECT_EQ(chunks.block_at({1, 160, 1}), voxel_core::blocks::FIRE);
    // A dev edit lit the TNT though nothing stood there; its fuse is the long one.
    EXPECT_EQ(chunks.block_at({6, 150, 6}), voxel_core::blocks::TNT_LIT);
    // The fire set by the break above is still there, and the refusal quotes its block id, 26.
    EXPECT_EQ(call("fire.ignite", R"({"pos":[1,160,1]})"), "-32602 [1, 160, 1] holds Some(26), not air");
    // The reply confirms the queueing; no step follows, so the fire itself is not looked at.
    EXPECT_EQ(call("fire.ignite", R"({"pos":[3,150,3]})"), R"({"queued":true})");

    EXPECT_EQ(call("world.rules", R"({"fire_spread":1})"), "-32602 `fire_spread` must be a bool");
    // Without parameters the call just reads. The creatures rule is missing from this reply and
    // appears in the next one, which turns it on.
    EXPECT_EQ(call("world.rules", "{}"), R"({"fire_spread":true})");
    EXPECT_EQ(call("world.rules", R"({"fire_spread":false,"creatures":true})"), R"({"creatures":true,"fire_spread":false})");
    // Reads the resource itself, so a reply that merely echoed the parameters would not pass.
    EXPECT_FALSE(world().resource<server::Rules>().fire_spread);
}

// Work that its owner's budget holds back waits and has not run: fire items put back over the
// visits of a tick, and lit TNT whose fuses are held for the blast budget, one blast a tick. The
// schedule's figures, the backlog's and the live activity count each item once, where it is.
TEST_F(DevMethods, WorkTheBudgetsHoldBackWaitsAndIsNotCountedAsRun) {
    using voxel_core::schedule::DueItemKind;
    // Error replies here begin with a code such as -32602, so a reply without "-32" means the pin
    // was accepted. The box covers three chunks along x, enough for the fires and for the TNT out
    // to x 88.
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[95,152,31]})").find("-32"), std::string::npos);
    harness->step(2);
    // Looks a counter up by its JSON pointer. A missing or unsuitable value gives the largest
    // 64-bit number, so it cannot pass for a count of zero.
    const auto figure = [](const Value& v, const std::string& pointer) {
        const Value* at = v.at_pointer(pointer);
        return at != nullptr && at->as_u64() ? *at->as_u64() : ~std::uint64_t{0};
    };
    // These references are read again after each step, so they show the running totals, not a
    // snapshot.
    const auto& fire = world().resource<server::fire::Fire>();
    const auto& tnt = world().resource<server::tnt::Tnt>();

    // More fire items due in one tick than a tick visits; no fire stands there, so each one
    // served is dropped.
    constexpr std::uint64_t FIRES = server::fire::FIRE_TICK_VISITS + 88;
    auto& schedule = world().resource_mut<server::world::Schedule>();
    // Two ticks ahead, so that the whole batch is in the schedule before it falls due and then
    // falls due together.
    const std::uint64_t due = world().resource<server::runtime::SimTick>().value + 2;
    // Spreads the items over separate cells, 32 along x and 16 along z, then one layer up after
    // 512. Item 600, for example, gets x 24, y 151, z 2.
    for (std::uint64_t i = 0; i < FIRES; ++i) {
        const voxel_core::BlockPos p{static_cast<std::int32_t>(i % 32), 150 + static_cast<std::int32_t>(i / 512),
                                     static_cast<std::int32_t>(i / 32 % 16)};
        // The schedule addresses an item by its chunk and the cell's index within it, so the world
        // position is split into the two.
        schedule.push(voxel_core::chunk_pos_of(p),
                      static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p))), DueItemKind::Fire,
                      due);
    }
    // The limit of 60 ticks ends the loop if items stop being served; the check on fire.dropped
    // after it then fails.
    for (int i = 0; i < 60 && fire.dropped < FIRES; ++i) {
        harness->step();
        const Value report = server::world::schedule_metrics(world());
        const Value backlog = server::metrics::backlog::backlog_section(world());
        // What has really been served, taken from the fire system's own counters. Run must equal
        // it and pending must be the rest of the batch, so an item put back for a later tick
        // counts as pending and not as run.
        const std::uint64_t served = fire.visits + fire.dropped;
        EXPECT_EQ(figure(report, "/fire/run"), served) << "tick " << i;
        EXPECT_EQ(figure(report, "/fire/pending"), FIRES - served) << "tick " << i;
        EXPECT_EQ(figure(backlog, "/fire/run"), served) << "tick " << i;
        EXPECT_EQ(figure(backlog, "/fire/pending"), FIRES - served) << "tick " << i;
    }
    EXPECT_EQ(fire.dropped, FIRES);
    // The surplus of 88 was put back exactly once in total, so the next tick served all of it.
    EXPECT_EQ(fire.deferred, FIRES - server::fire::FIRE_TICK_VISITS) << "one tick put some back";

    // Six lit TNT 16 m apart, lit in one tick: their fuses end together.
    constexpr std::uint64_t LIT = 6;
    // The x positions run from 8 to 88 in steps of 16, all inside the box pinned at the start.
    for (std::uint64_t i = 0; i < LIT; ++i)
        ASSERT_EQ(call("tnt.ignite", fmt::format(R"({{"pos":[{},151,8]}})", 8 + 16 * i)), R"({"queued":true})");
    const auto fuses_pending = [&] { return figure(server::world::schedule_metrics(world()), "/fuse/pending"); };
    // Steps until the six fuses are scheduled. A missing figure reads as the largest number, which
    // ends the loop and fails the assertion after it.
    for (int i = 0; i < 60 && fuses_pending() < LIT; ++i) harness->step();
    ASSERT_EQ(fuses_pending(), LIT) << "all lit";
    // At one blast a tick the six need several ticks after their fuses end; 400 ticks leave room
    // beyond the 256-tick fuse and still bound the loop.
    for (int i = 0; i < 400 && tnt.blasts < LIT; ++i) {
        harness->step();
        const auto live = base::json::parse(call("perf.live", "{}"));
        ASSERT_TRUE(live.has_value());
        const Value report = server::world::schedule_metrics(world());
        // A charge whose fuse has ended but which waits for the budget is still lit, so live
        // activity and pending fuses both drop with the blasts, not with the end of the fuses.
        EXPECT_EQ(figure(*live, "/activity/tnt_lit"), LIT - tnt.blasts) << "tick " << i;
        EXPECT_EQ(figure(report, "/fuse/pending"), LIT - tnt.blasts) << "tick " << i;
        EXPECT_EQ(figure(report, "/fuse/run"), tnt.blasts) << "tick " << i;
    }
    EXPECT_EQ(tnt.blasts, LIT);
    // Without a held-back fuse the loop would not have tested the waiting at all.
    EXPECT_GT(tnt.deferred, 0u) << "some fuses waited for the blast budget";
}

// Starts with no client, so the empty replies come first, and then works with player 1 once a
// client has joined.
TEST_F(DevMethods, PlayersTeleportAndEditResults) {
    EXPECT_EQ(call("game.players"), "[]");
    // The first 12 characters end with the client count; the rest of the reply is left out of the
    // comparison.
    EXPECT_EQ(call("status").substr(0, 12), R"({"clients":0)");
    harness->connect_client();
    // The player is looked for after two steps, and the calls below rely on its id being 1.
    harness->step(2);
    const std::string players = call("game.players");
    ASSERT_NE(players, "[]");
    // The refusal quotes the cell that holds the point, so 0.5 reads as 0.
    EXPECT_EQ(call("game.teleport", R"({"player_id":1,"pos":[0.5,192.0,0.5]})"),
              "-32602 `pos` [0, 192, 0] is outside the world: y must be in -64..=191 and |x|, |z| <= 15000");
    // An id must be written as an integer; 1.0 is refused although it equals 1.
    EXPECT_EQ(call("game.teleport", R"({"player_id":1.0,"pos":[0.5,100,0.5]})"),
              "-32602 `player_id` must be an id from game.players");
    EXPECT_EQ(call("game.teleport", R"({"player_id":99,"pos":[0.5,100,0.5]})"),
              "-32602 no player 99; list them with game.players");
    EXPECT_EQ(call("game.teleport", R"({"player_id":1,"pos":[0.5,100,0.5],"yaw":4.0,"pitch":2.0})"), R"({"ok":true})");
    // Read without a step in between, so the teleport acts within the call. Yaw 4.0 is wrapped by
    // a full turn to about -2.283, pitch 2.0 is limited to just under a quarter turn, and the
    // count of 1 shows that the refused teleports changed nothing.
    world().query<const game::protocol::PlayerState>().each([](engine::Entity, const game::protocol::PlayerState& s) {
        EXPECT_FLOAT_EQ(s.yaw, 4.0f - 6.2831855f);
        EXPECT_FLOAT_EQ(s.pitch, 1.569051f);
        EXPECT_EQ(s.pos, (game::protocol::Vec3{0.5f, 100.0f, 0.5f}));
        EXPECT_EQ(s.teleports, 1u);
    });
    // 0 and 4294967296 lie just outside the range of 32-bit ids. A fraction, a string and a
    // missing id get the same message.
    for (const char* bad : {R"({"player_id":0,"sequence":1})", R"({"player_id":4294967296,"sequence":1})",
                            R"({"player_id":1.5,"sequence":1})", R"({"player_id":"1","sequence":1})", "{}"}) {
        EXPECT_EQ(call("game.edit_result", bad), "-32602 player_id: integer 1..4294967295") << bad;
    }
    // Player and sequence are fine here; adding `expect` is what brings a different error.
    EXPECT_EQ(call("game.edit_result", R"({"player_id":1,"sequence":1,"expect":{}})"), "-32000 bridge_disabled");
    EXPECT_EQ(call("game.edit_result", R"({"player_id":2,"sequence":1})"),
              "-32000 player_missing: no live player connection");
    // The player exists but has no record of sequence 7, so the outcome is null and unknown, and
    // the call still succeeds.
    const std::string unknown = call("game.edit_result", R"({"player_id":1,"sequence":7})");
    EXPECT_NE(unknown.find(R"("accepted":null)"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find(R"("state":"unknown")"), std::string::npos);
}

// The creature methods quote a point outside the world in the shortest form of its coordinates,
// and write a creature's needs as their single-precision values widened, as every other float of
// their replies.
TEST_F(DevMethods, CreaturePointsQuotedShortAndNeedsWidened) {
    // One coordinate in each point is out of range, and the reply must repeat all three, so
    // 20000.0 comes back as 20000 while -15000.5 keeps its fraction.
    const struct {
        const char* method;
        const char* params;
        const char* reply;
    } cases[] = {
        {"creature.spawn", R"({"kind":0,"pos":[0,192,0]})", "-32602 `pos` [0, 192, 0] is outside the world"},
        {"creature.spawn", R"({"kind":0,"pos":[15001,64,0]})", "-32602 `pos` [15001, 64, 0] is outside the world"},
        {"creature.spawn", R"({"kind":0,"pos":[-15000.5,64,0]})", "-32602 `pos` [-15000.5, 64, 0] is outside the world"},
        {"creature.list", R"({"near":[0.25,-65,0],"radius":8})", "-32602 `near` [0.25, -65, 0] is outside the world"},
        {"creature.focus", R"({"pos":[20000.0,64,0]})", "-32602 `pos` [20000, 64, 0] is outside the world"},
        {"creature.threat", R"({"pos":[0,64,-15001],"vel":[1,0,0]})", "-32602 `pos` [0, 64, -15001] is outside the world"},
        // As typed, not as the single-precision value widened spells it (15001.099609375).
        {"creature.spawn", R"({"kind":0,"pos":[15001.1,64,0.3]})", "-32602 `pos` [15001.1, 64, 0.3] is outside the world"},
        {"creature.list", R"({"near":[1.1,-64.7,0],"radius":8})", "-32602 `near` [1.1, -64.7, 0] is outside the world"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.method, c.params), c.reply) << c.method << " " << c.params;

    const auto spawned = base::json::parse(call("creature.spawn", R"({"kind":"red_deer","pos":[0.5,70,0.5]})"));
    ASSERT_TRUE(spawned.has_value());
    const auto* ids = spawned->find("ids");
    ASSERT_TRUE(ids != nullptr && ids->as_array() != nullptr);
    std::size_t uneven = 0;  // needs a float's shortest text would not give back exactly
    for (const Value& id : *ids->as_array()) {
        // The id goes back in as the compact JSON of the value received, so its quoting, if it has
        // any, survives.
        const std::string reply = call("creature.get", fmt::format(R"({{"id":{}}})", db::compact_json(id)));
        const auto row = base::json::parse(reply);
        ASSERT_TRUE(row.has_value()) << reply;
        for (const char* need : {"/needs/hunger", "/needs/fatigue", "/needs/fear"}) {
            const auto* v = row->at_pointer(need);
            ASSERT_TRUE(v != nullptr && v->as_f64().has_value()) << reply;
            const double d = *v->as_f64();
            const float f = static_cast<float>(d);
            // Holds if the reply wrote the widened single-precision value. A need of 51/255 must
            // read 0.20000000298023224; the short text 0.2 would parse to a different double and
            // fail.
            EXPECT_EQ(d, static_cast<double>(f)) << need << " of " << reply;
            // The needs are whole steps of 1/255, so multiplying by 255 must give a whole number.
            EXPECT_EQ(std::round(f * 255.0f), f * 255.0f) << need << " of " << reply;
            // Counts the values whose two spellings differ, as for 0.2; 0 and 1 are spelled alike
            // either way and could not tell the two ways of writing apart.
            if (fmt::format("{}", f) != fmt::format("{}", d)) ++uneven;
        }
    }
    // At least one need must have been able to show the difference, or the comparison above would
    // have passed without testing it.
    EXPECT_GT(uneven, 0u) << "the herd's needs all had short texts";
}

// Fills a session by hand with overlapping records to fix which one a query reports: a stored
// outcome goes before a queued request, and a parked edit before a merely queued one.
TEST(DevEditHistory, OutcomesHeldAndQueuedEdits) {
    server::edits::EditSession s;
    using game::protocol::EditRequest;
    namespace edit = game::protocol::edit;
    // Builds an outcome for a set of block 7, processed at tick 40; just the sequence and the
    // reason vary.
    const auto outcome = [](std::uint32_t seq, std::uint8_t reason) {
        return server::edits::EditOutcome{EditRequest{seq, {1, -2, 3}, edit::Set{7}}, 40, reason};
    };
    // Sequence 3 is stored twice, accepted and then refused with reason 4; the query below must
    // report the accepted one, which was stored first.
    s.edit_outcomes.push_back(outcome(3, server::edits::EDIT_ACCEPTED));
    s.edit_outcomes.push_back(outcome(3, 4));
    s.edit_outcomes.push_back(outcome(5, 4));
    // Sequence 5 is queued although it already has an outcome, and sequence 6 is both queued and
    // parked.
    s.pending_edits.push_back(EditRequest{5, {}, edit::Pour{}});
    s.pending_edits.push_back(EditRequest{6, {}, edit::Pour{}});
    s.parked_edit = server::edits::ParkedEdit{EditRequest{6, {}, edit::Pour{}}};
    const auto state = [&](std::uint32_t seq) { return db::compact_json(server::dev::edit_history_result(s, seq)); };
    // The block, position and tick come from the stored outcome; reason and pending are null for
    // an accepted edit that waits for nothing.
    EXPECT_EQ(state(3), R"({"accepted":true,"block":7,"capacity":128,"effect_asserted":false,"op":"set","pending":null,)"
                        R"("pos":[1,-2,3],"processed_server_tick":40,"reason":null,"scope":"player_connection",)"
                        R"("sequence":3,"state":"accepted"})");
    // The outcome settles sequence 5, so its queued request is not reported as pending.
    EXPECT_NE(state(5).find(R"("pending":null)"), std::string::npos);
    // Reason 4 is written out by name. Searching with the following key included makes sure the
    // name is the whole value.
    EXPECT_NE(state(5).find(R"("reason":"NotLoaded","scope")"), std::string::npos);
    // Sequence 6 has no outcome, and the parked edit decides the answer: it is held.
    EXPECT_NE(state(6).find(R"("pending":"held")"), std::string::npos);
    // Sequence 9 is in none of the lists, which reads as unknown, not as refused.
    EXPECT_NE(state(9).find(R"("state":"unknown")"), std::string::npos);
}

}  // namespace

}  // namespace server_dev_methods_test
