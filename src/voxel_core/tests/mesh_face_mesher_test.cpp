/*
 * Checks the face mesher against a slow mesher that works cell by cell and has to produce the same
 * vertices in the same order. A World holds a centre chunk and its six neighbours; run() refreshes
 * its views, meshes it into buffers with various leftovers and returns the lists, which
 * expect_same compares with reference_mesh. A second check rebuilds the covered cells from the
 * quads, so it does not rest on how the reference merges. Further tests use small hand-made chunks
 * for flags, layers, texture offsets, the interleaved output and the test for present neighbours.
 */
#include "voxel_core/mesh/face_mesher.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "voxel_core/tests/mesh_bench_chunks.hpp"

namespace voxel_core_mesh_face_mesher_test {

namespace {

using namespace voxel_core::mesh;
using voxel_core::ChunkPos;
using voxel_core::testing::make_chunk;
using voxel_core::testing::random_chunk;
using voxel_core::testing::TestChunk;
using voxel_core::testing::uniform_chunk;
using ChunkPtr = std::shared_ptr<TestChunk>;

// A centre chunk, which has to be set, and six neighbours in STEP order, where null means absent.
// refresh() has to run after `nb` changes and before views(), because views() hands out pointers
// into `nb_views`. Those pointers are good only while this World stays alive and in place.
struct World {
    ChunkPtr centre;
    std::array<ChunkPtr, 6> nb;
    FaceNeighbours views() const {
        FaceNeighbours out{};
        // An absent neighbour is passed as nullptr, not as an empty view.
        for (unsigned f = 0; f < 6; ++f) out[f] = nb[f] ? &nb_views[f] : nullptr;
        return out;
    }
    void refresh() {
        for (unsigned f = 0; f < 6; ++f)
            if (nb[f]) nb_views[f] = nb[f]->view();
    }
    mutable std::array<ChunkView, 6> nb_views{};
};

// Outward step of each face: f / 2 is the axis and an even f points the positive way. Quads come
// out in this order too.
constexpr int STEP[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Solidity cell by cell; at most one coordinate may leave the chunk.
bool ref_solid(const World& w, int x, int y, int z) {
    // Counts the axes on which the cell lies outside. Cells past an edge or corner of the chunk
    // belong to none of the six neighbours and count as open.
    const int out = (x < 0 || x > 31) + (y < 0 || y > 31) + (z < 0 || z > 31);
    if (out > 1) return false;
    const TestChunk* c = w.centre.get();
    if (x > 31) c = w.nb[0].get();
    else if (x < 0) c = w.nb[1].get();
    else if (y > 31) c = w.nb[2].get();
    else if (y < 0) c = w.nb[3].get();
    else if (z > 31) c = w.nb[4].get();
    else if (z < 0) c = w.nb[5].get();
    // An absent neighbour counts as open, so the centre's border faces towards it are visible.
    if (c == nullptr) return false;
    // Masking maps a coordinate just outside onto the neighbour's near layer: -1 becomes 31 and 32
    // becomes 0.
    return voxel_core::testing::test_solid(c->at(x & 31, y & 31, z & 31));
}

// Maps mesher coordinates to x, y, z: i is the layer along the face's axis, n the direction in
// which a quad grows first and k the one in which it grows second. For faces 2 and 3, (i, k, n) =
// (4, 10, 20) is the cell (20, 4, 10).
std::array<int, 3> cell_of(unsigned f, int i, int k, int n) {
    if (f < 2) return {i, k, n};
    if (f < 4) return {n, i, k};
    return {n, k, i};
}

// A face is visible when its cell is solid and the one in front is not; the kinds of the two cells
// play no part.
bool ref_visible(const World& w, unsigned f, int x, int y, int z) {
    return ref_solid(w, x, y, z) && !ref_solid(w, x + STEP[f][0], y + STEP[f][1], z + STEP[f][2]);
}

// The greedy mesher one cell at a time, without bit masks.
FaceMeshBuffers reference_mesh(const World& w, ChunkPos pos) {
    FaceMeshBuffers out;
    if (w.centre->solid == SolidKind::Empty) return out;
    for (unsigned f = 0; f < 6; ++f) {
        // Starts as the visible faces and then serves as the list of faces still to do. Cells
        // taken into a quad are cleared, so none is drawn twice.
        bool vis[32][32][32];
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 32; ++k)
                for (int n = 0; n < 32; ++n) {
                    auto c = cell_of(f, i, k, n);
                    vis[i][k][n] = ref_visible(w, f, c[0], c[1], c[2]);
                }
        auto id = [&](int i, int k, int n) {
            auto c = cell_of(f, i, k, n);
            return w.centre->at(c[0], c[1], c[2]);
        };
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 32; ++k)
                for (int p = 0; p < 32; ++p) {
                    if (!vis[i][k][p]) continue;
                    // First growth: m ends one past the run of visible cells with the same id as
                    // cell p. A run over cells 3, 4 and 5 has p = 3 and m = 6.
                    const auto q = id(i, k, p);
                    int m = p + 1;
                    while (m < 32 && vis[i][k][m] && id(i, k, m) == q) ++m;
                    for (int n = p; n < m; ++n) vis[i][k][n] = false;
                    int u = 1;
                    // Second growth: a row joins only if all of its cells p..m-1 are visible and
                    // of the same id. The first row that fails ends the growth, even if later rows
                    // would fit, as a quad cannot have a gap.
                    for (int kk = k + 1; kk < 32; ++kk) {
                        bool ok = true;
                        for (int n = p; n < m; ++n) ok = ok && vis[i][kk][n] && id(i, kk, n) == q;
                        if (!ok) break;
                        // Cleared only once the whole row has passed, so a row that fails keeps
                        // its cells for later quads.
                        for (int n = p; n < m; ++n) vis[i][kk][n] = false;
                        ++u;
                    }
                    float flag = 0;
                    // Side faces of ids 3 and 42 carry flag 1; their top and bottom faces do not.
                    if (f != 2 && f != 3 && (q == 3 || q == 42)) flag = 1;
                    if (f == 2 && u == 1 && m - p == 1) {
                        auto c = cell_of(f, i, k, p);
                        // Flag 8 marks a top face of exactly one cell whose four side neighbours
                        // one level up are solid. For a cell at y = 31 on the chunk's rim, one of
                        // these lookups leaves the chunk on two axes and counts as open, so the
                        // flag stays 0.
                        if (ref_solid(w, c[0] + 1, c[1] + 1, c[2]) && ref_solid(w, c[0] - 1, c[1] + 1, c[2]) &&
                            ref_solid(w, c[0], c[1] + 1, c[2] + 1) && ref_solid(w, c[0], c[1] + 1, c[2] - 1))
                            flag = 8;
                    }
                    // Quads are widened by this much within their plane, not along the normal. It
                    // is a power of two, so sums such as 32 + 1/1024 are exact in a float and the
                    // lists can be compared for equality.
                    const float e = 1.0f / 1024.0f;
                    // The positive face of layer i lies at i + 1 and the negative one at i: a cell
                    // at x = 5 has its +x face at 6 and its -x face at 5.
                    const float plane = static_cast<float>(i + (f % 2 == 0 ? 1 : 0));
                    const float rr[4] = {k - e, k - e, k + u + e, k + u + e};
                    const float nn[4] = {p - e, m + e, m + e, p - e};
                    // The corner order below turns the right way for -x, -y and +z. Reversing it
                    // for the other three makes the first three vertices of each quad wind
                    // counter-clockwise when seen from outside.
                    const bool reversed = f == 0 || f == 2 || f == 5;
                    const auto b = static_cast<std::uint32_t>(out.positions.size());
                    for (int v = 0; v < 4; ++v) {
                        // A reversed quad starts at corner 3, which is (k + u + e, p - e). For the
                        // +x face of a lone cell (5, 6, 7) that is y = 7.0009765625 and z =
                        // 6.9990234375.
                        const int c = reversed ? 3 - v : v;
                        std::array<float, 3> xyz;
                        if (f < 2) xyz = {plane, rr[c], nn[c]};
                        else if (f < 4) xyz = {nn[c], plane, rr[c]};
                        else xyz = {nn[c], rr[c], plane};
                        out.positions.push_back(xyz);
                        out.normals.push_back({float(STEP[f][0]), float(STEP[f][1]), float(STEP[f][2])});
                        // Chunk positions wrap at 64 to keep texture coordinates small. The
                        // unsigned cast makes this work below zero: -1 & 63 is 63, so the offset
                        // is 63 * 32 = 2016.
                        const float ox = float((unsigned(pos.x) & 63) * 32), oy = float((unsigned(pos.y) & 63) * 32),
                                    oz = float((unsigned(pos.z) & 63) * 32);
                        if (f < 2) out.uvs.push_back({xyz[2] + oz, -(xyz[1] + oy)});
                        else if (f < 4) out.uvs.push_back({xyz[0] + ox, xyz[2] + oz});
                        else out.uvs.push_back({xyz[0] + ox, -(xyz[1] + oy)});
                        out.uv1.push_back({float(mesh_face_layer(q, f)), flag});
                    }
                    // The indices count from `b`, which was read before this quad's vertices were
                    // added; the two triangles share the diagonal from b to b + 2.
                    out.indices.insert(out.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
                }
    }
    return out;
}

// Unit faces covered by the quads must be exactly the visible faces, each once, one kind per quad.
void expect_covers_visible_faces(const World& w, const FaceMeshBuffers& m) {
    // Holds a face and cell for each unit face seen so far, so an overlap between two quads shows
    // up as a failed insert.
    std::set<std::tuple<unsigned, int, int, int>> covered;
    for (std::size_t q = 0; q * 4 < m.positions.size(); ++q) {
        const auto& nrm = m.normals[q * 4];
        unsigned f = 0;
        while (!(float(STEP[f][0]) == nrm[0] && float(STEP[f][1]) == nrm[1] && float(STEP[f][2]) == nrm[2])) ++f;
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (int v = 0; v < 4; ++v)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], m.positions[q * 4 + v][a]);
                hi[a] = std::max(hi[a], m.positions[q * 4 + v][a]);
            }
        const int axis = f / 2;
        int b0[3], b1[3];
        for (int a = 0; a < 3; ++a) {
            if (a == axis) {
                // The plane of a quad is not widened, so it is a whole number. Positive faces step
                // back into their cell: plane 6 belongs to layer 5.
                const int plane = static_cast<int>(lo[a]);
                b0[a] = b1[a] = (f % 2 == 0) ? plane - 1 : plane;
            } else {
                // Takes the widening off again and makes the upper end inclusive: 6.9990234375 to
                // 8.0009765625 becomes cells 7 to 7.
                b0[a] = static_cast<int>(std::lround(lo[a] + 1.0f / 1024));
                b1[a] = static_cast<int>(std::lround(hi[a] - 1.0f / 1024)) - 1;
            }
        }
        // The kind of the quad's lowest cell stands for the whole quad; the loop below checks that
        // the other cells share it.
        const auto kind = w.centre->at(b0[0], b0[1], b0[2]);
        EXPECT_EQ(m.uv1[q * 4][0], float(mesh_face_layer(kind, f)));
        for (int x = b0[0]; x <= b1[0]; ++x)
            for (int y = b0[1]; y <= b1[1]; ++y)
                for (int z = b0[2]; z <= b1[2]; ++z) {
                    EXPECT_TRUE(ref_visible(w, f, x, y, z)) << f << " " << x << " " << y << " " << z;
                    EXPECT_EQ(w.centre->at(x, y, z), kind);
                    EXPECT_TRUE(covered.insert({f, x, y, z}).second);
                }
    }
    // The covered faces were each found visible and distinct, so an equal count means that no
    // visible face was missed.
    std::size_t visible = 0;
    for (unsigned f = 0; f < 6; ++f)
        for (int x = 0; x < 32; ++x)
            for (int y = 0; y < 32; ++y)
                for (int z = 0; z < 32; ++z) visible += ref_visible(w, f, x, y, z);
    EXPECT_EQ(covered.size(), visible);
}

