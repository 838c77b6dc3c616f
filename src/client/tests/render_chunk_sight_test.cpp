// Which chunks one camera can see: a small slice of world with a shaft, a tunnel, caves open and
// sealed, walked from a camera in the air above it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <tuple>

#include "client/render/chunk_sight.hpp"
#include "renderer/camera.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace client::render::render_chunk_sight_test {
namespace {

using game::mirror::ClientWorld;
using voxel_core::Chunk;

std::shared_ptr<const Chunk> shaped(const std::function<bool(unsigned, unsigned, unsigned)>& solid) {
    auto c = std::make_shared<Chunk>();
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned z = 0; z < 32; ++z)
            for (unsigned x = 0; x < 32; ++x)
                if (solid(x, y, z)) voxel_core::chunk_set_block(*c, voxel_core::cell_index(x, y, z), voxel_core::blocks::STONE);
    return c;
}

using Key = std::tuple<int, int, int>;

// Chunks x 0..3, layers -2..1, z 0, the camera's chunk (0, 1, 0):
//   layer  1: air     air                air      air
//   layer  0: stone   shaft (top-bottom) stone    stone
//   layer -1: air     shaft into a tunnel air     stone
//                     along x
//   layer -2: stone   stone              stone    sealed cave
struct Slice {
    ClientWorld mirror;
    ChunkMeshing meshing;

    Slice() {
        const auto air = shaped([](unsigned, unsigned, unsigned) { return false; });
        const auto stone = shaped([](unsigned, unsigned, unsigned) { return true; });
        const auto shaft = shaped([](unsigned x, unsigned, unsigned z) { return !(x == 5 && z == 5); });
        const auto tunnel = shaped([](unsigned x, unsigned y, unsigned z) {
            return !((x == 5 && z == 5 && y >= 10) || (y == 10 && z == 5));
        });
        const auto cave = shaped([](unsigned x, unsigned y, unsigned z) {
            return !(x > 4 && x < 27 && y > 4 && y < 27 && z > 4 && z < 27);
        });
        const std::shared_ptr<const Chunk> layers[4][4] = {
            {stone, stone, stone, cave}, {air, tunnel, air, stone}, {stone, shaft, stone, stone}, {air, air, air, air}};
        for (int y = -2; y <= 1; ++y)
            for (int x = 0; x < 4; ++x) put({x, y, 0}, layers[y + 2][x]);
    }
    void put(ChunkPos p, std::shared_ptr<const Chunk> c, bool with_links = true) {
        mirror.chunks.insert_or_assign(p, c);
        if (with_links) meshing.links.insert_or_assign(p, ChunkLinks{c, voxel_core::mesh::face_links(*c)});
    }
    // With a target, through the view of a camera at `eye` looking at it (60 degrees, square).
    std::set<Key> unseen(glm::vec3 eye, std::optional<glm::vec3> target) const {
        std::optional<std::array<glm::vec4, 4>> planes;
        if (target)
            planes = renderer::side_planes(renderer::projection_matrix(renderer::with_aspect(renderer::Perspective{}, 1.0f)) *
                                           renderer::view_matrix(renderer::look_at(eye, *target, {0, 1, 0})));
        const ChunkSight sight = chunk_sight(eye, mirror, meshing, planes);
        std::set<Key> out;
        for (const auto& [p, _] : mirror.chunks)
            if (!sight.sees(p)) out.insert({p.x, p.y, p.z});
        return out;
    }
};

