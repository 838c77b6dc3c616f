#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client/sound/sources.hpp"
#include "client/sound/source_fuses.hpp"
#include "sound_source_fixture.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_fuses_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using sound_fixture::BlockWorld;
namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

// Air chunks -3..3 on x and z, -1..1 on y.
BlockWorld air() {
    BlockWorld w;
    w.chunks({-3, -1, -3}, {3, 1, 3}, blocks::AIR);
    return w;
}

std::set<std::array<std::int32_t, 3>> listed(const Fuses& f) {
    std::set<std::array<std::int32_t, 3>> out;
    for (const auto& p : f.lit) out.insert({p.x, p.y, p.z});
    return out;
}

std::vector<std::uint64_t> hissing(const Fuses& f, const Vec3& listener) {
    SoundRequests q;
    fuse_requests(f.lit, listener, 0.0, q);
    std::vector<std::uint64_t> keys;
    for (const SoundRequest& r : q.requests) keys.push_back(r.keyed->key);
    return keys;
}

TEST(SoundFuses, TrackedWithin88mAndHeardWithin32m) {
    BlockWorld w = air();
    w.blocks({33, 0, 0}, {33, 0, 0}, blocks::TNT_LIT);  // its centre 33 m from the listener
    w.blocks({-32, 0, 0}, {-32, 0, 0}, blocks::TNT);    // unlit
    Fuses f;
    const Vec3 listener{0.5F, 0.5F, 0.5F};
    track_fuses(f, &w.world, {}, listener);
    EXPECT_EQ(listed(f), (std::set<std::array<std::int32_t, 3>>{{33, 0, 0}}));
    EXPECT_TRUE(hissing(f, listener).empty()) << "33 m: tracked, silent";
    const Vec3 closer{2.5F, 0.5F, 0.5F};
    EXPECT_EQ(hissing(f, closer).size(), 1U) << "31 m: it hisses";
    EXPECT_EQ(f.scanned.size(), 27U) << "the 27 chunks around the listener";

    // It explodes: its chunk changes and the fuse goes; an unload drops what is left.
    std::vector<ChunkEvent> events;
    (void)w.world.set_block({33, 0, 0}, blocks::AIR, events);
    w.blocks({70, 3, 5}, {70, 3, 5}, blocks::TNT_LIT);  // another chunk
    track_fuses(f, &w.world, events, listener);
    EXPECT_TRUE(listed(f).empty()) << "only the changed chunk was read; the new fuse came without an event";
    track_fuses(f, &w.world, std::vector<ChunkEvent>{{ChunkEventKind::Changed, 0, {2, 0, 0}}}, listener);
    EXPECT_EQ(listed(f), (std::set<std::array<std::int32_t, 3>>{{70, 3, 5}}));
    track_fuses(f, &w.world, std::vector<ChunkEvent>{{ChunkEventKind::Unloaded, 0, {2, 0, 0}}}, listener);
    EXPECT_TRUE(listed(f).empty());
    track_fuses(f, nullptr, std::vector<ChunkEvent>{{ChunkEventKind::Loaded, 0, {2, 0, 0}}}, listener);
    EXPECT_TRUE(listed(f).empty()) << "no world: nothing to read";
}

TEST(SoundFuses, TheFourNearestHissAndKeepTheirVoicesAsTheListenerMoves) {
    BlockWorld w = air();
    for (int i = 0; i < 5; ++i) w.blocks({4 * i, 0, 0}, {4 * i, 0, 0}, blocks::TNT_LIT);
    Fuses f;
    track_fuses(f, &w.world, {}, {0.5F, 0.5F, 0.5F});
    ASSERT_EQ(f.lit.size(), 5U);
    const auto west = hissing(f, {0.5F, 0.5F, 0.5F});
    const auto east = hissing(f, {16.5F, 0.5F, 0.5F});
    ASSERT_EQ(west.size(), 4U);
    ASSERT_EQ(east.size(), 4U);
    std::vector<std::uint64_t> kept;
    for (std::uint64_t k : west) {
        if (std::find(east.begin(), east.end(), k) != east.end()) kept.push_back(k);
    }
    EXPECT_EQ(kept.size(), 3U) << "three fuses keep their keys (their voices); one hands over";
}

TEST(SoundFuses, Only256NearestAreListedFromAPackedChunk) {
    BlockWorld w = air();
    // 300 lit blocks among stone in one chunk: a mixed palette, packed indices.
    for (int i = 0; i < 300; ++i) w.blocks({i % 20, 1 + i / 20 % 15, i / 300}, {i % 20, 1 + i / 20 % 15, i / 300}, blocks::TNT_LIT);
    w.blocks({25, 0, 25}, {25, 2, 25}, blocks::STONE);
    Fuses f;
    const Vec3 listener{0.5F, 0.5F, 0.5F};
    track_fuses(f, &w.world, {}, listener);
    ASSERT_EQ(f.lit.size(), 256U);
    EXPECT_TRUE(f.nearest.empty());
    std::vector<float> d;
    for (int i = 0; i < 300; ++i) {
        const float dx = static_cast<float>(i % 20), dy = static_cast<float>(1 + i / 20 % 15);
        d.push_back(dx * dx + dy * dy);
    }
    std::sort(d.begin(), d.end());
    for (const auto& p : f.lit) {
        const float dx = static_cast<float>(p.x), dy = static_cast<float>(p.y), dz = static_cast<float>(p.z);
        EXPECT_LE(dx * dx + dy * dy + dz * dz, d[255]) << "one of the 256 nearest";
        EXPECT_EQ(w.world.block_at({p.x, p.y, p.z}), blocks::TNT_LIT) << "cell index to x, y, z";
    }
    EXPECT_EQ(listed(f).size(), 256U) << "no fuse twice";
}

TEST(SoundFuses, AChunkIsReadOnceAFrame) {
    BlockWorld w = air();
    w.blocks({3, 3, 3}, {3, 3, 3}, blocks::TNT_LIT);
    Fuses f;
    const Vec3 listener{0.5F, 0.5F, 0.5F};
    // The world changes behind the rescan's back: the same frame's event for the chunk is not read again.
    rescan_fuses(f, &w.world, listener);
    for (int x = -1; x <= 1; ++x) {
        for (int y = -1; y <= 1; ++y) {
            for (int z = -1; z <= 1; ++z) scan_chunk_fuses(f, w.world, {x, y, z}, listener);
        }
    }
    std::vector<ChunkEvent> events;
    (void)w.world.set_block({3, 3, 3}, blocks::AIR, events);
    for (const ChunkEvent& e : events) fuse_chunk_event(f, &w.world, e, listener);
    EXPECT_EQ(f.lit.size(), 1U) << "read once this frame";
    track_fuses(f, &w.world, events, listener);
    EXPECT_TRUE(f.lit.empty()) << "the next frame reads it";
}

}  // namespace

}  // namespace client_sound_fuses_test