// Meshes the world three times into buffers with different leftovers, expects the same positions
// each time and returns the first result. The views are refreshed here, so a test may call
// w.views() itself only after this.
FaceMeshBuffers run(World& w, ChunkPos pos = {}) {
    w.refresh();
    const ChunkView v = w.centre->view();
    std::array<std::uint32_t, 1024> scratch;
    // A non-zero fill, so a mesher that counted on cleared scratch memory would give a wrong mesh.
    scratch.fill(0xA5A5A5A5u);
    FaceMeshBuffers out;
    out.positions.push_back({9, 9, 9});  // stale content must go
    mesh_chunk_section(v, pos, w.views(), scratch, out);
    FaceMeshBuffers again = out;
    again.positions.resize(again.positions.size() + 100);  // stale tail from a bigger mesh
    mesh_chunk_section(v, pos, w.views(), scratch, again);
    EXPECT_EQ(again.positions, out.positions);
    // A mesher that sized all the lists by looking at one of them would go wrong here.
    FaceMeshBuffers lopsided;  // one list far longer than the others, which are empty
    lopsided.positions.resize(out.positions.size() + 4096);
    mesh_chunk_section(v, pos, w.views(), scratch, lopsided);
    EXPECT_EQ(lopsided.positions, out.positions);
    EXPECT_EQ(lopsided.indices, out.indices);
    return out;
}

