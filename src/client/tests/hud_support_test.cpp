// The support job: which cubes of the mirror it gathers, how it classifies and counts them,
// and the faces it draws of what hangs on what.
#include <gtest/gtest.h>

#include <cmath>

#include "client/hud/support_job.hpp"
#include "game/mirror/cow.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::support_view {
namespace {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Air chunks over x, y, z in -1..2 with stone up to y = 9 and the tops saying so; solid cells
// set one by one.
struct Fixture {
    game::mirror::ClientWorld world;
    game::mirror::ColumnTops tops;

    Fixture() {
        auto ground = std::make_shared<voxel_core::Chunk>();
        for (std::uint8_t y = 0; y <= 9; ++y)
            for (std::uint8_t z = 0; z < 32; ++z)
                for (std::uint8_t x = 0; x < 32; ++x)
                    voxel_core::chunk_set_block(*ground, voxel_core::LocalPos{x, y, z}, voxel_core::blocks::STONE);
        const auto air = game::mirror::share_value<voxel_core::Chunk>();
        voxel_core::tops::ColumnHeights heights;
        heights.fill(9);
        for (std::int32_t cx = -1; cx <= 2; ++cx)
            for (std::int32_t cz = -1; cz <= 2; ++cz) {
                tops.insert(cx, cz, heights);
                for (std::int32_t cy = -1; cy <= 2; ++cy) world.insert_chunk({cx, cy, cz}, cy == 0 ? ground : air);
            }
    }
    void solid(BlockPos p) {
        std::vector<game::mirror::ChunkEvent> events;
        ASSERT_TRUE(world.set_block(p, voxel_core::blocks::STONE, events));
    }
    // Gathers and runs a job of side n at origin, the way the view and the probe do.
    std::unique_ptr<SupportMeshJob> run(std::array<std::int32_t, 3> origin, std::int32_t n, SupportMesh* mesh = nullptr) {
        auto job = new_support_job();
        job->rows.origin = origin;
        ChunkEntries entries;
        const std::size_t count = support_view_chunks(origin, n, entries);
        for (std::size_t i = 0; i < count; ++i) fill_support_rows(job->rows, world, entries[i]);
        EXPECT_TRUE(fill_support_tops(job->rows, world, tops, n));
        if (mesh)
            *mesh = build_support_mesh(*job);
        else
            mark_support_grid(*job, n);
        return job;
    }
};

std::size_t faces(const SupportMesh& m) { return m.indices.size() / 6; }

TEST(HudSupport, ChunksOfTheCube) {
    ChunkEntries e;
    ASSERT_EQ(support_view_chunks({0, 0, 0}, 64, e), 8u);
    EXPECT_EQ(e[0], (ChunkEntry{{-1, -1, -1}, {32, 32, 32}}));
    EXPECT_EQ(e[7], (ChunkEntry{{32, 32, 32}, {65, 65, 65}}));
    ASSERT_EQ(support_view_chunks({5, -40, 5}, 64, e), 27u);
    EXPECT_EQ(e[0], (ChunkEntry{{-1, -1, -1}, {27, 8, 27}}));
    EXPECT_EQ(e[26], (ChunkEntry{{59, 40, 59}, {65, 65, 65}}));
    EXPECT_EQ(support_view_chunks({-16, -16, -16}, 32, e), 8u);
}

TEST(HudSupport, FloatingStackedAndLeavingTheCube) {
    Fixture f;
    f.solid({20, 30, 20});  // floating
    for (std::int32_t y = 10; y <= 12; ++y) f.solid({40, y, 40});  // on the ground
    for (std::int32_t x = 50; x <= 70; ++x) f.solid({x, 30, 30});  // through the +x side
    SupportMesh mesh;
    const auto job = f.run({0, 0, 0}, 64, &mesh);
    struct Case {
        BlockPos cell;
        CellSupport want;
    };
    const Case cases[] = {
        {{20, 30, 20}, {SupportStatus::Holds, voxel_core::mesh::SUPPORT_FLOATING}},
        {{40, 10, 40}, {SupportStatus::Holds, 2}},
        {{40, 12, 40}, {SupportStatus::Holds, 0}},
        {{40, 9, 40}, {SupportStatus::Ground, 0}},
        {{63, 30, 30}, {SupportStatus::Ground, 0}},
        {{62, 30, 30}, {SupportStatus::Holds, 12}},
        {{50, 30, 30}, {SupportStatus::Holds, 0}},
        {{70, 30, 30}, {SupportStatus::Holds, 0}},  // outside the grid
    };
    for (const Case& c : cases) EXPECT_EQ(support_of(*job, c.cell), c.want) << c.cell.x << " " << c.cell.y << " " << c.cell.z;
    // The floating block shows six red faces, the stack five a block less the two it hides
    // (the ground hides the lowest face), the beam four a block and its free end.
    EXPECT_EQ(faces(mesh), 6u + (3 * 4 + 1) + (13 * 4 + 1));
    EXPECT_EQ(job->face_hint, faces(mesh));
    std::size_t red = 0;
    for (const glm::vec4& c : mesh.colours) red += c == job->ramp[255];
    EXPECT_EQ(red, 6u * 4);
    // A face sits 0.002 outside its cell and winds counter-clockwise seen from outside.
    for (std::size_t q = 0; q + 3 < mesh.positions.size(); q += 4) {
        const glm::vec3 a = mesh.positions[q], b = mesh.positions[q + 1], c = mesh.positions[q + 3];
        const glm::vec3 n = glm::cross(b - a, c - a);
        const glm::vec3 centre = (a + mesh.positions[q + 2]) * 0.5f;
        const glm::vec3 cell = glm::floor(centre - n * 0.5f);
        EXPECT_NEAR(glm::dot(centre - (cell + glm::vec3(0.5f)), n), 0.502f, 1e-4f);
    }
}

TEST(HudSupport, UnknownAndEmptyCubes) {
    game::mirror::ClientWorld nothing;
    game::mirror::ColumnTops no_tops;
    auto job = new_support_job();
    ChunkEntries e;
    // No chunk loaded, below the top of the world: anchors everywhere, nothing drawn.
    job->rows.origin = {0, 0, 0};
    for (std::size_t i = 0, n = support_view_chunks(job->rows.origin, 64, e); i < n; ++i)
        fill_support_rows(job->rows, nothing, e[i]);
    ASSERT_TRUE(fill_support_tops(job->rows, nothing, no_tops, 64));
    EXPECT_EQ(job->rows.tops[0], UNKNOWN_TOP);
    EXPECT_TRUE(job->rows.anchor[SupportRows::row(10, 10)].test(10));
    EXPECT_TRUE(build_support_mesh(*job).indices.empty());
    EXPECT_EQ(support_of(*job, {10, 10, 10}).status, SupportStatus::Ground);
    // Above chunk layer 5: air.
    job->rows.origin = {0, 6 * 32, 0};
    for (std::size_t i = 0, n = support_view_chunks(job->rows.origin, 64, e); i < n; ++i)
        fill_support_rows(job->rows, nothing, e[i]);
    EXPECT_FALSE(job->rows.anchor[SupportRows::row(10, 10)].test(10));
    EXPECT_FALSE(job->rows.solid[SupportRows::row(10, 10)].test(10));
    EXPECT_TRUE(build_support_mesh(*job).indices.empty());

    // A loaded chunk whose column lacks its tops makes the gathering wait.
    Fixture f;
    f.tops.remove(1, 1);
    job->rows.origin = {0, 0, 0};
    EXPECT_FALSE(fill_support_tops(job->rows, f.world, f.tops, 64));
    f.world.remove_chunk({1, -1, 1});
    f.world.remove_chunk({1, 0, 1});
    f.world.remove_chunk({1, 1, 1});
    EXPECT_TRUE(fill_support_tops(job->rows, f.world, f.tops, 64));
    EXPECT_EQ(job->rows.tops[40 * 64 + 40], UNKNOWN_TOP);
    EXPECT_EQ(job->rows.tops[10 * 64 + 10], 9);
}

TEST(HudSupport, TheRamp) {
    const auto ramp = support_ramp();
    const auto lin = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    EXPECT_NEAR(ramp[0].b, lin(1.0f), 1e-6f);
    EXPECT_NEAR(ramp[0].r, lin(58.0f / 255.0f), 1e-6f);
    EXPECT_NEAR(ramp[255].g, lin(59.0f / 255.0f), 1e-6f);
    EXPECT_EQ(ramp[128].a, 0.6f);
    struct Case {
        std::uint16_t holds;
        std::uint8_t index;
    };
    for (const Case c : {Case{0, 0}, Case{64, 128}, Case{4096, 255}, Case{65535, 255}, Case{1, 21}})
        EXPECT_EQ(ramp_index(c.holds), c.index) << c.holds;
}

}  // namespace
}  // namespace client::hud::support_view
