#include "client/light/edit_light.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "client/tests/light_terrain_mirror.hpp"
#include "voxel_core/tests/light_world.hpp"

namespace client_light_edit_pages_test {

namespace {

using client::light::EditLight;
using client::light::EditedPage;
using client::light::LightPage;
using client::light::SkyWords;
using game::mirror::ClientWorld;
using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

using client_light_test::terrain_mirror;

// What the GPU holds of each chunk: its pages as last handed on.
struct Uploaded {
    LightPage block{};
    SkyWords sky{};
};

void upload(std::map<ChunkPos, Uploaded>& gpu, const std::vector<EditedPage>& pages) {
    for (const EditedPage& p : pages) {
        Uploaded& u = gpu.at(p.pos);
        for (std::size_t k = 0; k < p.runs.size(); ++k) {
            std::copy_n(p.block.begin() + static_cast<std::ptrdiff_t>(8 * k), 8, u.block.begin() + p.runs[k]);
            u.sky[p.runs[k] / 8] = p.sky[k];
        }
    }
}

// The first cell where what was uploaded differs from a whole flood of the mirror, or "".
std::string first_difference(const ClientWorld& mirror, const std::map<ChunkPos, Uploaded>& gpu) {
    EditLight fresh;
    for (const auto& [pos, u] : gpu) {
        if (!fresh.hold(mirror, pos)) return "the whole flood failed";
        const auto& want = *fresh.held(pos);
        for (std::uint32_t n = 0; n < 32768; ++n) {
            const unsigned got_sky = (u.sky[n / 8] >> (n % 8 * 4)) & 15u, want_sky = (want.sky[n / 2] >> (n % 2 * 4)) & 15u;
            if (u.block[n] == want.block[n] && got_sky == want_sky) continue;
            std::ostringstream out;
            out << "cell (" << pos.x * 32 + static_cast<int>(n % 32) << ", " << pos.y * 32 + static_cast<int>(n / 1024) << ", "
                << pos.z * 32 + static_cast<int>(n / 32 % 32) << "): block light " << std::hex << u.block[n] << " want "
                << want.block[n] << ", sky " << got_sky << " want " << want_sky;
            return out.str();
        }
    }
    return "";
}

// Random edits at and around the chunk corner (32, 32, 32) and the surface, through the
// client's path: the mirror takes the block, the held pages take the update, and only the
// cells it hands on reach the GPU copy, which must equal a whole flood after every edit.
TEST(EditLight, RandomEditsUploadPagesEqualToAWholeFlood) {
    static constexpr BlockId IDS[] = {0, 0, 1, 2, 26, 27, 28, 29, 30};
    for (std::uint64_t seed : {3u, 4u}) {
        std::mt19937_64 rng(seed);
        ClientWorld mirror = terrain_mirror(seed * 17);
        EditLight light;
        light.hold_near(mirror, {0, 0, 0});
        ASSERT_EQ(light.held_count(), 32u);
        std::map<ChunkPos, Uploaded> gpu;
        for (const auto& [pos, _] : mirror.chunks) {
            const auto* h = light.held(pos);
            ASSERT_NE(h, nullptr);
            gpu[pos].block = h->block;
            std::memcpy(gpu[pos].sky.data(), h->sky.data(), h->sky.size());
        }
        ASSERT_EQ(first_difference(mirror, gpu), "");
        std::size_t cells = 0;
        for (int i = 0; i < 30; ++i) {
            const auto near = [&]() { return 32 + static_cast<int>(rng() % 10) - 5; };
            BlockPos p{near(), near(), near()};
            if (i % 3 == 2) p.y = std::clamp(client::light::column_top(mirror, p.x, p.z) + static_cast<int>(rng() % 5) - 2, 0, 63);
            const BlockId id = IDS[rng() % std::size(IDS)];
            const BlockId was = mirror.block_at(p).value();
            const std::int32_t old_top = client::light::column_top(mirror, p.x, p.z);
            std::vector<game::mirror::ChunkEvent> events;
            if (!mirror.set_block(p, id, events)) continue;
            const auto edited = light.apply(mirror, {p, was, old_top, client::light::column_top(mirror, p.x, p.z)});
            ASSERT_TRUE(edited.has_value());
            for (const EditedPage& e : *edited) cells += e.block.size();
            upload(gpu, *edited);
            ASSERT_EQ(first_difference(mirror, gpu), "") << "seed " << seed << ", edit " << i << " at (" << p.x << ", " << p.y
                                                         << ", " << p.z << ") " << was << " -> " << id;
        }
        // Only the cells an edit wrote are handed on, not the pages of every chunk it reaches.
        EXPECT_LT(cells, 30u * 4u * 32768u) << "seed " << seed;
    }
}

// Where a loaded chunk the edit may reach is not held, nothing is written and the caller
// floods whole instead; a chunk of a partly loaded column is not held at all.
TEST(EditLight, EditsBesideChunksNotHeldAreLeftToTheWholeFlood) {
    ClientWorld mirror = terrain_mirror(5);
    EditLight light;
    light.hold_near(mirror, {0, 0, 0});
    const LightPage before = light.held({0, 0, 0})->block;
    light.drop({1, 4, 1});
    const BlockPos p{20, 40, 20};
    const BlockId was = mirror.block_at(p).value();
    const std::int32_t top = client::light::column_top(mirror, p.x, p.z);
    std::vector<game::mirror::ChunkEvent> events;
    ASSERT_TRUE(mirror.set_block(p, 27, events));
    EXPECT_FALSE(light.apply(mirror, {p, was, top, top}).has_value());
    EXPECT_EQ(light.held({0, 0, 0})->block, before);

    mirror.remove_chunk({1, 5, 1});
    EditLight partial;
    partial.hold_near(mirror, {0, 0, 0});
    EXPECT_FALSE(partial.holds({0, 0, 0}));
    EXPECT_FALSE(partial.hold(mirror, {1, 0, 1}));
}

}  // namespace

}  // namespace client_light_edit_pages_test