// Floats are compared exactly and order counts, so quads have to come out in the reference's
// sequence. A size mismatch leaves only this helper, not the test that called it, which is why the
// loops also look at HasFailure().
void expect_same(const FaceMeshBuffers& a, const FaceMeshBuffers& b) {
    ASSERT_EQ(a.positions.size(), b.positions.size());
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.uvs, b.uvs);
    EXPECT_EQ(a.uv1, b.uv1);
    EXPECT_EQ(a.indices, b.indices);
}

TEST(MeshFaceMesher, MatchesReferenceOnRandomChunks) {
    std::mt19937_64 rng(17);
    // The sets cover one kind alone, the ids with side flags, and a larger mix. Each is used in 44
    // of the 220 trials.
    const std::vector<std::vector<std::uint16_t>> kind_sets{
        {1}, {3, 2, 1}, {2, 3, 42, 43}, {1, 26, 30, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 27, 28, 29, 48, 200}};
    for (unsigned trial = 0; trial < 220; ++trial) {
        const auto& kinds = kind_sets[trial % kind_sets.size()];
        World w;
        w.centre = random_chunk(rng, kinds, trial);
        for (unsigned f = 0; f < 6; ++f) {
            // Each side is absent, full, empty or random with equal chance, so the handling of
            // borders is mixed within one chunk.
            switch (rng() % 4) {
                case 0: break;
                case 1: w.nb[f] = uniform_chunk(1); break;
                case 2: w.nb[f] = uniform_chunk(0); break;
                default: w.nb[f] = random_chunk(rng, kinds, static_cast<unsigned>(rng())); break;
            }
        }
        // x and z run from -150 to 149, which takes in negative positions and several wraps of the
        // 64 chunk texture period.
        const ChunkPos pos{static_cast<int>(rng() % 300) - 150, static_cast<int>(rng() % 8) - 2,
                               static_cast<int>(rng() % 300) - 150};
        const auto got = run(w, pos);
        expect_same(got, reference_mesh(w, pos));
        expect_covers_visible_faces(w, got);
        // Stops at the first bad trial and names it; later trials would only add more output.
        if (HasFailure()) {
            FAIL() << "trial " << trial;
        }
    }
}

