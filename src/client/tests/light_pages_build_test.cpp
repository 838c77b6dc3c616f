// The block-light page build over a mirrored world (jobs on an inline
// executor), the camera light sample, the light colour, the light clock, the
// uploads into the block-light buffer and the occupancy slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/light/light_pages.hpp"
#include "client/app/window_plugin.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/pool.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "client/light/occupancy.hpp"
#include "client/render/chunk_material.hpp"
#include "voxel_core/blocks.hpp"

namespace client::light::light_pages_build_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
namespace blocks = voxel_core::blocks;

// Holds everything one page build needs between runs. One run() plays one frame: it hands the
// queued events to the build, and flood jobs started in that frame have their results taken in the
// next. That is why the tests run once to queue work and a second time to see pages.
struct LitWorld {
    ClientWorld mirror;
    BlockLight light;
    LightWrites writes;
    std::vector<ChunkEvent> events;
    LightFrameInput input;

    // 3 x 3 x 3 chunks of air around the origin; the centre one holds the given blocks.
    explicit LitWorld(std::vector<std::pair<voxel_core::LocalPos, std::uint16_t>> centre) {
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z) {
                    voxel_core::Chunk c;
                    if (x == 0 && y == 0 && z == 0)
                        for (const auto& [p, id] : centre) voxel_core::chunk_set_block(c, p, id);
                    mirror.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(c));
                    // The build learns of a chunk through this list, so each insertion into the
                    // mirror is paired with its own Loaded event.
                    events.push_back({ChunkEventKind::Loaded, 0, {x, y, z}, 0});
                }
        input.camera = glm::vec3(16.5f);
        input.teleports = 0;
    }
    // Each event is delivered once: clearing the list means that a later run without new events
    // shows only what the build does by itself, such as collecting finished floods.
    void run() {
        run_light_pages(light, writes, mirror, events, input);
        events.clear();
    }
    // Counts the writes that the latest run left. They do not add up over runs: the reset test
    // expects 2 Slot writes although installing its two pages had taken 2 before.
    std::size_t commands(LightWrite::Kind kind) const {
        std::size_t n = 0;
        for (const LightWrite& w : writes.writes) n += w.kind == kind ? 1 : 0;
        return n;
    }
};

TEST(LightPageBuild, ATorchQueuesItsNeighbourhoodAndLightsWhatItReaches) {
    LitWorld w({{{1, 16, 16}, blocks::TORCH}});
    w.run();
    // In a 3 x 3 x 3 block of chunks, all 27 are the torch's chunk or touch it by a face, edge or
    // corner, so each one counts a light nearby.
    EXPECT_EQ(w.light.lit_near.size(), 27u);
    EXPECT_EQ(w.light.jobs.in_flight().size(), 27u) << "all 27 chunks flooded";
    // The floods are still counted as in flight, so no page can be installed or written in this
    // run.
    EXPECT_TRUE(w.writes.writes.empty());

    // Collects the 27 results. The torch cell holds 14 and a step takes 1 off, so light ends at x
    // = 1 - 13 = -12, in the -x chunk. Along y and z it spans 16 - 13 = 3 to 16 + 13 = 29 and
    // stays inside; dark results take no page.
    w.run();
    // The torch at x = 1 reaches 13 blocks into the -x chunk and no other.
    EXPECT_TRUE(w.light.pages.has_page({0, 0, 0}));
    EXPECT_TRUE(w.light.pages.has_page({-1, 0, 0}));
    EXPECT_FALSE(w.light.pages.has_page({1, 0, 0}));
    EXPECT_FALSE(w.light.pages.has_page({0, 1, 0}));
    ASSERT_EQ(w.writes.writes.size(), 4u);
    // Writes come in pairs, the page's data and then the slot entry that names it. The entry
    // stores the page index plus 1, which leaves 0 free to mean that the slot has no page.
    for (std::size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(w.writes.writes[i].kind, LightWrite::Page);
        EXPECT_EQ(w.writes.writes[i + 1].kind, LightWrite::Slot);
        EXPECT_EQ(w.writes.writes[i + 1].value, std::uint32_t{w.writes.writes[i].index} + 1u);
    }
    EXPECT_TRUE(w.writes.changed);
    EXPECT_EQ(w.light.latency_ms.size(), 2u);
    // The two pairs may come in either order, so the centre's data is found by its page index.
    // This relies on the centre chunk having been given page 0; its data is then write 0 or write
    // 2.
    const LightPage& centre = *w.writes.writes[w.writes.writes[0].index == 0 ? 0 : 2].data;
    // The cell index is built from strides of 1, 32 and 1024. The torch's own cell keeps its full
    // levels, and the cell one step along x has each of the four values lowered by 1.
    EXPECT_EQ(centre[1 + 16 * 32 + 16 * 1024], voxel_core::light::pack_block_light(14, 10, 5, 14));
    EXPECT_EQ(centre[2 + 16 * 32 + 16 * 1024], voxel_core::light::pack_block_light(13, 9, 4, 13));
    EXPECT_TRUE(w.light.near_lit);

    // Unloading the torch's chunk: the counts fall to 0 and the lit neighbour loses its page.
    w.mirror.remove_chunk({0, 0, 0});
    // One run is enough for a removal. No flood has to finish first: the neighbour's page is
    // dropped in the same run that sees the Unloaded event.
    w.events.push_back({ChunkEventKind::Unloaded, 0, {0, 0, 0}, 0});
    w.run();
    EXPECT_TRUE(w.light.lit_near.empty());
    EXPECT_FALSE(w.light.pages.has_page({-1, 0, 0}));
    EXPECT_EQ(w.light.pages.used_count(), 0u);
}

