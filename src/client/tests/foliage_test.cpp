// Foliage: the variant table, the cell hash, the blades a chunk mesh job grows
// (cell rules, the cap, scorch), the material's wind and light pushes, and the
// streaming of chunks in and out of the radius on the null back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "base/hash.hpp"
#include "base/tests/waits.hpp"
#include "client/admin/panel.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/burn_store.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/scorch.hpp"
#include "client/foliage/blades.hpp"
#include "client/foliage/foliage.hpp"
#include "client/foliage/material.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/wind/wind.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/structure/blast.hpp"

namespace client::foliage::foliage_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using render::ChunkPos;
using voxel_core::BlockId;
using voxel_core::Chunk;
using namespace std::chrono_literals;

BlockId id(std::string_view name) { return *voxel_core::block_id_by_name(name); }

void set(Chunk& c, std::uint32_t x, std::uint32_t y, std::uint32_t z, BlockId b) {
    voxel_core::chunk_set_block(c, voxel_core::cell_index(x, y, z), b);
}

// A full layer of `block` at height y.
std::shared_ptr<Chunk> floor_chunk(BlockId block, std::uint32_t y) {
    auto c = std::make_shared<Chunk>();
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 32; ++x) set(*c, x, y, z, block);
    return c;
}

std::shared_ptr<const FoliageVariants> grey_table() {
    return std::make_shared<const FoliageVariants>(build_foliage_variants(nullptr));
}

struct Blade {
    std::array<glm::vec3, 5> p;
    std::array<glm::vec4, 5> c;
};

struct Grown {
    render::FoliageOutcome outcome;
    std::vector<Blade> blades;
    std::uint64_t fnv = 0;
};

void read_blades(const renderer::MeshData& m, Grown& g);

// Runs the chunk mesh job with foliage on the calling thread and reads the blades back.
Grown grow(std::shared_ptr<const Chunk> chunk, BladeInputs in, std::shared_ptr<const Chunk> above = nullptr,
           ChunkPos pos = {0, 0, 0}) {
    render::ChunkMeshInput input;
    input.chunk = std::move(chunk);
    input.pos = pos;
    input.neighbours[2] = std::move(above);
    if (!in.variants) in.variants = grey_table();
    input.foliage = std::make_shared<const FoliageJobInputs>(std::move(in));
    Grown g;
    g.outcome = render::run_chunk_mesh_job(input).foliage;
    if (!g.outcome.mesh) return g;
    read_blades(g.outcome.mesh->mesh, g);
    return g;
}

void read_blades(const renderer::MeshData& m, Grown& g) {
    g.fnv = base::fnv1a64(std::span<const std::uint8_t>(m.vertices));
    g.fnv = base::fnv1a64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(m.short_indices.data()),
                                                        m.short_indices.size() * 2),
                          g.fnv);
    const std::size_t n = m.vertices.size() / FOLIAGE_VERTEX_BYTES;
    g.blades.resize(n / 5);
    for (std::size_t v = 0; v < n; ++v) {
        std::memcpy(&g.blades[v / 5].p[v % 5], m.vertices.data() + v * FOLIAGE_VERTEX_BYTES, 12);
        std::memcpy(&g.blades[v / 5].c[v % 5], m.vertices.data() + v * FOLIAGE_VERTEX_BYTES + 32, 16);
    }
}

std::size_t blades_where(const Grown& g, const std::function<bool(const Blade&)>& pred) {
    return static_cast<std::size_t>(std::count_if(g.blades.begin(), g.blades.end(), pred));
}

bool west_half(const Blade& b) { return b.p[0].x < 16.0f; }

