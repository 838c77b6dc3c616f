// The Chunk overloads give what the raw-view forms give.
#include <gtest/gtest.h>

#include <memory>

#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/emitter_scan.hpp"
#include "voxel_core/light/point_light.hpp"
#include "voxel_core/light/sky_light.hpp"
#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/tests/mesh_test_chunks.hpp"

namespace voxel_core_mesh_chunk_overloads_test {

namespace {

using namespace voxel_core;
namespace vt = voxel_core::testing;
using vt::random_chunk;

// Hands over the same palette, bit width and packed words, so both forms read identical cell data.
Chunk to_chunk(const vt::TestChunk& t) { return chunk_from_parts(t.palette, t.bits, t.words); }

// Each trial builds one random 3x3x3 block of chunks twice, as Chunks and as views, and runs the
// mesher, block light flood, point light and sky light on both. The two results are compared with
// each other, not with known answers.
TEST(MeshChunkOverloads, SameResultsAsViews) {
    std::mt19937_64 rng(9);
    for (unsigned trial = 0; trial < 8; ++trial) {
        std::array<std::shared_ptr<vt::TestChunk>, 27> t;
        std::array<Chunk, 27> c;
        for (std::size_t n = 0; n < 27; ++n) {
            t[n] = random_chunk(rng, {1, 2, 26, 27, 28, 29, 30}, static_cast<unsigned>(rng()));
            c[n] = to_chunk(*t[n]);
            // The solid kind worked out for the Chunk has to agree first, or the later comparisons
            // would start from unequal input.
            ASSERT_EQ(static_cast<int>(mesh::view_of(c[n]).solid), static_cast<int>(t[n]->solid));
        }
        light::ChunkNeighbours26 cnb{};
        light::Neighbours26 vnb{};
        std::array<mesh::ChunkView, 27> views;
        for (std::size_t n = 0; n < 27; ++n) views[n] = t[n]->view();
        for (std::size_t n = 0; n < 27; ++n)
            if (n != 13) {
                // Index 13 is the centre and is left out, so later chunks move down by one: 12
                // stays at 12, 14 goes to 13 and 26 goes to 25.
                cnb[n > 13 ? n - 1 : n] = &c[n];
                vnb[n > 13 ? n - 1 : n] = &views[n];
            }

        std::array<std::uint32_t, 1024> scratch{};
        mesh::FaceMeshBuffers a, b;
        // Order is +x, -x, +y, -y, +z, -z. An index is x + 3y + 9z with each offset counted from
        // 0, so x steps by 1, y by 3 and z by 9 from 13.
        const std::array<const Chunk*, 6> cf{&c[14], &c[12], &c[16], &c[10], &c[22], &c[4]};
        const mesh::FaceNeighbours vf{&views[14], &views[12], &views[16], &views[10], &views[22], &views[4]};
        mesh::mesh_chunk_section(c[13], {1, 2, 3}, cf, scratch, a);
        mesh::mesh_chunk_section(views[13], {1, 2, 3}, vf, scratch, b);
        EXPECT_EQ(a.positions, b.positions);
        EXPECT_EQ(a.uv1, b.uv1);

        // Both forms use the same scratch in turn, so the second call starts with whatever the
        // first left in it.
        auto s = std::make_unique<light::LightFloodScratch>();
        std::vector<std::uint16_t> la(32768), lb(32768);
        const bool ra = light::flood_chunk_block_light(c[13], cnb, *s, std::span<std::uint16_t, 32768>(la.data(), 32768));
        const bool rb = light::flood_chunk_block_light(views[13], vnb, *s, std::span<std::uint16_t, 32768>(lb.data(), 32768));
        EXPECT_EQ(ra, rb);
        // The light lists are compared only when the flood returned true; otherwise just the two
        // return values have to match.
        if (ra) {
            EXPECT_EQ(la, lb);
        }

        auto lookup_c = [&](ChunkPos p) -> const Chunk* {
            if (p.x < -1 || p.x > 1 || p.y < -1 || p.y > 1 || p.z < -1 || p.z > 1) return nullptr;
            // Position (0, 0, 0) gives 1 + 3 + 9 = 13, the centre, and (1, 0, 0) gives 14. The
            // range check above keeps the index within 0..26.
            return &c[static_cast<std::size_t>((p.x + 1) + 3 * (p.y + 1) + 9 * (p.z + 1))];
        };
        auto lookup_v = [&](ChunkPos p) -> const mesh::ChunkView* {
            if (p.x < -1 || p.x > 1 || p.y < -1 || p.y > 1 || p.z < -1 || p.z > 1) return nullptr;
            return &views[static_cast<std::size_t>((p.x + 1) + 3 * (p.y + 1) + 9 * (p.z + 1))];
        };
        for (int q = 0; q < 4; ++q) {
            const int x = int(rng() % 32), y = int(rng() % 32), z = int(rng() % 32);
            // The flag alternates with q, so each trial asks two points with it set and two
            // without.
            EXPECT_EQ(light::block_light_at_point(lookup_c, x, y, z, q % 2 == 0, *s),
                      light::block_light_at_point(lookup_v, x, y, z, q % 2 == 0, *s));
        }

        std::array<light::ColumnTopTable, 9> tables{};
        for (auto& tb : tables)
            for (auto& v : tb) v = static_cast<std::int16_t>(rng() % 40);
        light::TopTables9 tops{};
        // `tops` only points into `tables`, which therefore has to outlive both sky light calls.
        for (int i = 0; i < 9; ++i) tops[i] = &tables[i];
        auto sky = std::make_unique<light::SkyFloodScratch>();
        std::vector<std::uint8_t> sa(16384), sb(16384);
        light::sky_light_columns(0, c[13], cnb, tops, *sky, std::span<std::uint8_t, 16384>(sa.data(), 16384));
        light::sky_light_columns(0, views[13], vnb, tops, *sky, std::span<std::uint8_t, 16384>(sb.data(), 16384));
        EXPECT_EQ(sa, sb);
    }
}

}  // namespace

}  // namespace voxel_core_mesh_chunk_overloads_test