// The benchmarked chunks: rolling terrain with ores among its neighbours, and caves.
TEST(MeshFaceMesher, MatchesReferenceOnTerrainAndCaves) {
    using voxel_core::testing::cave_ids;
    using voxel_core::testing::terrain_ids;
    World terrain;
    terrain.centre = make_chunk(terrain_ids(3, -2, 16));
    // The four side chunks are the columns next to (3, -2), so the surface runs on across the
    // borders. Waves of at most 9 around height 16 keep it between 7 and 25, which fits with air
    // above and stone below.
    terrain.nb = {make_chunk(terrain_ids(4, -2, 16)), make_chunk(terrain_ids(2, -2, 16)), uniform_chunk(0),
                  uniform_chunk(1), make_chunk(terrain_ids(3, -1, 16)), make_chunk(terrain_ids(3, -3, 16))};
    World caves;
    caves.centre = make_chunk(cave_ids(7));
    for (unsigned f = 0; f < 6; ++f) caves.nb[f] = make_chunk(cave_ids(100 + f));
    for (World* w : {&terrain, &caves}) {
        const ChunkPos pos{3, 0, -2};
        const auto got = run(*w, pos);
        // More than 4000 vertices means over 1000 quads, so two meshes that are both nearly empty
        // cannot pass.
        EXPECT_GT(got.positions.size(), 4000u);
        expect_same(got, reference_mesh(*w, pos));
    }
}