TEST(FoliageVariants, TableWithAndWithoutLayerColors) {
    const FoliageVariants grey = build_foliage_variants(nullptr);
    ASSERT_EQ(grey.size(), 4u);
    const std::array<std::string_view, 4> names{"grass", "moss", "grass_lush", "grass_dry"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(grey[i].block, id(names[i])) << names[i];
    EXPECT_EQ(grey[0], (FoliageVariant{id("grass"), FoliageKind::Grass, 0, 0.0f, glm::vec3(0.2f)}));
    EXPECT_EQ(grey[1], (FoliageVariant{id("moss"), FoliageKind::Moss, 0, 0.0f, glm::vec3(0.2f) * 0.8f}));
    EXPECT_EQ(grey[2], (FoliageVariant{id("grass_lush"), FoliageKind::Grass, 0, 0.15f, glm::vec3(0.2f)}));
    EXPECT_EQ(grey[3], (FoliageVariant{id("grass_dry"), FoliageKind::Grass, 1, 0.05f, glm::vec3(0.2f)}));

    render::LayerMeanColors colors;
    for (std::size_t l = 0; l < colors.means.size(); ++l)
        colors.means[l] = {0.01f * float(l), 0.5f, 1.0f - 0.01f * float(l)};
    const FoliageVariants tinted = build_foliage_variants(&colors);
    ASSERT_EQ(tinted.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t layer = voxel_core::block_def(static_cast<BlockId>(tinted[i].block))->faces[voxel_core::FACE_POS_Y];
        glm::vec3 want(colors.means[layer][0], colors.means[layer][1], colors.means[layer][2]);
        if (tinted[i].kind == FoliageKind::Moss) want *= 0.8f;
        EXPECT_EQ(tinted[i].color, want) << names[i] << ": the top face's layer colour";
        EXPECT_EQ(tinted[i].flower_chance, grey[i].flower_chance);
    }
    // The iterator steps past each record in block-id order and ends after the last.
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(next_foliage_variant(next, nullptr)->block, grey[i].block);
    EXPECT_FALSE(next_foliage_variant(next, nullptr).has_value());
}

TEST(FoliageHash, CellHashGoldens) {
    // From an independent implementation of the three wind steps.
    struct Case {
        std::uint64_t salt, index;
        std::int32_t x, y, z;
        std::uint32_t w;
        std::uint64_t hash;
    };
    for (const Case& c : {Case{FOLIAGE_SALT, 0, 0, 0, 0, 0, 0x9a0f4c0213451198ull},
                          Case{FOLIAGE_SALT, 1, 5, -1, 7, 0, 0xa3e4a52389b9baafull},
                          Case{FOLIAGE_SALT, 0, -33, 64, 1000, 0, 0xfb837f90c8666ee5ull},
                          Case{FOLIAGE_SALT, 6, 2147483647, -2147483647 - 1, -1, 0xFFFFFFFFu, 0xbe6a6379cf3cdcb2ull},
                          Case{0, 0, 0, 0, 0, 0, 0x238275bc38fcbe91ull}})
        EXPECT_EQ(cell_hash(c.salt, c.index, c.x, c.y, c.z, c.w), c.hash) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(FOLIAGE_SALT, 0x67726173735F6631ull);
}

TEST(FoliageBlades, OneBlockGrowsItsBladesAsTheHashGivesThem) {
    // Cell (5, 10, 5) carries foliage (bit 0 of its hash) with 5 blades; side and bottom faces carry none.
    auto c = std::make_shared<Chunk>();
    set(*c, 5, 10, 5, id("grass"));
    const Grown g = grow(c, {});
    ASSERT_TRUE(g.outcome.computed);
    ASSERT_TRUE(g.outcome.mesh.has_value());
    ASSERT_EQ(g.blades.size(), 5u);
    EXPECT_EQ(g.outcome.mesh->blades, 5u);
    const renderer::MeshData& m = g.outcome.mesh->mesh;
    EXPECT_EQ(m.short_indices.size(), 45u);
    EXPECT_TRUE(m.indices.empty());
    const std::array<std::uint16_t, 9> pattern{0, 1, 3, 0, 3, 2, 2, 3, 4};
    for (std::size_t i = 0; i < 45; ++i) EXPECT_EQ(std::size_t{m.short_indices[i]}, pattern[i % 9] + 5 * (i / 9));
    const std::vector<std::uint32_t> locations{0, 1, 2, 5};
    ASSERT_EQ(m.layout.attributes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m.layout.attributes[i].location, locations[i]);

    // Blade 1, worked out by hand from its hash (grey grass, no flower).
    const Blade& b = g.blades[0];
    const std::array<glm::vec3, 5> p{glm::vec3(5.382742747f, 11.0f, 5.803376424f), glm::vec3(5.494904312f, 11.0f, 5.846035341f),
                                     glm::vec3(5.407386621f, 11.176666667f, 5.789215362f),
                                     glm::vec3(5.485899717f, 11.176666667f, 5.819076604f),
                                     glm::vec3(5.470102089f, 11.353333333f, 5.742466286f)};
    const std::array<float, 5> shade{0.133082353f, 0.133082353f, 0.1616f, 0.1616f, 0.190117647f};
    const std::array<float, 5> f{0.0f, 0.0f, 0.5f, 0.5f, 1.0f};
    for (std::size_t v = 0; v < 5; ++v) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(b.p[v][a], p[v][a], 2e-5f) << "vertex " << v << " axis " << a;
        EXPECT_NEAR(b.c[v].r, shade[v], 2e-6f) << v;
        EXPECT_EQ(b.c[v].a, f[v]) << "alpha is the height fraction";
    }
    for (const Blade& blade : g.blades) {
        EXPECT_EQ(blade.p[0].y, 11.0f) << "every blade stands on the top face";
        EXPECT_GT(blade.p[0].x, 5.0f);
        EXPECT_LT(blade.p[0].x, 6.0f);
    }
    const glm::vec3 lo = g.outcome.mesh->center - g.outcome.mesh->half_extents;
    EXPECT_GE(lo.y, 11.0f);
}

TEST(FoliageBlades, SameBlocksGiveTheSameBitsOnEveryRunAndThread) {
    // Grass, lush and dry grass and moss in bands, so flowers and moss blades are in the mesh.
    auto c = floor_chunk(id("grass"), 10);
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::array<BlockId, 4> band{id("grass"), id("grass_lush"), id("grass_dry"), id("moss")};
            set(*c, x, 10, z, band[x / 8]);
        }
    const ChunkPos pos{-3, 1, 7};
    const Grown first = grow(c, {}, nullptr, pos);
    const Grown again = grow(c, {}, nullptr, pos);
    Grown other;
    std::thread([&] { other = grow(c, {}, nullptr, pos); }).join();
    ASSERT_FALSE(first.blades.empty());
    EXPECT_EQ(first.fnv, again.fnv);
    EXPECT_EQ(first.fnv, other.fnv);
    // Another chunk position gives other blades: the hash takes world coordinates.
    EXPECT_NE(grow(c, {}, nullptr, {-3, 1, 8}).fnv, first.fnv);
    // Lush grass has flowers: a tip colour that is not the base's grey.
    EXPECT_GT(blades_where(first, [](const Blade& b) { return b.p[0].x >= 8 && b.p[0].x < 16 && b.c[4].r != b.c[4].g; }), 0u);
    EXPECT_EQ(blades_where(first, [](const Blade& b) { return b.p[0].x < 8 && b.c[4].r != b.c[4].g; }), 0u);
    // Moss blades are the tall ones: at least 0.6 high.
    EXPECT_EQ(blades_where(first, [](const Blade& b) { return b.p[0].x >= 24 && b.p[4].y - b.p[0].y < 0.6f - 1e-5f; }), 0u);
}

