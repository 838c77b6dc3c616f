// Fire impostors without a GPU: the record and the box mesh, the set's build spacing, fades
// and removal, the far bands over the clusters, the server's far fires beyond the held
// chunks, and the switches that take them all away.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/hash.hpp"
#include "client/app/capture_target.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/beyond_impostors.hpp"
#include "client/fire/far_impostors.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/bounds.hpp"

namespace client_fire_impostors_test {

using namespace client::fire;
namespace visuals = client::visuals;
namespace mirror = game::mirror;

namespace {

// Minus infinity in a description's `fade_in` means there is no fade-in. The packed record can't
// be compared with it directly, since `impostor_data` writes -1 there instead.
constexpr float INF = std::numeric_limits<float>::infinity();

// Copies the bytes out because a byte array promises no alignment for a wider read. `at` counts
// bytes, and four of them must lie inside the record.
std::uint32_t u32_at(const std::array<std::uint8_t, IMPOSTOR_DATA_BYTES>& d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

float f32_at(const std::array<std::uint8_t, IMPOSTOR_DATA_BYTES>& d, std::size_t at) {
    float v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// The first UV lane of every vertex of a mesh.
std::vector<std::uint32_t> codes_of(const renderer::MeshData& m) {
    // The code is stored as a float holding a whole number, so it is read as a float and converted
    // by value, not reinterpreted as bits. The codes used here stay below 65536, which a float
    // holds exactly.
    std::vector<std::uint32_t> out;
    // Starts at byte 12, behind the three position floats, and then steps one whole vertex at a
    // time.
    for (std::size_t at = 12; at + 4 <= m.vertices.size(); at += FLAME_VERTEX_BYTES) {
        float v;
        std::memcpy(&v, m.vertices.data() + at, 4);
        out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

// The impostors' inputs in a bare world: the clusters and the far-fire list set by hand, a
// frame clock and a real clock moved by hand, the render store the builds go to.
struct ImpostorWorld {
    engine::World w;
    // The world keeps this member's address in `MeshAssets`, so an ImpostorWorld has to stay where
    // it was constructed.
    renderer::RenderAssets assets;
    engine::SystemId far, beyond;
    std::optional<engine::Entity> viewer;

    // Leaves out a light clock, feature switches and a readiness tracker on purpose. Tests rely on
    // that: without them builds show at once, nothing fades in and a retired impostor goes at
    // once. A test that needs one of them inserts it before the first run.
    ImpostorWorld() {
        w.insert_resource(FireMaterialPoints{});
        w.insert_resource(FireQuality{});
        w.insert_resource(FireStats{});
        w.insert_resource(client::spans::FrameSpans{});
        w.insert_resource(FireClusters{});
        w.insert_resource(FarImpostors{});
        w.insert_resource(BeyondImpostors{});
        w.insert_resource(mirror::FarFireList{});
        w.insert_resource(mirror::ClientWorld{});
        w.insert_resource(engine::Time{});
        w.insert_resource(engine::RealTime{engine::Instant{}});
        w.insert_resource(client::render::MeshAssets{&assets});
        far = w.register_system("far", update_far_fires);
        beyond = w.register_system("beyond", update_beyond_fires);
    }

    // Both clocks at `secs`.
    void at(double secs) {
        // One value goes to both clocks, so build spacing, classification and fades can't drift
        // apart in a test, whichever clock each of them reads.
        const auto d = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(secs));
        w.resource_mut<engine::Time>().elapsed = d;
        w.resource_mut<engine::RealTime>().elapsed = d;
    }
    // Replaces the earlier viewer, so there is never more than one made here. Without a height the
    // viewer has no `SceneCamera`. With one it gets a 16:9 image to draw to: 720 gives 1280 x 720.
    void camera(glm::vec3 at, std::optional<std::uint32_t> height = std::nullopt) {
        if (viewer) w.despawn(*viewer);
        viewer = w.spawn(visuals::Transform{at}, visuals::ChunkViewer{});
        if (height) {
            auto& images = w.init_resource<client::app::RenderImages>();
            client::render::SceneCamera cam;
            cam.image = images.add({*height * 16 / 9, *height});
            w.insert(*viewer, cam);
        }
    }
    // One cluster of `cells` cells in a box of 4 x 1 x 4 blocks whose near corner is at `corner`.
    void cluster(std::uint64_t id, glm::vec3 corner, std::uint32_t cells = 16, float born = 0.0f) {
        // The box is fixed, so the half extents come out as (2, 0.5, 2) and the centroid is its
        // middle. The generation moves with every change to the list, here and in `no_clusters`,
        // because tests change the list without moving the clock and still expect the next run to
        // notice.
        auto& c = w.resource_mut<FireClusters>();
        FireCluster f;
        f.id = id;
        f.count = cells;
        f.min = corner;
        f.max = corner + glm::vec3(4.0f, 1.0f, 4.0f);
        f.centroid = corner + glm::vec3(2.0f, 0.5f, 2.0f);
        f.born = born;
        c.clusters.push_back(f);
        ++c.generation;
    }
    void no_clusters() {
        w.resource_mut<FireClusters>().clusters.clear();
        ++w.resource_mut<FireClusters>().generation;
    }
    // A failed ASSERT returns from this helper only, and the calling test runs on with the failure
    // recorded.
    void run_far() { ASSERT_TRUE(w.run_system(far)); }
    void run_beyond() { ASSERT_TRUE(w.run_system(beyond)); }

    const ImpostorSet& far_set() { return w.resource<FarImpostors>().set; }
    const ImpostorSet& beyond_set() { return w.resource<BeyondImpostors>().set; }
    // Counts entities in the world, not entries in a set, and covers both the far and the beyond
    // impostors. That catches an entity left behind after its entry was erased.
    std::size_t impostor_entities() {
        std::size_t n = 0;
        w.query<const FarImpostor>().each([&](const FarImpostor&) { ++n; });
        return n;
    }
};

}  // namespace

// The value is four times the half extent, rounded, then clamped to 0..1023. 0.125 gives 0.5 and
// must become 1, where rounding halves to even would give 0. 255.75 gives exactly 1023, the
// largest that fits, and 300 would give 1200. Negative and NaN inputs must end at 0, as neither
// has a meaningful unsigned value.
TEST(FireImpostorData, HalfExtentsPackInQuarterBlocksHalvesAwayFromZero) {
    const struct Row {
        float half;
        std::uint32_t want;
    } rows[] = {{0.125f, 1}, {0.1f, 0}, {0.375f, 2}, {2.5f, 10}, {255.75f, 1023}, {300.0f, 1023}, {-3.0f, 0}, {NAN, 0}};
    for (const Row& r : rows) EXPECT_EQ(quarter_blocks(r.half), r.want) << r.half;
    // x takes the low ten bits, y the next ten and z the ten above: 3, 5 and 2 blocks are 12, 20
    // and 8 quarters. Without the clamp, 1200 would spill into the neighbouring field.
    EXPECT_EQ(pack_half_extents({3.0f, 5.0f, 2.0f}), 12u | 20u << 10 | 8u << 20);
    EXPECT_EQ(pack_half_extents({300.0f, 300.0f, 300.0f}), 0x3FFFFFFFu) << "each clamps to its own ten bits";
}

TEST(FireImpostorData, TheRecordHoldsTheHashedSeedTheFadesTheCellsAndTheExtents) {
    ImpostorDesc d;
    // One extent is too large on purpose: 300 blocks must arrive as 1023 in the top field without
    // disturbing the 12 and the 2 below it.
    d.half = {3.0f, 0.5f, 300.0f};
    d.cells = 100;
    d.seed = 0x1234;
    d.fade_in = 12.5f;
    const auto data = impostor_data(d);
    EXPECT_EQ(u32_at(data, 0), 0u);
    // The seed is mixed with a fixed constant and hashed, so ids that follow one another don't
    // give similar values. The expected value is computed the same way here, so both places must
    // change together.
    EXPECT_EQ(u32_at(data, 4), base::lowbias32(0x1234u ^ 0x464152u));
    EXPECT_EQ(f32_at(data, 8), 12.5f);
    EXPECT_EQ(f32_at(data, 12), -1.0f) << "alive: no fade-out";
    EXPECT_EQ(u32_at(data, 16), 0u);
    EXPECT_EQ(u32_at(data, 20), 100u);
    EXPECT_EQ(u32_at(data, 24), 12u | 2u << 10 | 1023u << 20);
    EXPECT_EQ(u32_at(data, 28), 0u);
    // Neither infinity reaches the record: a missing fade is sent as -1, and a finite time passes
    // through unchanged.
    d.fade_in = -INF;
    d.fade_out = 7.0f;
    EXPECT_EQ(f32_at(impostor_data(d), 8), -1.0f);
    EXPECT_EQ(f32_at(impostor_data(d), 12), 7.0f);
}

// The rows fit 4 flame boxes plus one for every 4 cells, with 64 as the most at full detail, times
// the detail and rounded up. 40 cells give 14, so 7 at half detail; 100 give 29, so 9.67 and then
// 10 at a third. Smoke fits twice the flame count before scaling: 58 / 3 = 19.33, so 20.
TEST(FireImpostorMesh, BoxCountsFollowTheCellsTheDetailAndTheSmokeSwitch) {
    const struct Row {
        std::uint32_t cells;
        float q;
        bool smoke;
        std::uint32_t flame, smoke_boxes;
    } rows[] = {
        {0, 1.0f, true, 4, 8},     {1000, 1.0f, true, 64, 128}, {40, 0.5f, true, 7, 14},
        {40, 0.0f, true, 0, 0},    {100, 1.0f, false, 29, 0},   {100, 0.33333334f, true, 10, 20},
    };
    for (const Row& r : rows) {
        ImpostorDesc d;
        d.cells = r.cells;
        const ImpostorMesh m = build_impostor_mesh(d, r.q, r.smoke);
        EXPECT_EQ(m.flame_boxes, r.flame) << r.cells << " cells at " << r.q;
        EXPECT_EQ(m.smoke_boxes, r.smoke_boxes) << r.cells << " cells at " << r.q;
        // With no boxes at all there is no mesh, not an empty one, so callers have to test the
        // optional.
        EXPECT_EQ(m.mesh.has_value(), r.flame + r.smoke_boxes > 0);
        if (m.mesh) {
            EXPECT_EQ(m.mesh->vertices.size(), std::size_t{r.flame + r.smoke_boxes} * 8 * FLAME_VERTEX_BYTES);
            EXPECT_EQ(m.mesh->indices.size(), std::size_t{r.flame + r.smoke_boxes} * 36);
        }
    }
}

// 100 cells at full detail give 29 flame and 58 smoke boxes. A vertex code is a base for its kind,
// plus the box number shifted by three, plus the corner in the low three bits.
TEST(FireImpostorMesh, FlameBoxesComeFirstThenSmokeEachWithItsCornersAndBoxIndices) {
    ImpostorDesc d;
    d.half = {2.0f, 0.5f, 2.0f};
    d.cells = 100;
    const ImpostorMesh m = build_impostor_mesh(d, 1.0f, true);
    ASSERT_TRUE(m.mesh);
    const std::vector<std::uint32_t> codes = codes_of(*m.mesh);
    ASSERT_EQ(codes.size(), std::size_t{29 + 58} * 8);
    EXPECT_EQ(codes[0], 0xC000u);
    // Vertex 29 is box 3, corner 5: 0xC000 + 24 + 5 = 0xC01D. The number restarts for smoke, so
    // the base alone tells the two kinds apart.
    EXPECT_EQ(codes[8 * 3 + 5], 0xC000u | 3u << 3 | 5u) << "flame box 3, corner 5";
    EXPECT_EQ(codes[8 * 29], 0xE000u) << "the smoke boxes count from 0 again";
    EXPECT_EQ(codes.back(), 0xE000u | 57u << 3 | 7u);
    // With every position at zero, bounds taken from the vertices would be a single point. The
    // build therefore has to report its own, which are checked at the end.
    for (std::size_t i = 0; i < m.mesh->vertices.size(); i += FLAME_VERTEX_BYTES) {
        float pos[3];
        std::memcpy(pos, m.mesh->vertices.data() + i, 12);
        ASSERT_EQ(pos[0] + pos[1] + pos[2], 0.0f) << "the shader places every vertex";
    }
    // The first two triangles of the second box. Its vertices start at 8, so these are corners 0,
    // 4, 6 and 0, 6, 2: one face, whose corners all have the lowest bit clear.
    const std::vector<std::uint32_t> second(m.mesh->indices.begin() + 36, m.mesh->indices.begin() + 42);
    EXPECT_EQ(second, (std::vector<std::uint32_t>{8, 12, 14, 8, 14, 10}));
    // 2.5 sqrt(100) + 20 = 45 of smoke column above the fire's box, 100 round it, 20 below.
    EXPECT_EQ(m.bounds_centre, glm::vec3(0.0f, (0.5f + 45.0f + 40.0f - 0.5f - 20.0f) * 0.5f, 0.0f));
    // The top lies at 0.5 + 45 + 40 = 85.5 and the bottom at -0.5 - 20 = -20.5, so the centre is
    // 32.5 up and the half height is 53. Sideways it is 2 + 100 = 102.
    EXPECT_EQ(m.bounds_half, glm::vec3(102.0f, (0.5f + 45.0f + 40.0f + 0.5f + 20.0f) * 0.5f, 102.0f));
}

// The set alone: an owner upserting one key as the frame clock moves.
TEST(FireImpostorSet, AnImpostorIsBuiltAgainAtMostEveryTwoSecondsAndNotForSmallMoves) {
    ImpostorWorld h;
    ImpostorSet set;
    ImpostorDesc d;
    d.centre = {100.0f, 10.0f, 0.0f};
    d.half = {2.0f, 0.5f, 2.0f};
    d.cells = 16;
    // A new context is made after each clock move, and the commands are applied before anything is
    // checked, so that the entity's components are up to date when they are read.
    const auto upsert = [&](double t, const ImpostorDesc& desc) {
        h.at(t);
        auto ctx = impostor_context(h.w);
        ASSERT_TRUE(ctx);
        upsert_impostor(set, *ctx, 5, desc);
        h.w.apply_commands();
    };
    upsert(10.0, d);
    ASSERT_EQ(set.entries.size(), 1u);
    // Kept through all the steps, because a rebuild changes the entry under its key and does not
    // replace it.
    const ImpostorEntry& e = set.entries.at(5);
    EXPECT_TRUE(e.shown) << "without a readiness tracker a build shows at once";
    const auto* t = h.w.get<visuals::Transform>(e.entity);
    ASSERT_TRUE(t && h.w.has<client::render::MeshDraw>(e.entity) && h.w.has<renderer::FrozenBounds>(e.entity));
    EXPECT_EQ(t->translation, d.centre);

    // `move` counts from the place last built, not from the start, while `cells` is the full
    // number. The first build is at 10, so 12 is exactly 2 s on and already allowed. The last two
    // rows are 8 s after that build, so there only the size of the change decides.
    const struct Step {
        double t;
        glm::vec3 move;
        std::uint32_t cells;
        bool builds;
    } steps[] = {
        {11.0, {3.0f, 0.0f, 0.0f}, 16, false},   // 1 s after the build: nothing
        {11.5, {0.0f, 0.0f, 0.0f}, 20, false},   // a new shape waits its 2 s as well
        {12.0, {3.0f, 0.0f, 0.0f}, 16, true},    // 2 s: built where it moved
        {20.0, {0.5f, 0.0f, 0.0f}, 16, false},   // half a block, the same shape: never
        {20.0, {0.0f, 0.0f, 0.0f}, 17, true},    // a cell more: a new shape
    };
    glm::vec3 at = d.centre;
    for (const Step& s : steps) {
        // Copied before the upsert, since `e` refers to the live entry and would show the new time
        // afterwards.
        const double before = e.last_build;
        ImpostorDesc next = d;
        next.centre = at + s.move;
        next.cells = s.cells;
        upsert(s.t, next);
        EXPECT_EQ(e.last_build != before, s.builds) << "at " << s.t;
        // Moves on only when something was built, so a skipped move must leave the transform at
        // the old place.
        if (s.builds) at = next.centre;
        EXPECT_EQ(h.w.get<visuals::Transform>(e.entity)->translation, at) << "at " << s.t;
    }
    EXPECT_EQ(e.displayed.cells, 17u);
}

// With a renderer that has not yet prepared a build, the entity keeps what it shows; a change
// that comes meanwhile waits for the build, and is built after it only when it still differs.
TEST(FireImpostorSet, ABuildShowsOnceTheRendererHoldsItAndChangesMeanwhileWaitForIt) {
    ImpostorWorld h;
    Ready ready;
    ready.render = true;
    // Taken before `ready` is moved into the world. Both handles reach the same list, which lets
    // the test play the renderer's part from outside.
    const auto list = ready.list;
    h.w.insert_resource(std::move(ready));
    ImpostorSet set;
    ImpostorDesc first, moved, back;
    first.centre = {100.0f, 10.0f, 0.0f};
    first.cells = 16;
    moved = first;
    moved.centre.x = 110.0f;
    const auto step = [&](double t, auto&& fn) {
        h.at(t);
        auto ctx = impostor_context(h.w);
        ASSERT_TRUE(ctx);
        fn(*ctx);
        h.w.apply_commands();
    };
    // Marks everything waiting as prepared. That alone shows nothing: the set takes it up at the
    // next `refresh_impostors`.
    const auto prepared = [&] { check_fire_cube_ready(*list, [](const ReadyEntry&) { return true; }); };
    step(0.0, [&](ImpostorContext& c) { upsert_impostor(set, c, 3, first); });
    const ImpostorEntry& e = set.entries.at(3);
    EXPECT_FALSE(e.shown);
    EXPECT_FALSE(h.w.has<client::render::MeshDraw>(e.entity)) << "nothing drawn before the renderer holds it";
    step(0.5, [&](ImpostorContext& c) { refresh_impostors(set, c); });
    EXPECT_FALSE(e.shown) << "not prepared yet";

    // 3 s after the first build the spacing is over, so it is the pending build alone that holds
    // the move back.
    step(3.0, [&](ImpostorContext& c) { upsert_impostor(set, c, 3, moved); });
    EXPECT_TRUE(e.queued) << "the move waits behind the pending build";
    // `current()` answers with the latest description asked for, even while an older one is still
    // being built.
    EXPECT_EQ(e.current().centre, moved.centre);
    prepared();
    // One refresh does two things in order: it shows the finished build, then starts the queued
    // one. The transform still has the old centre, because mesh and place change together when a
    // build is shown.
    step(3.1, [&](ImpostorContext& c) { refresh_impostors(set, c); });
    ASSERT_TRUE(e.shown);
    EXPECT_EQ(h.w.get<visuals::Transform>(e.entity)->translation, first.centre) << "the first build, shown";
    ASSERT_TRUE(e.pending) << "the queued move, built after it";
    EXPECT_EQ(e.pending->desc.centre, moved.centre);
    prepared();
    step(3.2, [&](ImpostorContext& c) { refresh_impostors(set, c); });
    EXPECT_EQ(h.w.get<visuals::Transform>(e.entity)->translation, moved.centre);
    EXPECT_FALSE(e.pending);

    // A change that is undone before the pending build shows builds nothing more.
    back = moved;
    // The second upsert below repeats the pending description. It comes 3 s after the first, so
    // spacing would allow a build, and only the comparison with the pending one prevents it.
    back.cells = 40;
    step(6.0, [&](ImpostorContext& c) { upsert_impostor(set, c, 3, back); });
    ASSERT_TRUE(e.pending);
    step(9.0, [&](ImpostorContext& c) { upsert_impostor(set, c, 3, back); });
    EXPECT_FALSE(e.queued) << "the same as the pending build";
    prepared();
    step(9.1, [&](ImpostorContext& c) { refresh_impostors(set, c); });
    EXPECT_EQ(e.displayed.cells, 40u);
    EXPECT_FALSE(e.pending);
}

TEST(FireImpostorSet, ARetireRemovesAtOnceUnderAFrozenClockAndFadesForTwoSecondsUnderALiveOne) {
    for (const bool live : {false, true}) {
        ImpostorWorld h;
        if (live) {
            h.w.insert_resource(visuals::LightClock::live());
        } else {
            // A pinned clock doesn't advance with `at`, so a fade would never get anywhere. That
            // is why the retire must remove the impostor immediately.
            h.w.insert_resource(visuals::LightClock::pinned(40.0f));
        }
        ImpostorSet set;
        ImpostorDesc d;
        d.cells = 16;
        const auto step = [&](double t, auto&& fn) {
            h.at(t);
            auto ctx = impostor_context(h.w);
            ASSERT_TRUE(ctx);
            fn(*ctx);
            h.w.apply_commands();
        };
        step(100.0, [&](ImpostorContext& c) { upsert_impostor(set, c, 9, d); });
        ASSERT_EQ(h.impostor_entities(), 1u);
        // Counted before the retire, so the check below sees the one material given back, whatever
        // was there already.
        const std::size_t spares = set.spare_materials.size();
        step(101.0, [&](ImpostorContext& c) { retire_impostor(set, c, 9); });
        if (!live) {
            EXPECT_TRUE(set.entries.empty()) << "frozen clock: removed at once";
            EXPECT_EQ(h.impostor_entities(), 0u);
            EXPECT_EQ(set.spare_materials.size(), spares + 1) << "its material is kept for the next build";
            continue;
        }
        // The entry has to outlive the retire while it fades, but it leaves the live count at
        // once. The fade runs from 101 to 103, and the end itself counts as over.
        ASSERT_EQ(set.entries.size(), 1u);
        EXPECT_EQ(set.entries.at(9).current().fade_out, 101.0f) << "fading out from the frame clock's time";
        EXPECT_EQ(live_impostors(set), 0u) << "a fading impostor no longer counts";
        step(102.9, [&](ImpostorContext& c) { tick_impostor_fades(set, c); });
        EXPECT_EQ(set.entries.size(), 1u) << "still fading";
        step(103.0, [&](ImpostorContext& c) { tick_impostor_fades(set, c); });
        EXPECT_TRUE(set.entries.empty()) << "2 s of fade, then gone";
        EXPECT_EQ(h.impostor_entities(), 0u);
    }
}

// A fade-in lasts 2 s from its start time, not from the build. At 10 the one started at 7 is over
// and is dropped before it is ever built; the one started at 9.5 has 1.5 s left.
TEST(FireImpostorSet, AFadeInOlderThanTwoSecondsIsDroppedAndAFreshOneEndsAtTheFirstTickTwoSecondsOn) {
    ImpostorWorld h;
    h.w.insert_resource(visuals::LightClock::live());
    ImpostorSet set;
    const auto step = [&](double t, auto&& fn) {
        h.at(t);
        auto ctx = impostor_context(h.w);
        ASSERT_TRUE(ctx);
        fn(*ctx);
        h.w.apply_commands();
    };
    ImpostorDesc old_fire, new_fire;
    old_fire.fade_in = 7.0f;  // 3 s before the clock's 10
    new_fire.fade_in = 9.5f;
    step(10.0, [&](ImpostorContext& c) {
        upsert_impostor(set, c, 1, old_fire);
        upsert_impostor(set, c, 2, new_fire);
    });
    EXPECT_EQ(set.entries.at(1).current().fade_in, -INF);
    EXPECT_EQ(set.entries.at(2).current().fade_in, 9.5f);
    step(11.4, [&](ImpostorContext& c) { tick_impostor_fades(set, c); });
    EXPECT_EQ(set.entries.at(2).current().fade_in, 9.5f) << "1.9 s in: still fading in";
    // The change reaches `current()` only 1.5 s after the build at 10, so ending a fade does not
    // wait for the 2 s build spacing.
    step(11.5, [&](ImpostorContext& c) { tick_impostor_fades(set, c); });
    EXPECT_EQ(set.entries.at(2).current().fade_in, -INF) << "2 s in: built without its fade";
    // An impostor fading in counts as live, unlike one fading out.
    EXPECT_EQ(live_impostors(set), 2u);
}

TEST(FarImpostors, ClustersOfTheFarBandKeepAnImpostorWithTheBandsHysteresis) {
    ImpostorWorld h;
    h.camera({0.0f, 0.5f, 0.0f});
    // Born at 3, yet the fade-in checked below is minus infinity: the birth time is used only when
    // there is a light clock.
    h.cluster(7, {100.0f, 0.0f, -2.0f}, 16, 3.0f);
    h.run_far();
    ASSERT_EQ(h.far_set().entries.size(), 1u);
    // Valid only until the walk starts, as the step at 91.5 retires this entry.
    const ImpostorEntry& e = h.far_set().entries.at(7);
    EXPECT_EQ(e.displayed.centre, glm::vec3(102.0f, 0.5f, 0.0f)) << "at the centroid";
    EXPECT_EQ(e.displayed.half, glm::vec3(2.0f, 0.5f, 2.0f));
    EXPECT_EQ(e.displayed.seed, 7u);
    EXPECT_EQ(e.displayed.fade_in, -INF) << "no light clock: no fade-in";
    EXPECT_EQ(h.w.resource<FireStats>().impostors, 1u);
    const auto* b = h.w.get<client::render::Bounds>(e.entity);
    ASSERT_TRUE(b);
    // 2 blocks of fire and 100 round it for the smoke, the same widening the mesh build reports.
    EXPECT_EQ(b->half_extents.x, 102.0f);

    // The camera walks towards the fire; a classification every half second.
    const struct Step {
        // Distance to the near face of the box at x = 100, not to the centroid. The steps fit a
        // limit of 96 with 4 blocks of slack each way: kept down to 92, lost at 91.5, still
        // without one at 99 and back at 100.
        float distance;
        std::size_t impostors;
    } steps[] = {{93.0f, 1}, {92.0f, 1}, {91.5f, 0}, {99.0f, 0}, {100.0f, 1}};
    double t = 0.0;
    for (const Step& s : steps) {
        h.w.get_mut<visuals::Transform>(*h.viewer)->translation = {100.0f - s.distance, 0.5f, 0.0f};
        // Without this half second the system would keep its last classification and miss the
        // camera's move.
        h.at(t += 0.5);
        h.run_far();
        EXPECT_EQ(h.far_set().entries.size(), s.impostors) << "at " << s.distance;
        EXPECT_EQ(h.w.resource<FireStats>().impostors, s.impostors) << "at " << s.distance;
    }
    h.no_clusters();
    // The clock has not moved since the last step, so the changed list alone must bring about the
    // retire.
    h.run_far();
    EXPECT_TRUE(h.far_set().entries.empty()) << "a cluster gone from the list is retired";
    EXPECT_EQ(h.impostor_entities(), 0u);
}

TEST(FarImpostors, AViewOf720PixelsHalvesTheLimitsAndNoCameraLeavesAllAsItIs) {
    ImpostorWorld h;
    h.camera({0.0f, 0.5f, 0.0f}, 720);
    h.cluster(1, {50.0f, 0.0f, 0.0f});  // 50 out: past 48, the far limit at 0.5
    // The nearest point of the box is 40 along x and 10 along z, and the root of 1700 is 41.2.
    h.cluster(2, {40.0f, 0.0f, 10.0f});  // 41.2 out: middle
    h.run_far();
    ASSERT_EQ(h.far_set().entries.size(), 1u);
    EXPECT_TRUE(h.far_set().entries.contains(1));
    h.w.despawn(*h.viewer);
    h.viewer.reset();
    h.no_clusters();
    // Five seconds on and with an emptied list, a run would retire the entry if it classified at
    // all. Only the missing camera keeps it.
    h.at(5.0);
    h.run_far();
    EXPECT_EQ(h.far_set().entries.size(), 1u) << "no camera: no classification";
}

TEST(FarImpostors, AFireQualityChangeRebuildsEveryImpostorAndItsFirstInsertDoesNot) {
    ImpostorWorld h;
    h.camera({0.0f, 0.5f, 0.0f});
    h.cluster(3, {200.0f, 0.0f, 0.0f}, 100);
    // Inserted again over the constructor's own, just before the first run. The second run, at
    // 0.1, must not take that insert for a change of quality.
    h.w.insert_resource(FireQuality{});
    h.run_far();
    const ImpostorEntry& e = h.far_set().entries.at(3);
    // Counts all boxes, smoke as well as flame, at 36 indices each, and gives 0 while there is no
    // mesh.
    const auto flame_boxes = [&] {
        const auto* d = h.w.get<client::render::MeshDraw>(e.entity);
        return d != nullptr && h.assets.mesh(d->mesh) != nullptr ? h.assets.mesh(d->mesh)->value.indices.size() / 36 : 0;
    };
    EXPECT_EQ(flame_boxes(), 29u + 58u);
    const double built = e.last_build;
    h.at(0.1);
    h.run_far();
    EXPECT_EQ(e.last_build, built);
    h.w.resource_mut<FireQuality>().detail = 0.5f;
    h.at(0.2);
    h.run_far();
    EXPECT_EQ(e.last_build, 0.2) << "rebuilt within the 2 s of its last build";
    // Each kind is scaled by itself and rounded up: 29 / 2 = 14.5 gives 15, and 58 / 2 = 29.
    // Doubling the rounded flame count would give 30.
    EXPECT_EQ(flame_boxes(), 15u + 29u);
}

TEST(BeyondImpostors, ListedFiresOutsideTheHeldChunksGetImpostorsUpToSixteen) {
    ImpostorWorld h;
    h.w.resource_mut<mirror::ClientWorld>().insert_chunk({-1, 2, 1}, std::make_shared<voxel_core::Chunk>());
    auto& list = h.w.resource_mut<mirror::FarFireList>();
    // An infinite `gone` means the server still lists the fire. The three numbers after the
    // position are half extents in blocks, and the last is the cell count.
    const auto fire = [&](std::uint16_t tag, voxel_core::BlockPos at, double gone = INFINITY) {
        list.fires.push_back({0.0, gone, {tag, at, 3, 5, 2, 40}});
    };
    // Block x = -1 belongs to chunk -1, so the division must round down; rounding towards zero
    // would look in chunk 0 and miss the held one.
    fire(1, {-1, 70, 33});              // in the held chunk (-1, 2, 1)
    fire(2, {400, 40, 0}, 3.0);         // no longer listed
    // Tags 10 to 26, seventeen eligible fires behind two that are not. The two skipped ones must
    // not use up places, or fewer than 16 would remain.
    for (std::uint16_t k = 0; k < 17; ++k) fire(static_cast<std::uint16_t>(10 + k), {500 + 40 * k, 40, -7});
    h.at(5.0);
    h.run_beyond();
    const ImpostorSet& set = h.beyond_set();
    EXPECT_EQ(set.entries.size(), 16u) << "the first 16 eligible";
    EXPECT_FALSE(set.entries.contains(1)) << "its chunk is held";
    EXPECT_FALSE(set.entries.contains(2)) << "ended";
    EXPECT_FALSE(set.entries.contains(26)) << "the 17th eligible";
    EXPECT_EQ(h.w.resource<FireStats>().beyond, 16u);
    const ImpostorEntry& e = set.entries.at(10);
    EXPECT_EQ(e.displayed.centre, glm::vec3(500.5f, 40.5f, -6.5f)) << "the block's centre";
    EXPECT_EQ(e.displayed.half, glm::vec3(3.0f, 5.0f, 2.0f));
    EXPECT_EQ(e.displayed.cells, 40u);
    EXPECT_EQ(e.displayed.seed, 10u);

    // The server stops listing one; the list empties.
    h.w.resource_mut<mirror::FarFireList>().fires[2].gone = 5.0;
    // Only 0.1 s later, and the run already acts on the list, so this system is not held to a
    // half-second pace.
    h.at(5.1);
    h.run_beyond();
    EXPECT_FALSE(h.beyond_set().entries.contains(10)) << "ended: retired (a frozen clock removes it at once)";
    h.w.resource_mut<mirror::FarFireList>().fires.clear();
    h.at(5.2);
    h.run_beyond();
    EXPECT_TRUE(h.beyond_set().entries.empty());
    EXPECT_EQ(h.impostor_entities(), 0u);
}

TEST(BeyondImpostors, AFireFirstSeenHalfASecondAgoFadesInOverTheNextSecondAndAHalf) {
    ImpostorWorld h;
    h.w.insert_resource(visuals::LightClock::live());
    // The first number is when the fire was first seen. The fade starts there and not at the build
    // at 100, so it ends at 101.5.
    h.w.resource_mut<mirror::FarFireList>().fires.push_back({99.5, INFINITY, {4, {300, 40, 0}, 2, 1, 2, 12}});
    h.at(100.0);
    h.run_beyond();
    ASSERT_TRUE(h.beyond_set().entries.contains(4));
    EXPECT_EQ(h.beyond_set().entries.at(4).current().fade_in, 99.5f);
    h.at(100.9);
    h.run_beyond();
    EXPECT_EQ(h.beyond_set().entries.at(4).current().fade_in, 99.5f) << "1.4 s in: still fading in";
    // No separate fade tick is called here: `update_beyond_fires` has to end the fade itself.
    h.at(101.5);
    h.run_beyond();
    EXPECT_EQ(h.beyond_set().entries.at(4).current().fade_in, -INF);
}

TEST(FireImpostorSwitches, ImpostorsOrFireEffectsOffLeaveNoImpostorAndCountZero) {
    for (const visuals::Feature off : {visuals::Feature::Impostors, visuals::Feature::FireFx}) {
        // A new world for each switch, so nothing left by the first can hide a failure of the
        // second.
        ImpostorWorld h;
        h.camera({0.0f, 0.5f, 0.0f});
        h.cluster(1, {150.0f, 0.0f, 0.0f});
        h.w.resource_mut<mirror::FarFireList>().fires.push_back({0.0, INFINITY, {4, {300, 40, 0}, 2, 1, 2, 12}});
        h.run_far();
        h.run_beyond();
        ASSERT_EQ(h.impostor_entities(), 2u);
        visuals::FeatureSwitches switches;
        switches.set(off, false);
        h.w.insert_resource(switches);
        h.at(1.0);
        h.run_far();
        h.run_beyond();
        EXPECT_EQ(h.impostor_entities(), 0u);
        // The counts must be written on the switched-off path too, or the 1 from the earlier run
        // would stay.
        EXPECT_EQ(h.w.resource<FireStats>().impostors, 0u);
        EXPECT_EQ(h.w.resource<FireStats>().beyond, 0u);
        // Bands kept from before would bring their hysteresis into the first classification after
        // switching on, so a cluster near the limit could land in the wrong one.
        EXPECT_TRUE(h.w.resource<FarImpostors>().previous_bands.empty()) << "the bands are forgotten";
        // Changing the local value is not enough; it is inserted again for the systems to see it.
        switches.set(off, true);
        h.w.insert_resource(switches);
        h.at(2.0);
        h.run_far();
        h.run_beyond();
        EXPECT_EQ(h.impostor_entities(), 2u) << "switched on again, from nothing";
    }
}

}  // namespace client_fire_impostors_test