// Wide packings, and palettes that list an id twice: cells of one id under two indices still
// merge into one quad, as the reference (which sees only ids) does.
TEST(MeshFaceMesher, MatchesReferenceOnWideAndRepeatedPalettes) {
    std::mt19937_64 rng(23);
    const std::vector<std::uint16_t> kinds{1, 2, 3, 42};
    unsigned twinned = 0;
    for (unsigned trial = 0; trial < 24; ++trial) {
        World w;
        // Cycles through 4, 8 and 16 bits per cell, which is 16, 8 or 4 cells in a word.
        const unsigned bits = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 8 : 16;
        w.centre = make_chunk(random_chunk(rng, kinds, trial)->ids, bits, trial + 1);
        TestChunk& c = *w.centre;
        if (trial % 2 == 1 && c.palette.size() >= 2) {
            // Give the second palette entry a twin and move every other cell of it there.
            ++twinned;
            // The new entry's index. It has to fit in the bit width, as the code below writes it
            // into a field without masking it.
            const auto twin = static_cast<std::uint64_t>(c.palette.size());
            c.palette.push_back(c.palette[1]);
            const unsigned per = 64 / c.bits;
            const std::uint64_t field = (std::uint64_t{1} << c.bits) - 1;
            // Only even cells move to the twin, so neighbours of one id end up with different
            // indices. With 4 bits, cell 18 sits in word 18 / 16 = 1 at shift 4 * 2 = 8.
            for (std::uint32_t n = 0; n < 32768; n += 2) {
                std::uint64_t& word = c.words[n / per];
                const unsigned shift = c.bits * (n % per);
                if (((word >> shift) & field) == 1) word = (word & ~(field << shift)) | (twin << shift);
            }
        }
        w.nb[trial % 6] = uniform_chunk(1);
        const ChunkPos pos{static_cast<int>(trial), 0, -static_cast<int>(trial)};
        const auto got = run(w, pos);
        expect_same(got, reference_mesh(w, pos));
        if (HasFailure()) {
            FAIL() << "trial " << trial;
        }
    }
    // Twelve of the trials are odd; at least eight need a palette that could be twinned, or the
    // test would prove little.
    EXPECT_GE(twinned, 8u);
}