// The Changed event arrives after the floods were queued but before their results are collected.
// The centre lies in the neighbourhood of all 27 chunks, so one edit makes every waiting result
// stale, including the one for the -x chunk.
TEST(LightPageBuild, AnEditWhileTheJobRunsDiscardsItsResult) {
    LitWorld w({{{1, 16, 16}, blocks::TORCH}});
    w.run();
    const std::uint64_t before = w.light.states.at({0, 0, 0}).version;
    w.events.push_back({ChunkEventKind::Changed, 0, {0, 0, 0}, 0});
    w.run();
    EXPECT_GT(w.light.states.at({0, 0, 0}).version, before);
    EXPECT_EQ(w.light.pages.used_count(), 0u) << "the results built before the edit are dropped";
    EXPECT_EQ(w.light.jobs.in_flight().size(), 27u) << "and the chunks flooded again";
    // The second set of floods meets no further event, so its results are accepted and the same
    // two pages appear as without the edit.
    w.run();
    EXPECT_EQ(w.light.pages.used_count(), 2u);
}

TEST(LightPageBuild, ATeleportOrAConnectionResetsEverything) {
    LitWorld w({{{1, 16, 16}, blocks::TORCH}});
    w.input.connection = 0;
    // The first run queues the floods, the second installs both pages and sends their slots, and
    // the third has no events. The reset below therefore starts from a settled state.
    for (int i = 0; i < 3; ++i) w.run();
    ASSERT_EQ(w.light.pages.used_count(), 2u);
    w.input.connection = 1;  // connecting → connected
    // No events are passed to this run, so the 27 scan entries and the new floods come from the
    // chunks the mirror still holds.
    w.run();
    EXPECT_EQ(w.light.resets, 1u);
    EXPECT_EQ(w.commands(LightWrite::Slot), 2u) << "both sent slots cleared";
    EXPECT_EQ(w.light.scan.entries.size(), 27u) << "every chunk rescanned";
    EXPECT_EQ(w.light.jobs.in_flight().size(), 27u) << "the lit ones flooded again";
    w.run();
    // A changed teleport count resets by itself, with the connection staying at 1.
    w.input.teleports = 1;
    w.run();
    EXPECT_EQ(w.light.resets, 2u);
    w.input.connection = 0;  // to connecting: no reset
    w.run();
    EXPECT_EQ(w.light.resets, 2u);
}