TEST(FoliageBlades, CellRules) {
    // A full grass floor at y 10 grows 2330 blades (counted by an independent walk of the hash).
    const BlockId grass = id("grass"), stone = id("stone");
    const Grown open = grow(floor_chunk(grass, 10), {});
    ASSERT_EQ(open.blades.size(), 2330u);
    const std::size_t west = blades_where(open, west_half);
    ASSERT_GT(west, 0u);

    auto levels_at = [](std::uint32_t y, std::uint8_t level) {
        auto l = std::make_shared<game::mirror::LevelArray>();
        l->fill(0);
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 16; ++x) (*l)[voxel_core::cell_index(x, y, z)] = level;
        return l;
    };
    auto sea_from = [](std::uint8_t bottom) {
        auto g = std::make_shared<voxel_core::ChunkGenWater>();
        g->bottom.fill(voxel_core::WATER_NO_BASE);
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 16; ++x) g->bottom[x + 32 * z] = bottom;
        return g;
    };
    struct Case {
        const char* name;
        std::function<Grown()> run;
        bool west_grows;
    };
    const std::vector<Case> cases{
        // A torch is not solid: the top faces under it are meshed, and the air rule keeps them bare.
        {"a torch over the grass",
         [&] {
             auto c = floor_chunk(grass, 10);
             for (std::uint32_t z = 0; z < 32; ++z)
                 for (std::uint32_t x = 0; x < 16; ++x) set(*c, x, 11, z, id("torch"));
             return grow(c, {});
         },
         false},
        {"full water levels over the grass",
         [&] {
             BladeInputs in;
             in.water.levels = levels_at(11, 7);
             return grow(floor_chunk(grass, 10), std::move(in));
         },
         false},
        {"only the high bits of the level byte",
         [&] {
             BladeInputs in;
             in.water.levels = levels_at(11, 0xF0);
             return grow(floor_chunk(grass, 10), std::move(in));
         },
         true},
        {"generated sea over the grass",
         [&] {
             BladeInputs in;
             in.water.gen = sea_from(11);
             return grow(floor_chunk(grass, 10), std::move(in));
         },
         false},
        {"generated sea starting above the cell",
         [&] {
             BladeInputs in;
             in.water.gen = sea_from(12);
             return grow(floor_chunk(grass, 10), std::move(in));
         },
         true},
        {"the chunk above's water does not reach a low floor",
         [&] {
             BladeInputs in;
             in.water_above.levels = levels_at(0, 15);
             return grow(floor_chunk(grass, 10), std::move(in));
         },
         true},
        {"stone floor",
         [&] { return grow(floor_chunk(stone, 10), {}); },
         false},
    };
    for (const Case& c : cases) {
        const Grown g = c.run();
        ASSERT_TRUE(g.outcome.computed) << c.name;
        EXPECT_EQ(blades_where(g, west_half), c.west_grows ? west : 0u) << c.name;
        if (std::string_view(c.name) != "stone floor")
            EXPECT_EQ(g.blades.size() - blades_where(g, west_half), open.blades.size() - west) << c.name << ": the east half";
        else
            EXPECT_FALSE(g.outcome.mesh.has_value()) << "no blades is its own state";
    }

    // The top layer looks into the chunk above: passing without one, else its block and water at y 0.
    const Grown top = grow(floor_chunk(grass, 31), {});
    const std::size_t top_west = blades_where(top, west_half);
    ASSERT_GT(top_west, 0u);
    auto roof = std::make_shared<Chunk>();
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 16; ++x) set(*roof, x, 0, z, id("torch"));
    EXPECT_EQ(blades_where(grow(floor_chunk(grass, 31), {}, roof), west_half), 0u) << "a block in the chunk above";
    BladeInputs wet;
    wet.water_above.levels = levels_at(0, 15);
    EXPECT_EQ(blades_where(grow(floor_chunk(grass, 31), std::move(wet)), west_half), 0u) << "water in the chunk above";
    BladeInputs own;
    own.water.levels = levels_at(0, 15);
    EXPECT_EQ(blades_where(grow(floor_chunk(grass, 31), std::move(own)), west_half), top_west)
        << "the chunk's own water at y 0 is not over its top layer";

    // A job without foliage reports it as not computed.
    render::ChunkMeshInput plain;
    plain.chunk = floor_chunk(grass, 10);
    EXPECT_FALSE(render::run_chunk_mesh_job(plain).foliage.computed);
    // A foliage-only job grows the same blades and builds no block mesh.
    plain.mesh_blocks = false;
    plain.foliage = std::make_shared<const FoliageJobInputs>(BladeInputs{grey_table(), {}, {}, {}});
    const render::ChunkMeshOutput only = render::run_chunk_mesh_job(plain);
    EXPECT_FALSE(only.mesh.has_value());
    ASSERT_TRUE(only.foliage.mesh.has_value());
    EXPECT_EQ(only.foliage.mesh->blades, 2330u);
}