// The one-list output holds the lists' vertices byte for byte, and the box of their positions.
TEST(MeshFaceMesher, InterleavedFacesAreTheListsVertexByVertex) {
    using voxel_core::testing::cave_ids;
    using voxel_core::testing::terrain_ids;
    std::mt19937_64 rng(5);
    // Covers present and absent neighbours, several packings and two worlds without visible faces.
    // Those come last, so `faces` still holds the previous world's vertices when they are meshed.
    std::vector<World> worlds(6);
    worlds[0].centre = make_chunk(terrain_ids(3, -2, 16));
    worlds[0].nb = {make_chunk(terrain_ids(4, -2, 16)), nullptr, uniform_chunk(0), uniform_chunk(1), nullptr,
                    make_chunk(terrain_ids(3, -3, 16))};
    worlds[1].centre = make_chunk(cave_ids(7), 8);
    worlds[2].centre = random_chunk(rng, {1, 2, 3, 42}, 0);
    worlds[3].centre = random_chunk(rng, {2, 9}, 1);
    worlds[4].centre = uniform_chunk(0);  // nothing to draw
    worlds[5].centre = uniform_chunk(1);  // buried among full neighbours: nothing either
    for (auto& n : worlds[5].nb) n = uniform_chunk(1);
    std::array<std::uint32_t, 1024> scratch{};
    InterleavedFaces faces;
    faces.vertices.assign(1000, 0xEE);  // stale content must go
    for (World& w : worlds) {
        const ChunkPos pos{-1, 2, 70};
        // This has to come before the call below: run() refreshes the neighbour views that
        // w.views() points to.
        const FaceMeshBuffers lists = run(w, pos);
        mesh_chunk_section(w.centre->view(), pos, w.views(), scratch, faces);
        const std::size_t n = lists.positions.size();
        ASSERT_EQ(faces.vertices.size(), n * INTERLEAVED_VERTEX_BYTES);
        // Stays at zero when there are no vertices, so an empty mesh is expected to report a box
        // of zeros.
        std::array<float, 3> lo{}, hi{};
        for (std::size_t v = 0; v < n; ++v) {
            // One vertex is position at byte 0, normal at 12, uvs at 24 and uv1 at 32, forty bytes
            // in all. Comparing bytes also tells -0.0 from 0.0, which a float comparison would
            // not.
            const unsigned char* at = faces.vertices.data() + v * INTERLEAVED_VERTEX_BYTES;
            ASSERT_EQ(std::memcmp(at, lists.positions[v].data(), 12), 0) << v;
            ASSERT_EQ(std::memcmp(at + 12, lists.normals[v].data(), 12), 0) << v;
            ASSERT_EQ(std::memcmp(at + 24, lists.uvs[v].data(), 8), 0) << v;
            ASSERT_EQ(std::memcmp(at + 32, lists.uv1[v].data(), 8), 0) << v;
            for (int a = 0; a < 3; ++a) {
                // The first vertex replaces the zeros; otherwise a box that lies away from the
                // origin would be stretched to include it.
                lo[a] = v == 0 ? lists.positions[v][a] : std::min(lo[a], lists.positions[v][a]);
                hi[a] = v == 0 ? lists.positions[v][a] : std::max(hi[a], lists.positions[v][a]);
            }
        }
        EXPECT_EQ(faces.lo, lo);
        EXPECT_EQ(faces.hi, hi);
    }
}

// Leaves out one neighbour at a time. The whole 32x32 side towards it has to merge into one quad,
// and with `missing` = 6 no side is left out and nothing is drawn.
TEST(MeshFaceMesher, FullChunkQuadsPerMissingNeighbour) {
    for (unsigned missing = 0; missing <= 6; ++missing) {
        World w;
        w.centre = uniform_chunk(1);
        for (unsigned f = 0; f < 6; ++f)
            if (f != missing) w.nb[f] = uniform_chunk(5);
        const auto m = run(w);
        if (missing == 6) {
            EXPECT_TRUE(m.positions.empty());
            continue;
        }
        ASSERT_EQ(m.positions.size(), 4u);
        EXPECT_EQ(m.normals[0][missing / 2], missing % 2 == 0 ? 1.0f : -1.0f);
        for (const auto& p : m.positions)
            for (int a = 0; a < 3; ++a)
                if (a != int(missing / 2)) {
                    // Across its plane the quad runs from 0 to 32, widened by 1/1024 at both ends.
                    EXPECT_TRUE(p[a] == -0.0009765625f || p[a] == 32.0009765625f) << p[a];
                }
    }
    World alone;
    alone.centre = uniform_chunk(1);
    // With no neighbours at all, the six sides give one quad each, so 6 * 4 = 24 vertices.
    EXPECT_EQ(run(alone).positions.size(), 24u);
    World empty;
    empty.centre = uniform_chunk(0);
    for (auto& n : empty.nb) n = uniform_chunk(0);
    const auto e = run(empty);
    EXPECT_TRUE(e.positions.empty() && e.normals.empty() && e.uvs.empty() && e.uv1.empty() && e.indices.empty());
}