TEST(ChunkSight, SealedAndTurnedBackChunksAreUnseen) {
    const glm::vec3 in_the_air{16.0f, 48.0f, 16.0f};
    struct Case {
        const char* what;
        std::function<void(Slice&)> change;
        glm::vec3 eye;
        std::set<Key> unseen;
        std::optional<glm::vec3> looking_at = std::nullopt;
    };
    const Case cases[] = {
        // The shaft's tunnel shows the air chunk beyond it on +x and its neighbours' sides; the
        // air chunk on -x lies back towards the camera along x, which no straight line does; the
        // sealed cave and the rock under the tunnel are reached by nothing.
        {"the slice as it is", [](Slice&) {}, in_the_air, {{0, -1, 0}, {0, -2, 0}, {1, -2, 0}, {3, -2, 0}}},
        {"from over x 2 the shaft shows the tunnel's -x end and what lies past it, not the +x side",
         [](Slice&) {}, {80.0f, 40.0f, 16.0f}, {{2, -1, 0}, {3, -1, 0}, {1, -2, 0}, {2, -2, 0}, {3, -2, 0}}},
        {"rock whose blocks changed after its links were made counts as open",
         [](Slice& s) { s.put({0, 0, 0}, shaped([](unsigned, unsigned, unsigned) { return true; }), false); }, in_the_air,
         {{1, -2, 0}, {3, -2, 0}}},
        {"a chunk without links counts as open",
         [](Slice& s) { s.meshing.links.erase(ChunkPos{3, -1, 0}); }, in_the_air, {{0, -1, 0}, {0, -2, 0}, {1, -2, 0}}},
        {"the shaft filled in leaves only the tops and the layer under the air",
         [](Slice& s) { s.put({1, 0, 0}, shaped([](unsigned, unsigned, unsigned) { return true; })); }, in_the_air,
         {{0, -1, 0}, {1, -1, 0}, {2, -1, 0}, {3, -1, 0}, {0, -2, 0}, {1, -2, 0}, {2, -2, 0}, {3, -2, 0}}},
        {"a camera a block over the rock judges nothing", [](Slice&) {}, {16.0f, 32.5f, 16.0f}, {}},
        {"from over x 3 the shaft shows the -x side only", [](Slice&) {}, {112.0f, 48.0f, 16.0f},
         {{1, -2, 0}, {2, -2, 0}, {3, -2, 0}, {2, -1, 0}, {3, -1, 0}}},
        {"from over x 3 looking down and away from the shaft, only what the view reaches",
         [](Slice&) {}, {112.0f, 48.0f, 16.0f},
         {{0, -2, 0}, {1, -2, 0}, {2, -2, 0}, {3, -2, 0}, {0, -1, 0}, {1, -1, 0}, {2, -1, 0}, {3, -1, 0},
          {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
         glm::vec3(128.0f, 16.0f, 16.0f)},
        {"the same view turned back over the slice sees down the shaft", [](Slice&) {}, {112.0f, 48.0f, 16.0f},
         {{1, -2, 0}, {2, -2, 0}, {3, -2, 0}, {2, -1, 0}, {3, -1, 0}}, glm::vec3(40.0f, 0.0f, 16.0f)},
    };
    for (const Case& c : cases) {
        Slice s;
        c.change(s);
        EXPECT_EQ(s.unseen(c.eye, c.looking_at), c.unseen) << c.what;
    }
}

// A camera in a pocket a block and a half across, the rock of layer -2 around it and the sealed
// cave three chunks along x. A view wide enough for its near plane to reach past the block round
// the eye cuts the pocket's walls open and shows the cave's far wall through them; a usual view
// does not, and the cave stays out of its passes.
TEST(ChunkSight, AViewWhoseNearPlaneCutsTheRockJudgesNothing) {
    Slice s;
    s.put({0, -2, 0}, shaped([](unsigned x, unsigned y, unsigned z) {
        return !(x >= 28 && x <= 30 && y >= 15 && y <= 17 && z >= 15 && z <= 17);
    }));
    const glm::vec3 eye{29.5f, -47.5f, 16.5f};
    struct Case {
        const char* what;
        float aspect;
        glm::vec3 towards;
        bool judged;
    };
    const Case cases[] = {
        {"a 16:9 view towards the cave", 16.0f / 9.0f, {1, 0, 0}, true},
        {"a 16384 x 320 view across it", 16384.0f / 320.0f, {0, 0, -1}, false},
        {"a 320 x 16384 view towards it", 320.0f / 16384.0f, {1, 0, 0}, true},
    };
    for (const Case& c : cases) {
        const renderer::Projection projection = renderer::with_aspect(renderer::Perspective{}, c.aspect);
        const auto planes = renderer::side_planes(renderer::projection_matrix(projection) *
                                                  renderer::view_matrix(renderer::look_at(eye, eye + c.towards, {0, 1, 0})));
        const ChunkSight sight = chunk_sight(eye, s.mirror, s.meshing, planes, renderer::near_plane_reach(projection));
        EXPECT_EQ(sight.judged, c.judged) << c.what;
        EXPECT_EQ(sight.sees({3, -2, 0}), !c.judged) << c.what;
    }
}

// The walk spans the empty chunks between the eye and the slice: a free camera far above it or
// beside it judges nothing rather than walk them all every frame.
TEST(ChunkSight, AnEyeFarOutsideTheLoadedChunksJudgesNothing) {
    const Slice s;
    struct Case {
        const char* what;
        glm::vec3 eye;
        bool judged;
    };
    const Case cases[] = {
        {"eight layers over the top", {16.0f, 9 * 32 + 16.0f, 16.0f}, true},
        {"nine layers over it", {16.0f, 10 * 32 + 16.0f, 16.0f}, false},
        {"fifty kilometres up", {16.0f, 50000.0f, 16.0f}, false},
        {"nine chunks past the last along x", {12 * 32 + 16.0f, 48.0f, 16.0f}, false},
        {"eight chunks past the first along z", {16.0f, 48.0f, -8 * 32 + 16.0f}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk_sight(c.eye, s.mirror, s.meshing).judged, c.judged) << c.what;
    // From over the top the walk still leaves the sealed cave out.
    EXPECT_FALSE(chunk_sight(cases[0].eye, s.mirror, s.meshing).sees({3, -2, 0}));
}

}  // namespace
}  // namespace client::render::render_chunk_sight_test