TEST(FoliageBlades, TheCapStopsTheChunkAtTheCellThatWouldPassIt) {
    // Grass floors at every other height: far more eligible cells than 4096 blades.
    auto c = std::make_shared<Chunk>();
    for (std::uint32_t y = 0; y < 32; y += 2)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x) set(*c, x, y, z, id("grass"));
    const Grown g = grow(c, {});
    ASSERT_TRUE(g.outcome.mesh.has_value());
    EXPECT_LE(g.blades.size(), MAX_CHUNK_BLADES);
    EXPECT_GT(g.blades.size(), MAX_CHUNK_BLADES - 6) << "only the cell that would pass the cap is left out";
    EXPECT_LT(g.outcome.mesh->mesh.vertices.size() / FOLIAGE_VERTEX_BYTES, 20481u);
    // Generation stops for the chunk: the floors it reached are a prefix of the mesh's quads, so
    // some floor is left bare.
    std::set<float> floors;
    for (const Blade& b : g.blades) floors.insert(b.p[0].y);
    EXPECT_LT(floors.size(), 16u);
}

TEST(FoliageBlades, ScorchShortensDarkensOrClears) {
    const BlockId grass = id("grass");
    const Grown plain = grow(floor_chunk(grass, 10), {});
    auto scorched = [&](std::initializer_list<render::BurnSample> marks) {
        BladeInputs in;
        for (const render::BurnSample& s : marks) in.scorch.add(s);
        return grow(floor_chunk(grass, 10), std::move(in));
    };
    // Every column of the west half marked, at several heights of the cell index' column.
    auto west_marks = [&](std::uint8_t m, BlockId block) {
        BladeInputs in;
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 16; ++x) in.scorch.add({x + 32 * z, {2, 3}, {0, m, 0, 0}, block});
        return grow(floor_chunk(grass, 10), std::move(in));
    };
    EXPECT_EQ(west_marks(63, grass).fnv, plain.fnv) << "below 64 nothing changes";
    EXPECT_EQ(west_marks(255, id("stone")).fnv, plain.fnv) << "a mark on stone changes nothing";
    const Grown bare = west_marks(255, grass);
    EXPECT_EQ(blades_where(bare, west_half), 0u) << "level 3 is bare";
    EXPECT_EQ(bare.blades.size(), plain.blades.size() - blades_where(plain, west_half));

    // Level 2 (s = 2/3): the same blades, shortened toward their bases and charred.
    const Grown dark = west_marks(100, grass);
    ASSERT_EQ(dark.blades.size(), plain.blades.size());
    const float s = 2.0f / 3.0f;
    for (std::size_t i = 0; i < plain.blades.size(); ++i) {
        const Blade &a = plain.blades[i], &b = dark.blades[i];
        if (!west_half(a)) {
            EXPECT_EQ(b.p[4], a.p[4]);
            continue;
        }
        for (std::size_t v = 0; v < 5; ++v) {
            const float y0 = a.p[0].y;
            const float want_y = v < 2 ? a.p[v].y : y0 + (1.0f - 0.7f * s) * (a.p[v].y - y0);
            EXPECT_FLOAT_EQ(b.p[v].y, want_y);
            EXPECT_EQ(b.p[v].x, a.p[v].x);
            const glm::vec3 want = glm::vec3(a.c[v]) * (1.0f - s) + s * glm::vec3(0.03f, 0.024f, 0.018f);
            EXPECT_NEAR(b.c[v].r, want.r, 1e-6f);
            EXPECT_NEAR(b.c[v].b, want.b, 1e-6f);
            EXPECT_EQ(b.c[v].a, a.c[v].a) << "the height fraction stays";
        }
    }
    // Two marks in a column: the stronger wins, in either order.
    const render::BurnSample weak{37, {2, 3}, {70, 0, 0, 0}, grass}, strong{37, {2, 3}, {0, 0, 200, 0}, grass};
    EXPECT_EQ(scorched({weak, strong}).fnv, scorched({strong, weak}).fnv);
}

TEST(FoliageMaterial, SwayAndDriftFollowTheWind) {
    const glm::vec4 none(0.0f);
    // Held: the clock lane carries the held time, the drift stays zero.
    const auto held = next_sway(none, none, {-5.0f, 3.8f}, 1000.0f, 64.0f, 12.0f);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->sway, glm::vec4(-5.0f, 3.8f, 1000.0f, 64.0f));
    EXPECT_EQ(held->drift, none);
    // Released: the zero drift is carried forward from time stamp 0 with the held wind.
    const auto released = next_sway(held->sway, held->drift, {-5.0f, 3.8f}, -1.0f, 64.0f, 7.5f);
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->drift, glm::vec4(-5.0f * 7.5f, 3.8f * 7.5f, 7.5f, 0.0f));
    EXPECT_EQ(released->sway, glm::vec4(-5.0f, 3.8f, -1.0f, 64.0f));
    const glm::vec4 s = released->sway, d = released->drift;
    struct Case {
        const char* name;
        glm::vec2 wind;
        float radius;
        bool writes;
    };
    for (const Case& c : {Case{"unchanged", {-5.0f, 3.8f}, 64.0f, false}, Case{"0.04 m/s", {-5.04f, 3.8f}, 64.0f, false},
                          Case{"0.06 m/s", {-5.0f, 3.86f}, 64.0f, true}, Case{"radius", {-5.0f, 3.8f}, 32.0f, true},
                          Case{"not a number", {std::nanf(""), 3.8f}, 64.0f, true}})
        EXPECT_EQ(next_sway(s, d, c.wind, -1.0f, c.radius, 9.0f).has_value(), c.writes) << c.name;
    // A live change carries the old wind's drift up to now: the displacement is continuous.
    const float t = 20.0f;
    const auto moved = next_sway(s, d, {2.0f, 1.0f}, -1.0f, 64.0f, t);
    ASSERT_TRUE(moved.has_value());
    const glm::vec2 before = glm::vec2(d) + glm::vec2(s) * (t - d.z);
    const glm::vec2 after = glm::vec2(moved->drift) + glm::vec2(moved->sway) * (t - moved->drift.z);
    EXPECT_NEAR(before.x, after.x, 1e-4f);
    EXPECT_NEAR(before.y, after.y, 1e-4f);
}