TEST(MeshFaceMesher, SingleBlockSixQuadsInFaceOrder) {
    std::vector<std::uint16_t> ids(32768, 0);
    ids[voxel_core::testing::cell(5, 6, 7)] = 9;  // log
    World w;
    w.centre = make_chunk(ids);
    const auto m = run(w);
    ASSERT_EQ(m.positions.size(), 24u);
    EXPECT_EQ(m.indices.size(), 36u);
    // Expected texture layers of id 9 in face order: 9 on top and bottom, 8 on the four sides.
    const float layers[6] = {8, 8, 9, 9, 8, 8};
    for (unsigned f = 0; f < 6; ++f) {
        EXPECT_EQ(m.normals[f * 4], (std::array<float, 3>{float(STEP[f][0]), float(STEP[f][1]), float(STEP[f][2])}));
        EXPECT_EQ(m.uv1[f * 4][0], layers[f]);
        EXPECT_EQ(m.uv1[f * 4][1], 0.0f);
    }
    // +x face, reversed corners: D first, at plane x = 6.
    EXPECT_EQ(m.positions[0], (std::array<float, 3>{6.0f, 7.0009765625f, 6.9990234375f}));
    // Each quad adds six indices and four vertices, so index 6 opens the second quad at vertex 4.
    EXPECT_EQ(m.indices[6], 4u);
}

TEST(MeshFaceMesher, Flags) {
    // Pit floor at (10, 4, 10), ring of solid cells at y = 5; a second floor next to it merges.
    std::vector<std::uint16_t> ids(32768, 0);
    auto set = [&](int x, int y, int z, std::uint16_t id) { ids[voxel_core::testing::cell(x, y, z)] = id; };
    set(10, 4, 10, 1);
    set(11, 5, 10, 1);
    set(9, 5, 10, 1);
    set(10, 5, 11, 1);
    set(10, 5, 9, 1);
    set(20, 4, 20, 2);
    set(21, 4, 20, 3);  // dirt beside grass: two quads on every shared plane
    set(25, 4, 25, 43);
    set(26, 4, 25, 42);
    // Quad q's first cell: the lowest corner, stepped back inside the block for + faces.
    auto first_cell = [](const FaceMeshBuffers& m, std::size_t q) {
        // Adding 0.25 absorbs the widening before rounding: 3.9990234375 gives 4, and a plane at 5
        // stays 5. On a positive face that plane then steps back to cell 4.
        std::array<int, 3> c{};
        for (int a = 0; a < 3; ++a) {
            float lo = 1e9f;
            for (int v = 0; v < 4; ++v) lo = std::min(lo, m.positions[q * 4 + v][a]);
            c[a] = static_cast<int>(std::lround(lo + 0.25f));
            if (m.normals[q * 4][a] > 0) c[a] -= 1;
        }
        return c;
    };
    // Finds a top quad by its lowest cell only, so a cell inside a merged quad is not found. The
    // result -1 cannot be mistaken for a flag.
    auto top_flag_at = [&](const FaceMeshBuffers& m, std::array<int, 3> cell) {
        for (std::size_t q = 0; q * 4 < m.positions.size(); ++q)
            if (m.normals[q * 4][1] == 1 && first_cell(m, q) == cell) return m.uv1[q * 4][1];
        return -1.0f;
    };
    World w;
    w.centre = make_chunk(ids);
    const auto m = run(w);
    EXPECT_EQ(top_flag_at(m, {10, 4, 10}), 8.0f);
    EXPECT_EQ(top_flag_at(m, {20, 4, 20}), 0.0f);
    EXPECT_EQ(top_flag_at(m, {21, 4, 20}), 0.0f);  // dirt and grass tops stay apart
    unsigned sides = 0;
    for (std::size_t q = 0; q * 4 < m.positions.size(); ++q) {
        const auto c = first_cell(m, q);
        const auto id = w.centre->at(c[0], c[1], c[2]);
        const bool side = m.normals[q * 4][1] == 0;
        // Sides of ids 3 and 42 have to carry 1. Other quads may carry 0 or 8 here; the pit's 8 is
        // checked by position above.
        EXPECT_EQ(m.uv1[q * 4][1], side && (id == 3 || id == 42) ? 1.0f : (m.uv1[q * 4][1] == 8.0f ? 8.0f : 0.0f));
        sides += side && (id == 3 || id == 42);
    }
    EXPECT_EQ(sides, 6u);  // grass: +x, +z, -z (its -x meets dirt); grass_lush: +x, +z, -z

    // A wider pit floor merges into a 2x1 quad and loses the flag.
    set(11, 4, 10, 1);
    set(11, 5, 10, 0);
    set(12, 5, 10, 1);
    set(11, 5, 11, 1);
    set(11, 5, 9, 1);
    World w2;
    w2.centre = make_chunk(ids);
    // The merged floor still starts at cell (10, 4, 10) but is two cells long, so it fails the
    // one-cell condition for flag 8 although it is walled in all round.
    EXPECT_EQ(top_flag_at(run(w2), {10, 4, 10}), 0.0f);
}