TEST(LightCameraSample, TheSevenCellsAsThePagesHoldThem) {
    struct Case {
        const char* what;
        voxel_core::LocalPos at;
        std::uint16_t block;
        glm::vec3 camera;
        std::uint32_t expect;
    };
    // One byte for each value, red lowest: 14, 10, 5, 14 gives 0x0E050A0E. The lantern's top byte
    // stays 0.
    const std::uint32_t torch = 14 | 10 << 8 | 5 << 16 | 14 << 24;
    const std::uint32_t lantern = 15 | 12 << 8 | 9 << 16;
    // The sample covers the camera's block and its six face neighbours and keeps the brightest
    // values. At x = -0.5 the camera is in block -1 of the next chunk, whose neighbour is block 0
    // of the centre. At x = 25.5 it is 20 blocks from the torch, past the reach of 13.
    const Case cases[] = {
        {"a torch on a face neighbour", {5, 16, 16}, blocks::TORCH, {6.5f, 16.5f, 16.5f}, torch},
        {"inside a lantern", {5, 16, 16}, blocks::LANTERN, {5.5f, 16.2f, 16.7f}, lantern},
        {"a torch across the chunk border", {0, 16, 16}, blocks::TORCH, {-0.5f, 16.5f, 16.5f}, torch},
        {"nothing within reach", {5, 16, 16}, blocks::TORCH, {25.5f, 16.5f, 16.5f}, 0},
    };
    for (const Case& c : cases) {
        LitWorld w({{c.at, c.block}});
        w.input.camera = c.camera;
        // A single run suffices: the sample is right before the first page has been installed, so
        // it does not wait for the floods.
        w.run();
        EXPECT_EQ(w.light.probe_light, c.expect) << c.what;
        EXPECT_EQ(w.light.probe_count, 1u) << c.what;
    }
    // Moving inside the block keeps the sample; the next block retakes it.
    LitWorld w({{{5, 16, 16}, blocks::TORCH}});
    w.input.camera = glm::vec3(6.5f, 16.5f, 16.5f);
    for (int i = 0; i < 3; ++i) w.run();  // the pages built nearby mark the sample stale once
    const std::uint64_t taken = w.light.probe_count;
    w.input.camera = glm::vec3(6.9f, 16.1f, 16.5f);
    w.run();
    EXPECT_EQ(w.light.probe_count, taken);
    // Block 7 is two steps from the torch at x = 5. Its brightest neighbour is block 6, one step
    // away, hence 13, 9, 4, 13 instead of the torch's own levels.
    w.input.camera = glm::vec3(7.1f, 16.1f, 16.5f);
    w.run();
    EXPECT_EQ(w.light.probe_count, taken + 1);
    EXPECT_EQ(w.light.probe_light, 13u | 9u << 8 | 4u << 16 | 13u << 24);
}

TEST(LightColour, TheLawAndWithoutIt) {
    struct Case {
        float r, g, b;
        std::array<float, 3> on, off;
    };
    // Without the law each channel stands alone as 12 * (level / 15)^2, so level 4 gives 12 * 16 /
    // 225 = 0.8533. With it the channels depend on each other: blue 2 beside red 8 gives 0.3598,
    // while an even 3, 3, 3 gives 0.
    const Case cases[] = {
        {15, 15, 15, {12, 12, 12}, {12, 12, 12}},
        {15, 0, 0, {12, 0, 0}, {12, 0, 0}},
        {14, 10, 5, {7.1993f, 3.8716f, 1.1519f}, {10.4533f, 5.3333f, 1.3333f}},
        {8, 6, 2, {0.9995f, 0.7507f, 0.3598f}, {3.4133f, 1.92f, 0.2133f}},
        {4, 4, 4, {0.0705f, 0.0705f, 0.0705f}, {0.8533f, 0.8533f, 0.8533f}},
        {3, 3, 3, {0, 0, 0}, {0.48f, 0.48f, 0.48f}},
    };
    for (const Case& c : cases) {
        const auto on = block_light_color(c.r, c.g, c.b, true);
        const auto off = block_light_color(c.r, c.g, c.b, false);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(on[i], c.on[i], 1e-4f) << c.r << "," << c.g << "," << c.b;
            EXPECT_NEAR(off[i], c.off[i], 1e-4f) << c.r << "," << c.g << "," << c.b;
        }
    }
}