// The chunk pipeline with foliage on the null back end, around a camera.
struct Harness {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    renderer::RenderAssets assets;
    std::shared_ptr<engine::Instant> now = std::make_shared<engine::Instant>();
    engine::Entity camera;

    // With burns: the fire's burn store and blast scorch, as the game has them.
    explicit Harness(float radius, bool with_burns = false) {
        app->insert_resource(engine::Clock{[t = now] { return *t; }});
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(ClientWorld{});
        app->add_plugin(render::ChunkRenderPlugin{});
        app->insert_resource(render::MeshAssets{&assets});
        app->insert_resource(render::ChunkMaterial{assets.add_material({})});
        app->insert_resource(render::WaterMaterial{assets.add_material({})});
        app->add_plugin(FoliagePlugin{radius});
        if (with_burns) {
            app->insert_resource(client::spans::FrameSpans{});
            app->configure_sets(engine::Update, engine::sets(fire::FIRE_SYSTEMS));
            app->add_plugin(fire::BurntPlugin{});
            app->add_plugin(fire::ScorchPlugin{});
        }
        app->finish();
        app->cleanup();
        camera = w().spawn(visuals::ChunkViewer{}, visuals::Transform{glm::vec3(16.0f, 20.0f, 16.0f)});
    }
    engine::World& w() { return app->world(); }
    Foliage& f() { return w().resource_mut<Foliage>(); }
    render::ChunkMeshing& m() { return w().resource_mut<render::ChunkMeshing>(); }
    ClientWorld& mirror() { return w().resource_mut<ClientWorld>(); }
    void update() {
        *now += 16ms;
        app->update();
    }
    void move_camera(glm::vec3 p) { w().get_mut<visuals::Transform>(camera)->translation = p; }
    // Updates until no job runs and nothing is waiting to be meshed.
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            update();
            if (m().jobs.empty() && m().dirty.empty()) return;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the chunk mesh jobs did not finish";
    }
    // A grass floor chunk (unless given) at (0, 0, 0) with empty chunks on its six sides.
    void load_meadow(std::shared_ptr<const Chunk> ground = floor_chunk(id("grass"), 10)) {
        mirror().insert_chunk({0, 0, 0}, std::move(ground));
        w().send(ChunkEvent{ChunkEventKind::Loaded, 0, {0, 0, 0}, 0});
        for (unsigned f = 0; f < 6; ++f) {
            const ChunkPos n = render::face_step({0, 0, 0}, f);
            mirror().insert_chunk(n, std::make_shared<const Chunk>());
            w().send(ChunkEvent{ChunkEventKind::Loaded, 0, n, 0});
        }
        settle();
    }
    const FoliageEntry* entry() {
        const auto it = f().spawned.find({0, 0, 0});
        return it == f().spawned.end() ? nullptr : &it->second;
    }
    // A foliage-only job for (0, 0, 0) made from what the world holds now, which waits for the
    // gate before it runs; the meshing sees it running.
    void hold_job(std::shared_future<void> gate) {
        render::ChunkMeshInput in = render::chunk_mesh_input(mirror(), {0, 0, 0}, false);
        in.foliage = foliage_job_for(w(), {0, 0, 0});
        m().in_flight.insert({0, 0, 0});
        m().jobs.push_back({{0, 0, 0}, w().resource_mut<engine::TaskPools>().async_compute.spawn([gate, in] {
                                gate.wait();
                                return render::run_chunk_mesh_job(in);
                            })});
    }
    void finish_jobs() {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        for (render::ChunkMeshJob& j : m().jobs)
            while (!j.task.is_finished() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    }
};

struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST(FoliageStreaming, AMeadowGetsOneEntityThatRemeshingKeeps) {
    Harness h(64.0f);
    h.load_meadow();
    const FoliageEntry* e = h.entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->blades, 2330u);
    EXPECT_EQ(h.f().blade_total, 2330u);
    EXPECT_EQ(e->range, 64.0f + 28.5f);
    EXPECT_TRUE(h.f().done.contains({0, 0, 0}));
    const engine::Entity entity = e->entity;
    const render::MeshDraw* d = h.w().get<render::MeshDraw>(entity);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->material, h.f().material);
    const renderer::Material* material = h.assets.material(h.f().material);
    ASSERT_NE(material, nullptr) << "the start-up made the shared material";
    EXPECT_EQ(material->pipeline, FOLIAGE_PIPELINE);
    EXPECT_EQ(h.w().get<render::Transform>(entity)->translation, glm::vec3(0.0f));
    EXPECT_NE(h.w().get<render::NoShadow>(entity), nullptr);
    const renderer::MeshId first_mesh = d->mesh;

    // A soft change above sends the chunk below back; its foliage is remade in place.
    h.w().send(ChunkEvent{ChunkEventKind::SoftChanged, 0, {0, 1, 0}, 0});
    h.update();
    EXPECT_FALSE(h.f().done.contains({0, 0, 0}));
    EXPECT_TRUE(h.m().in_flight.contains({0, 0, 0}) || h.m().dirty.contains({0, 0, 0})) << "asked for again at once";
    h.settle();
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_EQ(h.entry()->entity, entity) << "the same entity";
    EXPECT_NE(h.w().get<render::MeshDraw>(entity)->mesh, first_mesh);
    EXPECT_EQ(h.assets.mesh(first_mesh), nullptr) << "the old mesh is freed";
    EXPECT_EQ(h.f().blade_total, 2330u);

    // A water change on the chunk itself sends it and the chunk below back.
    h.f().done.insert({0, -1, 0});
    h.w().send(ChunkEvent{ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    h.update();
    EXPECT_FALSE(h.f().done.contains({0, -1, 0}));
    h.settle();
    EXPECT_TRUE(h.f().done.contains({0, 0, 0}));

    // The range keeps the radius of the spawn.
    h.f().radius = 32.0f;
    h.update();
    EXPECT_EQ(h.entry()->range, 64.0f + 28.5f);
}

TEST(FoliageStreaming, ABlastScorchWithersTheGrassAroundIt) {
    Harness h(64.0f, true);
    h.load_meadow();
    ASSERT_NE(h.entry(), nullptr);
    const std::uint32_t before = h.entry()->blades;
    // A blast on the meadow: its scorch falls due a quarter second later, the burn store takes
    // it, and the chunk's foliage is grown again from the marks.
    h.w().send(game::mirror::FxEvent{{16, 11, 16}, 0, 255, 0, false});
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up) {
        h.update();
        const auto& scorches = h.w().resource<fire::BlastScorches>();
        if (scorches.pending.empty() && scorches.chunks.empty() && h.m().jobs.empty() && h.m().dirty.empty()) break;
        std::this_thread::sleep_for(1ms);
    }
    const auto& store = h.w().resource<fire::BurnStore>();
    ASSERT_TRUE(store.chunks.contains({0, 0, 0})) << "the scorch reached the burn store";
    const std::vector<fire::BurnMark> marks = store.marks_of({0, 0, 0});
    EXPECT_GT(marks.size(), 40u);
    for (const fire::BurnMark& m : marks) EXPECT_EQ(m.kind, fire::MARK_SCORCH);
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_LT(h.entry()->blades, before) << "the scorched grass lost blades";
    const auto job = foliage_job_for(h.w(), {0, 0, 0});
    ASSERT_NE(job, nullptr);
    const auto& scorch = static_cast<const FoliageJobInputs&>(*job).inputs().scorch;
    EXPECT_TRUE(scorch.present(16 + 32 * 16));
    EXPECT_EQ(scorch.level(16 + 32 * 16), 3u) << "full darkness at the centre";
    EXPECT_FALSE(scorch.present(0)) << "a corner of the chunk, out of reach";
}

// The blocks of one chunk at (0, 0, 0) for the blast's rays; nothing is loaded round it.
class ChunkBlastWorld final : public voxel_core::structure::BlastWorld {
public:
    explicit ChunkBlastWorld(const Chunk& c) : chunk_(c) {}
    std::optional<BlockId> loaded_block_at(voxel_core::BlockPos p) const override {
        if (std::min({p.x, p.y, p.z}) < 0 || std::max({p.x, p.y, p.z}) > 31) return std::nullopt;
        return chunk_.block_at(voxel_core::cell_index(std::uint32_t(p.x), std::uint32_t(p.y), std::uint32_t(p.z)));
    }
    std::uint32_t fluid_mass_at(voxel_core::BlockPos) const override { return 0; }

private:
    const Chunk& chunk_;
};