TEST(MeshFaceMesher, TextureOffsetsWrapEvery64Chunks) {
    std::vector<std::uint16_t> ids(32768, 0);
    ids[0] = 1;
    World w;
    w.centre = make_chunk(ids);
    // The offset is (cx & 63) * 32, so -1 and 63 both give 2016, 64 starts again at 0 and 65 gives
    // 32.
    for (auto [cx, ox] : std::vector<std::pair<int, float>>{{-1, 2016}, {63, 2016}, {64, 0}, {65, 32}}) {
        const auto m = run(w, {cx, 0, 0});
        // Face 2 (+y) quad: u = x + ox, first vertex D at x = 0 - e.
        EXPECT_EQ(m.uvs[8][0], -0.0009765625f + ox) << cx;
    }
}

// Calls face_neighbours_present with a lookup that records its queries, to check both the answer
// and how early the search stops.
TEST(MeshFaceNeighbours, PresentOnlyWhenLoadedOrOutsideLayers) {
    struct P {
        int x, y, z;
        // std::set needs an ordering, which this provides member by member.
        auto operator<=>(const P&) const = default;
    };
    std::set<P> loaded;
    std::vector<P> asked;
    auto contains = [&](const P& p) {
        asked.push_back(p);
        return loaded.count(p) != 0;
    };
    auto fill_around = [&](P p) {
        loaded = {p, {p.x + 1, p.y, p.z}, {p.x - 1, p.y, p.z}, {p.x, p.y + 1, p.z},
                  {p.x, p.y - 1, p.z}, {p.x, p.y, p.z + 1}, {p.x, p.y, p.z - 1}};
    };
    // The missing chunk above y = 5 and, in the next case, the one below y = -2 do not count as
    // missing, as they lie outside the layers.
    fill_around({0, 5, 0});
    loaded.erase({0, 6, 0});
    EXPECT_TRUE(face_neighbours_present(contains, P{0, 5, 0}));
    fill_around({0, -2, 0});
    loaded.erase({0, -3, 0});
    EXPECT_TRUE(face_neighbours_present(contains, P{0, -2, 0}));
    // A missing neighbour to the side does count, here the one at -z.
    fill_around({3, 1, 3});
    loaded.erase({3, 1, 2});
    EXPECT_FALSE(face_neighbours_present(contains, P{3, 1, 3}));
    fill_around({3, 1, 3});
    loaded.erase({3, 1, 3});
    // Cleared before each counted call, because the record otherwise still holds the queries of
    // earlier calls.
    asked.clear();
    EXPECT_FALSE(face_neighbours_present(contains, P{3, 1, 3}));
    // The chunk itself is asked first, and its absence ends the search after one query.
    EXPECT_EQ(asked.size(), 1u);
    fill_around({3, 1, 3});
    loaded.erase({4, 1, 3});
    asked.clear();
    EXPECT_FALSE(face_neighbours_present(contains, P{3, 1, 3}));
    // The +x neighbour comes straight after the chunk itself, so its absence ends the search at
    // the second query.
    EXPECT_EQ(asked.size(), 2u);
}

}  // namespace

}  // namespace voxel_core_mesh_face_mesher_test