TEST(LightClockStamp, PinnedLiveAndWriteOnChange) {
    struct Case {
        LightClock clock;
        float y, z, epoch;
    };
    // A pinned time is split into a multiple of 3600 and a rest that is not negative: 3725.5 =
    // 3600 + 125.5, and -100 = -3600 + 3500. NaN becomes 0 throughout. A live clock is marked by y
    // = 1.
    const Case cases[] = {
        {LightClock::pinned(3725.5f), 0.0f, 125.5f, 3600.0f},
        {LightClock::pinned(-100.0f), 0.0f, 3500.0f, -3600.0f},
        {LightClock::pinned(3600.0f), 0.0f, 0.0f, 3600.0f},
        {LightClock::pinned(std::nanf("")), 0.0f, 0.0f, 0.0f},
        {LightClock::live(), 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const auto [y, z] = stamped_clock(c.clock);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(z, c.z);
        EXPECT_EQ(clock_epoch(c.clock), c.epoch);
    }
    std::vector<std::uint8_t> uniforms(render::chunk_block::SIZE, 0);
    // Byte 20 is the sixth float of the light parameters, where the first value of the stamped
    // pair goes. The buffer starts as zeros, which equals the stamp for time 0, so that first call
    // has nothing to write.
    const std::size_t y_at = render::chunk_block::LIGHT_PARAMS + 20;
    EXPECT_FALSE(stamp_light_clock(LightClock::pinned(0.0f), uniforms)) << "already (0, 0)";
    EXPECT_TRUE(stamp_light_clock(LightClock::live(), uniforms));
    float y = 0.0f;
    std::memcpy(&y, uniforms.data() + y_at, 4);
    EXPECT_EQ(y, 1.0f);
    EXPECT_FALSE(stamp_light_clock(LightClock::live(), uniforms)) << "a live clock writes once";
}

TEST(LightUpload, PagesAndTheTouchedSlotRange) {
    struct Case {
        const char* what;
        std::vector<LightWrite> pending;
        std::vector<std::pair<std::size_t, std::size_t>> writes;  // offset, size
    };
    const auto slot = [](std::uint16_t s, std::uint32_t v) { return LightWrite{LightWrite::Slot, s, v, nullptr}; };
    const auto page = [](std::uint16_t p) { return LightWrite{LightWrite::Page, p, 0, std::make_shared<LightPage>()}; };
    // Slot entries take 4 bytes from offset 0, and pages of 65536 bytes follow from 32768. Page
    // 1535 lands at 32768 + 1535 * 65536 = 100630528. Slots 5 and 9 go out as one range of five
    // entries, 20 bytes from offset 20. That range follows all pages, even when a slot was queued
    // between them.
    const Case cases[] = {
        {"one slot", {slot(2048, 1)}, {{8192, 4}}},
        {"slots 5 and 9", {slot(5, 1), slot(9, 2)}, {{20, 20}}},
        {"the first and last pages", {page(0), slot(3, 1), page(1535), slot(4, 1536)},
         {{32768, 65536}, {100630528, 65536}, {12, 8}}},
    };
    for (const Case& c : cases) {
        LightUploads u;
        u.pending = c.pending;
        const StorageWrites out = take_light_upload(u);
        ASSERT_EQ(out.size(), c.writes.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].first, c.writes[i].first) << c.what;
            EXPECT_EQ(out[i].second.size(), c.writes[i].second) << c.what;
            EXPECT_LE(out[i].first + out[i].second.size(), render::BLOCK_LIGHT_BYTES);
        }
        EXPECT_TRUE(u.pending.empty());
        EXPECT_EQ(u.slot_table.size(), LIGHT_SLOTS);
    }
    LightUploads u;
    u.pending = {slot(9, 7)};
    const StorageWrites out = take_light_upload(u);
    // The entry is sent as four bytes, lowest first.
    EXPECT_EQ(out[0].second, (std::vector<std::uint8_t>{7, 0, 0, 0}));
}