TEST(FoliageStreaming, ATntBlastInAStoneHearthWithersARingOutsideItsCrater) {
    // A meadow on soil, and lit TNT on it at (16, 11, 16) in a hearth of stone: a 3 x 3 floor in
    // place of the grass under it and a ring of eight stones round it. Without the hearth the
    // crater swallows every cell the scorch reaches (2.46 m); with it the crater stays inside.
    const BlockId grass = id("grass"), dirt = id("dirt"), stone = id("stone");
    auto ground = std::make_shared<Chunk>();
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 32; ++x) {
            for (std::uint32_t y = 0; y < 6; ++y) set(*ground, x, y, z, stone);
            for (std::uint32_t y = 6; y < 10; ++y) set(*ground, x, y, z, dirt);
            set(*ground, x, 10, z, grass);
        }
    const auto in_hearth = [](voxel_core::BlockPos p) {
        return std::abs(p.x - 16) <= 1 && std::abs(p.z - 16) <= 1 && (p.y == 10 || p.y == 11);
    };
    for (std::uint32_t z = 15; z <= 17; ++z)
        for (std::uint32_t x = 15; x <= 17; ++x) set(*ground, x, 10, z, stone), set(*ground, x, 11, z, stone);
    set(*ground, 16, 11, 16, voxel_core::blocks::TNT_LIT);

    // The server's rays, on a few ticks (each ray's strength is drawn from the tick): the stone
    // breaks, nothing beyond it does.
    const voxel_core::structure::JobRunner in_order = [](std::size_t n, const std::function<void(std::size_t)>& job) {
        for (std::size_t k = 0; k < n; ++k) job(k);
    };
    std::vector<voxel_core::BlockPos> crater;
    for (const std::uint64_t tick : {1u, 977u, 40503u, 123457u}) {
        const auto out = voxel_core::structure::compute_blast(ChunkBlastWorld(*ground), {16, 11, 16}, 1, 0x5eed, tick, in_order);
        EXPECT_EQ(out.breaks.size(), 17u) << "the 17 stones, tick " << tick;
        for (const voxel_core::BlockPos& p : out.breaks) EXPECT_TRUE(in_hearth(p)) << p.x << " " << p.y << " " << p.z << ", tick " << tick;
        if (crater.empty()) crater = out.breaks;
    }
    auto dug = std::make_shared<Chunk>(*ground);
    for (const voxel_core::BlockPos& p : crater) set(*dug, std::uint32_t(p.x), std::uint32_t(p.y), std::uint32_t(p.z), voxel_core::blocks::AIR);
    set(*dug, 16, 11, 16, voxel_core::blocks::AIR);

    // The blast's power byte is its radius. The client may meet the event with the hearth still
    // in its mirror or the crater already dug: either way the same ring withers.
    for (const bool dug_first : {false, true}) {
        SCOPED_TRACE(dug_first ? "crater in the mirror" : "hearth in the mirror");
        Harness h(64.0f, true);
        h.load_meadow(dug_first ? std::shared_ptr<const Chunk>(dug) : std::shared_ptr<const Chunk>(ground));
        ASSERT_NE(h.entry(), nullptr);
        Grown healthy;
        read_blades(h.assets.mesh(h.w().get<render::MeshDraw>(h.entry()->entity)->mesh)->value, healthy);
        h.w().send(game::mirror::FxEvent{{16, 11, 16}, 0, 7, 0, false});
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        const auto stamped = [&] { return h.w().resource<fire::BurnStore>().chunks.contains({0, 0, 0}); };
        while (!stamped() && std::chrono::steady_clock::now() < give_up) h.update();
        ASSERT_TRUE(stamped()) << "the scorch fell due";
        if (!dug_first) {
            for (const voxel_core::BlockPos& p : crater) h.mirror().set_block(p, voxel_core::blocks::AIR, h.w());
            h.mirror().set_block({16, 11, 16}, voxel_core::blocks::AIR, h.w());
        }
        while (std::chrono::steady_clock::now() < give_up) {
            h.update();
            const auto& scorches = h.w().resource<fire::BlastScorches>();
            if (scorches.chunks.empty() && h.m().jobs.empty() && h.m().dirty.empty()) break;
            std::this_thread::sleep_for(1ms);
        }
        const auto job = foliage_job_for(h.w(), {0, 0, 0});
        ASSERT_NE(job, nullptr);
        const auto& scorch = static_cast<const FoliageJobInputs&>(*job).inputs().scorch;
        // The twelve grass columns just outside the ring, two from the centre and at most one
        // aside, keep level 2 (their nearest corner 1.58 m off, 98 of 255); the crater's soil
        // and everything farther carry nothing.
        const auto ring = [](int x, int z) {
            const int a = std::abs(x - 16), b = std::abs(z - 16);
            return std::max(a, b) == 2 && std::min(a, b) <= 1;
        };
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) {
                const std::uint32_t c = std::uint32_t(x + 32 * z);
                EXPECT_EQ(scorch.present(c), ring(x, z)) << x << " " << z;
                if (ring(x, z)) {
                    EXPECT_EQ(scorch.level(c), 2u) << x << " " << z;
                }
            }
        // Their blades stand as before, a little over half as tall and charred; the rest of the
        // meadow is as it was.
        Grown now;
        read_blades(h.assets.mesh(h.w().get<render::MeshDraw>(h.entry()->entity)->mesh)->value, now);
        ASSERT_EQ(now.blades.size(), healthy.blades.size());
        std::size_t withered = 0;
        for (std::size_t i = 0; i < now.blades.size(); ++i) {
            const Blade &a = healthy.blades[i], &b = now.blades[i];
            ASSERT_EQ(b.p[0], a.p[0]);
            if (!ring(int(std::floor(a.p[0].x)), int(std::floor(a.p[0].z)))) {
                EXPECT_EQ(b.p[4], a.p[4]);
                continue;
            }
            ++withered;
            EXPECT_NEAR(b.p[4].y - b.p[0].y, (1.0f - 0.7f * 2.0f / 3.0f) * (a.p[4].y - a.p[0].y), 1e-5f);
            EXPECT_LT(b.c[4].g, 0.5f * a.c[4].g);
        }
        EXPECT_GE(withered, 12u) << "blades on the ring";
    }
}

TEST(FoliageStreaming, WithoutACameraOnlyTheEventsCount) {
    Harness h(64.0f);
    h.load_meadow();
    ASSERT_NE(h.entry(), nullptr);
    h.w().despawn(h.camera);
    h.w().send(ChunkEvent{ChunkEventKind::SoftChanged, 0, {0, 0, 0}, 0});
    h.update();
    h.update();
    EXPECT_FALSE(h.f().done.contains({0, 0, 0}));
    EXPECT_FALSE(h.m().dirty.contains({0, 0, 0})) << "nothing is asked for";
    EXPECT_NE(h.entry(), nullptr) << "nothing is dropped";
}

TEST(FoliageStreaming, UnloadAndDistanceDropTheEntity) {
    Harness h(64.0f);
    h.load_meadow();
    ASSERT_NE(h.entry(), nullptr);
    const engine::Entity entity = h.entry()->entity;
    h.mirror().remove_chunk({0, 0, 0});
    h.w().send(ChunkEvent{ChunkEventKind::Unloaded, 0, {0, 0, 0}, 0});
    h.update();
    h.update();
    EXPECT_EQ(h.entry(), nullptr) << "unloaded inside the radius";
    EXPECT_EQ(h.f().blade_total, 0u);
    EXPECT_FALSE(h.w().is_alive(entity));
    EXPECT_FALSE(h.f().done.contains({0, 0, 0}));

    // Radius 0: nothing carries foliage, and what stands farther than 16 blocks goes.
    Harness off(64.0f);
    off.load_meadow();
    ASSERT_NE(off.entry(), nullptr);
    off.f().radius = 0.0f;
    off.move_camera({16.0f, 20.0f, 40.0f});  // 8 blocks from the chunk: kept
    off.update();
    EXPECT_NE(off.entry(), nullptr);
    off.move_camera({16.0f, 20.0f, 60.0f});  // 28 blocks
    off.update();
    EXPECT_EQ(off.entry(), nullptr);
    EXPECT_TRUE(off.f().done.empty());
    off.move_camera({16.0f, 20.0f, 16.0f});
    off.m().mark_mesh_dirty({0, 0, 0}, true);
    off.settle();
    EXPECT_EQ(off.entry(), nullptr) << "a job made at radius 0 carries no foliage";
    EXPECT_FALSE(off.f().done.contains({0, 0, 0}));
}

// Water that floods the meadow while a job for it is still out: the job's blades, grown from the
// dry ground, are not the last word; the flooded chunk is grown again and ends bare.
TEST(FoliageStreaming, WaterArrivingWhileAJobRunsIsNotLost) {
    Harness h(64.0f);
    h.load_meadow();
    ASSERT_NE(h.entry(), nullptr);
    Gate gate;
    h.hold_job(gate.opened);
    auto flood = std::make_shared<game::mirror::LevelArray>();
    for (std::uint32_t z = 0; z < 32; ++z)
        for (std::uint32_t x = 0; x < 32; ++x) (*flood)[voxel_core::cell_index(x, 11, z)] = 8;
    h.mirror().levels[{0, 0, 0}] = flood;
    h.w().send(ChunkEvent{ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    h.update();
    gate.open.set_value();
    h.finish_jobs();
    h.settle();
    EXPECT_EQ(h.entry(), nullptr) << "no blade stands under the water";
    EXPECT_EQ(h.f().blade_total, 0u);
    EXPECT_TRUE(h.f().done.contains({0, 0, 0}));
    EXPECT_TRUE(h.f().behind.empty());
}

TEST(FoliageMaterial, PushesWriteOnlyWhatChanged) {
    Harness h(64.0f);
    h.update();
    const renderer::MaterialId id = h.f().material;
    ASSERT_NE(h.assets.material(id), nullptr);
    const auto uniforms = [&] { return h.assets.material(id)->uniforms; };
    const auto version = [&] { return h.assets.material_entry(id)->version; };
    namespace fb = foliage_block;
    EXPECT_EQ(read_lane(uniforms(), fb::LIGHT_PARAMS), glm::vec4(0.75f, 12.0f, 1.0f, 1.0f));
    EXPECT_EQ(read_lane(uniforms(), fb::LIGHT_PARAMS + 16), glm::vec4(12.0f, 0.0f, 0.0f, 0.2f));
    EXPECT_EQ(read_lane(uniforms(), fb::SURFACE), glm::vec4(0.8f, 0.32f, 0.0f, 0.0f));
    const std::uint64_t start = version();
    h.update();
    EXPECT_EQ(version(), start) << "a steady frame writes nothing";

    h.w().insert_resource(visuals::LightClock::pinned(4000.5f));
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::LIGHT_PARAMS + 16), glm::vec4(12.0f, 0.0f, 400.5f, 0.2f));
    h.w().insert_resource(visuals::LightClock::live());
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::LIGHT_PARAMS + 16), glm::vec4(12.0f, 1.0f, 0.0f, 0.2f));
    h.w().insert_resource(admin::NightVision{true});
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::AID).x, NIGHT_VISION_LIFT);
    h.w().resource_mut<admin::NightVision>().on = false;
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::AID), glm::vec4(0.0f));
    const std::uint64_t lit = version();
    h.update();
    EXPECT_EQ(version(), lit);

    // A held wind, then the same wind released: the drift starts from the held sway.
    h.w().insert_resource(wind::Wind{1000.0, 7, glm::vec3(-5.0f, 0.0f, 3.8f), true});
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::SWAY), glm::vec4(-5.0f, 3.8f, 1000.0f, 64.0f));
    EXPECT_EQ(read_lane(uniforms(), fb::DRIFT), glm::vec4(0.0f));
    h.w().resource_mut<wind::Wind>().held = false;
    h.update();
    const float t = static_cast<float>(std::fmod(h.w().resource<engine::Time>().elapsed_secs(), 3600.0));
    EXPECT_EQ(read_lane(uniforms(), fb::DRIFT), glm::vec4(-5.0f * t, 3.8f * t, t, 0.0f));
    const std::uint64_t windy = version();
    h.update();
    EXPECT_EQ(version(), windy) << "the same live wind writes nothing";
    h.f().radius = 32.0f;
    h.update();
    EXPECT_EQ(read_lane(uniforms(), fb::SWAY).w, 32.0f);
}

}  // namespace
}  // namespace client::foliage::foliage_test