TEST(LightOccupancy, BudgetCoalescingSharingAndEncodings) {
    AoSlots s;
    std::vector<std::shared_ptr<const voxel_core::Chunk>> keep;
    const auto solid = std::make_shared<const voxel_core::Chunk>(blocks::STONE);
    // x runs from 0 to 29 and z from 0 to 9, so the 300 chunks have distinct slots. One call takes
    // 256 of them and leaves 300 - 256 = 44 for the next.
    for (int i = 0; i < 300; ++i) s.pending[{i % 30, 0, i / 30}] = solid;
    EXPECT_EQ(take_occupancy_writes(s).size(), 256u);
    const auto rest = take_occupancy_writes(s);
    EXPECT_EQ(rest.size(), 44u);
    EXPECT_EQ(rest[0].second, std::vector<std::uint8_t>(4096, 0xFF)) << "an all-solid chunk";

    AoSlots t;
    t.pending[{0, 6, 0}] = solid;
    EXPECT_TRUE(take_occupancy_writes(t).empty()) << "layer 6 has no slot";
    // A removal for a slot never claimed writes nothing; a shared slot is taken over.
    t.pending[{1, 0, 0}] = nullptr;
    EXPECT_TRUE(take_occupancy_writes(t).empty());
    t.pending[{1, 0, 0}] = solid;
    take_occupancy_writes(t);
    // Chunks 1 and 33 are 32 apart in x and wrap to the same slot. The later one becomes its
    // owner, so removing chunk 1 must not blank the data of chunk 33; only the owner's removal
    // writes zeros.
    t.pending[{33, 0, 0}] = solid;
    take_occupancy_writes(t);
    t.pending[{1, 0, 0}] = nullptr;
    EXPECT_TRUE(take_occupancy_writes(t).empty()) << "the slot belongs to the other chunk now";
    t.pending[{33, 0, 0}] = nullptr;
    const auto freed = take_occupancy_writes(t);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].first, std::size_t{*chunk_slot({33, 0, 0})} * 4096);
    EXPECT_EQ(freed[0].second, std::vector<std::uint8_t>(4096, 0));

    voxel_core::Chunk mixed;
    voxel_core::chunk_set_block(mixed, {3, 2, 1}, blocks::STONE);
    const auto bytes = occupancy_bytes(&mixed);
    // Block (3, 2, 1) falls in word 2 * 32 + 1 = 65, which starts at byte 260. Bit 3 lies in the
    // word's first byte, giving the value 8.
    const std::size_t word = 2 * 32 + 1;
    EXPECT_EQ(bytes[word * 4], 1u << 3) << "bit x of word 32y + z";
}

// The light line the window tests read: only with its target at debug, only in a window app,
// once per change, with the frame that first draws the state.
TEST(LightStateLine, WrittenOnceAChangeWithTheFrameThatDrawsIt) {
    // The log filter is shared by the whole process, so it is saved here and put back before the
    // final check.
    const engine::log::Filter before = engine::log::current_filter();
    engine::World w;
    w.insert_resource(BlockLight{});
    w.insert_resource(app::WindowFrames{});
    w.spawn(PoolLight{0}, visuals::Visibility{true});
    w.spawn(PoolLight{1}, visuals::Visibility{false});
    engine::log::Capture capture;
    log_light_state(w);
    EXPECT_TRUE(capture.texts().empty()) << "off at the info level";
    engine::log::Filter debug(engine::log::Level::Info);
    debug.set(LIGHT_STATE_LOG, engine::log::Level::Debug);
    engine::log::set_filter(debug);
    log_light_state(w);
    // Presenting frames alone is no change of state, so the next call logs nothing. The number
    // shows up in the later line, which names the coming frame: 6 + 1 = 7.
    w.resource_mut<app::WindowFrames>().presented = 6;
    log_light_state(w);  // unchanged
    w.query<visuals::Visibility>().each([](visuals::Visibility& v) { v.visible = true; });
    log_light_state(w);
    engine::log::set_filter(before);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"client::light::state: frame=1 emitters=0 pages=0 pool=1/2",
                                                         "client::light::state: frame=7 emitters=0 pages=0 pool=2/2"}));
}

}  // namespace
}  // namespace client::light::light_pages_build_test
