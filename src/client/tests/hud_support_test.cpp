// The support job: which cubes of the mirror it gathers, how it classifies and counts them,
// and the faces it draws of what hangs on what; the inspect probe that asks it of one block,
// and where the inspect card stands on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <thread>

#include "base/tests/waits.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/inspect.hpp"
#include "client/hud/inspect_light.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/placement.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/support_job.hpp"
#include "client/hud/support_span.hpp"
#include "client/hud/support_view.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_view.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "renderer/camera.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include "game/mirror/cow.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::support_view::hud_support_test {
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


// The probe of one aimed block, with the world's task pools.
struct ProbeApp {
    Fixture f;
    engine::App app;
    engine::World& w = app.world();
    ProbeApp() {
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 1}});
        w.insert_resource(std::move(f.world));
        w.insert_resource(std::move(f.tops));
        w.insert_resource(ui::Overlays{{inspect::OVERLAY_KIND}});
        w.init_resource<Target>();
        w.init_resource<inspect::Inspect>();
    }
    void aim(BlockPos cell) { w.resource_mut<Target>().hit = Target::Hit{cell, {0, 1, 0}}; }
    // Probe frames until the status is no longer pending.
    inspect::Inspect& settle() {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            inspect::update_inspect_probe(w);
            if (w.resource<inspect::Inspect>().status != SupportStatus::Pending) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return w.resource_mut<inspect::Inspect>();
    }
    void set(BlockPos p, std::uint16_t block) {
        std::vector<game::mirror::ChunkEvent> events;
        ASSERT_TRUE(w.resource_mut<game::mirror::ClientWorld>().set_block(p, block, events));
    }
};

TEST(HudInspect, TheProbeAnswersTheAimedBlock) {
    ProbeApp a;
    for (std::int32_t y = 10; y <= 12; ++y) a.set({40, y, 40}, voxel_core::blocks::STONE);
    a.aim({40, 10, 40});
    const auto& in = a.settle();
    EXPECT_EQ(in.status, SupportStatus::Holds);
    EXPECT_EQ(in.holds, 2);
    EXPECT_EQ(in.results, 1u);
    EXPECT_EQ(in.target, (inspect::InspectTarget{true, {40, 10, 40}, voxel_core::blocks::STONE}));
    a.aim({40, 9, 40});
    EXPECT_EQ(a.settle().status, SupportStatus::Ground);
    // A new block in the aimed cell is a new target.
    a.aim({40, 12, 40});
    EXPECT_EQ(a.settle().holds, 0);
    a.set({40, 12, 40}, voxel_core::blocks::COBBLESTONE);
    inspect::update_inspect_probe(a.w);
    EXPECT_EQ(a.w.resource<inspect::Inspect>().status, SupportStatus::Pending);
    EXPECT_EQ(a.settle().status, SupportStatus::Holds);
    // Moving on while a probe runs: its answer is dropped and the next target is probed.
    a.aim({40, 11, 40});
    inspect::update_inspect_probe(a.w);
    a.aim({40, 10, 40});
    const auto& moved = a.settle();
    EXPECT_EQ(moved.target.cell, (BlockPos{40, 10, 40}));
    EXPECT_EQ(moved.holds, 2);
    // Closing the card forgets the target; an unloaded chunk gives none.
    a.w.resource_mut<ui::Overlays>().kinds.clear();
    inspect::update_inspect_probe(a.w);
    EXPECT_FALSE(a.w.resource<inspect::Inspect>().target.present);
    a.w.resource_mut<ui::Overlays>().kinds = {inspect::OVERLAY_KIND};
    a.aim({500, 10, 500});
    inspect::update_inspect_probe(a.w);
    EXPECT_FALSE(a.w.resource<inspect::Inspect>().target.present);
}

TEST(HudInspect, WhenTheCardIsWanted) {
    struct Case {
        bool pinned, key;
        std::vector<std::uint8_t> overlays;
        bool chat;
        bool want;
    };
    const Case cases[] = {
        {false, true, {}, false, true},   {false, true, {8, 9}, false, true}, {false, true, {9, 4}, false, false},
        {false, true, {}, true, false},   {false, false, {8}, false, false},  {true, false, {4}, true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(inspect::card_wanted(c.pinned, c.key, c.overlays, c.chat, false), c.want);
}

TEST(HudInspect, TheCardStandsBesideTheBlock) {
    // A camera 6 m south of the block at eye height, looking north; a 1280 x 720 UI at scale 1.
    const auto view_from = [](glm::vec3 eye, glm::vec2 ui) {
        renderer::Perspective p;
        p.aspect = ui.x / ui.y;
        const glm::mat4 view = glm::lookAt(eye, eye + glm::vec3(0, 0, -1), glm::vec3(0, 1, 0));
        return inspect::ViewOf{renderer::projection_matrix(p) * view, eye, ui, 1.0f};
    };
    const glm::vec2 card{330, 260}, marker{60, 20};
    const auto v = view_from({0.5f, 1.0f, 6.5f}, {1280, 720});
    const auto at = inspect::place_parts(v, {0, 0, 0}, card, marker);
    ASSERT_TRUE(at);
    // The z side faces the camera: its top edge's middle is on the screen's middle column.
    EXPECT_NEAR(at->edge_middle.x, 640.0f, 0.01f);
    EXPECT_GT(at->corner.x, at->edge_middle.x) << "the corner is on the viewer's right";
    EXPECT_NEAR(at->card.x, at->corner.x + 168.0f, 0.01f);
    EXPECT_NEAR(at->card.y, at->edge_middle.y - 101.0f, 0.01f);
    EXPECT_NEAR(at->marker.x, at->edge_middle.x - 32.5f, 0.01f);
    // Exactly diagonal: the x side, whose top edge runs from (1, 1, 0.5) to (1, 1, 0).
    const auto toward = [](glm::vec3 eye, glm::vec3 at, glm::vec2 ui) {
        renderer::Perspective p;
        p.aspect = ui.x / ui.y;
        return inspect::ViewOf{renderer::projection_matrix(p) * glm::lookAt(eye, at, glm::vec3(0, 1, 0)), eye, ui, 1.0f};
    };
    const auto d = toward({6.5f, 1.5f, 6.5f}, {0.5f, 0.5f, 0.5f}, {1280, 720});
    const auto on_screen = [&](glm::vec3 p) {
        const glm::vec4 c = d.view_projection * glm::vec4(p, 1.0f);
        return glm::vec2(c.x / c.w * 0.5f + 0.5f, 0.5f - c.y / c.w * 0.5f) * d.ui_size;
    };
    const auto diagonal = inspect::place_parts(d, {0, 0, 0}, card, marker);
    ASSERT_TRUE(diagonal);
    EXPECT_NEAR(glm::distance(diagonal->edge_middle, on_screen({1.0f, 1.0f, 0.5f})), 0.0f, 0.01f);
    EXPECT_NEAR(glm::distance(diagonal->corner, on_screen({1.0f, 1.0f, 0.0f})), 0.0f, 0.01f);
    // Behind the camera: hidden.
    EXPECT_FALSE(inspect::place_parts(view_from({0.5f, 1.0f, -6.5f}, {1280, 720}), {0, 0, 0}, card, marker));
    // Near the right edge the card stops 16 px from it; in a tiny window it sits at 16, 16.
    const auto right = inspect::place_parts(view_from({-3.5f, 1.0f, 6.5f}, {1280, 720}), {0, 0, 0}, card, marker);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->card.x, 1280.0f - card.x - 16.0f);
    const auto tiny = inspect::place_parts(view_from({0.5f, 1.0f, 6.5f}, {300, 200}), {0, 0, 0}, card, marker);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->card, glm::vec2(16.0f, 16.0f));
    // The line joins the card's left edge to the corner: its centre halfway, turned toward it.
    const auto line = inspect::line_between({400.0f, 143.0f}, {300.0f, 243.0f}, 0.5f);
    EXPECT_NEAR(line.size.x, std::sqrt(2.0f) * 100.0f, 1e-3f);
    EXPECT_EQ(line.size.y, 1.0f) << "never thinner than a UI pixel";
    EXPECT_NEAR(line.left_top.x + line.size.x / 2.0f, 350.0f, 1e-3f);
    EXPECT_NEAR(line.left_top.y + line.size.y / 2.0f, 193.0f, 1e-3f);
    EXPECT_NEAR(line.rotation, 3.0f * std::numbers::pi_v<float> / 4.0f, 1e-5f);
    EXPECT_EQ(inspect::line_between({0, 0}, {10, 0}, 2.0f).size.y, 2.0f) << "one physical pixel at a small UI scale";
}

// Where the play layer's camera system will put the camera this frame.
struct EyeThisFrame {
    glm::vec3 eye{0.0f};
};

TEST(HudInspect, TheCardFollowsTheCameraOfTheSameFrame) {
    // The whole HUD, pinned to a stone at the origin; the camera system of the play layer,
    // registered after the HUD as the play layer does, moves the camera a step east each frame.
    shell::testing::ShellApp hud;
    Fixture f;
    const BlockPos stone{0, 12, 0};
    f.solid(stone);
    hud.app.add_plugin(HudPlugin{});
    hud.w.insert_resource(std::move(f.world));
    hud.w.insert_resource(std::move(f.tops));
    hud.w.resource_mut<Target>().hit = Target::Hit{stone, {0, 0, 1}};
    hud.w.resource_mut<inspect::Inspect>().pinned = true;
    hud.w.insert_resource(EyeThisFrame{{0.5f, 13.5f, 6.5f}});
    hud.app.add_systems(engine::PostUpdate, engine::system(std::string(frame_order::FOLLOW_CAMERA), [](engine::World& w) {
        const glm::vec3 eye = w.resource<EyeThisFrame>().eye;
        w.query<visuals::Transform>().with<visuals::ChunkViewer>().each([&](visuals::Transform& t) { t.translation = eye; });
    }));
    const engine::Entity camera = hud.w.spawn(visuals::ChunkViewer{}, visuals::Transform{{0.5f, 13.5f, 6.5f}}, visuals::CameraVisuals{});
    engine::Commands c = hud.w.commands();
    ui::spawn_hud_root(c, camera);
    hud.w.apply_commands();
    ASSERT_TRUE(hud.settle_fonts());
    const auto part = [&](inspect::Part which) {
        for (engine::Entity e : entities_with<inspect::Part>(hud.w))
            if (*hud.w.get<inspect::Part>(e) == which) return e;
        return engine::Entity::none();
    };
    for (int i = 0; i < 3; ++i) hud.step(0.016);
    const engine::Entity marker = part(inspect::Part::Marker), card = part(inspect::Part::Card);
    ASSERT_FALSE(marker.is_none());
    // Where the parts stand for a camera at the eye, as the game view sees it.
    const auto placed = [&](glm::vec3 eye) {
        renderer::Perspective p = hud.w.get<visuals::CameraVisuals>(camera)->projection;
        const glm::vec2 viewport = hud.w.resource<ui_toolkit::UiViewport>().size;
        const float scale = hud.w.resource<ui_toolkit::UiScale>().factor;
        p.aspect = viewport.x / viewport.y;
        const glm::mat4 view = glm::inverse(glm::translate(glm::mat4(1.0f), eye));
        const inspect::ViewOf v{renderer::projection_matrix(p) * view, eye, viewport / scale, scale};
        const auto size = [&](engine::Entity e) {
            const auto* n = hud.w.get<ui_toolkit::ComputedNode>(e);
            return n ? n->size * n->inverse_scale_factor : glm::vec2(0.0f);
        };
        return inspect::place_parts(v, stone, size(card), size(marker));
    };
    for (float x : {1.5f, 2.5f, 3.5f}) {
        hud.w.resource_mut<EyeThisFrame>().eye = {x, 13.5f, 6.5f};
        hud.step(0.016);
        const auto at = placed({x, 13.5f, 6.5f});
        ASSERT_TRUE(at);
        // Before the camera moved, the parts stood a step off for the last frame's camera.
        EXPECT_FLOAT_EQ(hud.w.get<ui_toolkit::Node>(marker)->left.value, at->marker.x) << "camera at x " << x;
        EXPECT_FLOAT_EQ(hud.w.get<ui_toolkit::Node>(card)->left.value, at->card.x) << "camera at x " << x;
    }
}

TEST(HudInspect, TheLightReadOut) {
    Fixture f;
    inspect::InspectLight light;
    const BlockPos block{40, 12, 40};
    f.solid(block);
    const auto at = [&] { return inspect::block_light_at(light, f.world, block); };
    EXPECT_EQ(at(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // Torches and fire light through the point lights: not counted.
    std::vector<game::mirror::ChunkEvent> events;
    ASSERT_TRUE(f.world.set_block({41, 12, 40}, 30, events));
    ASSERT_TRUE(f.world.set_block({39, 12, 40}, 26, events));
    EXPECT_EQ(at()[0], 0);
    // Glow crystal a few blocks off: its colour, 13 at most.
    ASSERT_TRUE(f.world.set_block({40, 12, 45}, 28, events));
    EXPECT_EQ(at(), (std::array<std::uint8_t, 4>{6, 11, 13, 0}));
    // A lantern beside it: 15 / 15 in the lantern's colour, wherever the other light reaches.
    ASSERT_TRUE(f.world.set_block({40, 13, 40}, 27, events));
    EXPECT_EQ(at(), (std::array<std::uint8_t, 4>{15, 12, 13, 0})) << "the channel maxima of the seven samples";
    // Walled in by stone (the glow crystal's light cannot get round), a lantern alone reads its own colour.
    for (const BlockPos p : {BlockPos{40, 12, 44}, BlockPos{40, 12, 46}, BlockPos{39, 12, 45}, BlockPos{41, 12, 45},
                             BlockPos{40, 11, 45}, BlockPos{40, 13, 45}})
        f.solid(p);
    EXPECT_EQ(at(), (std::array<std::uint8_t, 4>{15, 12, 9, 0}));

    // A chunk event next to the block's chunk forgets the read-out; two chunks away does not.
    engine::World w;
    w.add_messages<game::mirror::ChunkEvent>();
    w.insert_resource(std::move(light));
    w.resource_mut<inspect::InspectLight>().target = {true, block, voxel_core::blocks::STONE};
    const auto id = w.register_system("invalidate", inspect::invalidate_inspect_light);
    w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Changed, 0, {3, 2, 3}});
    ASSERT_TRUE(w.run_system(id));
    EXPECT_TRUE(w.resource<inspect::InspectLight>().target.present);
    w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Changed, 0, {2, 1, 0}});
    ASSERT_TRUE(w.run_system(id));
    EXPECT_FALSE(w.resource<inspect::InspectLight>().target.present);
}

TEST(HudInspect, TheLightLinesOfTheCard) {
    Fixture f;
    const BlockPos block{40, 12, 40};
    f.solid(block);
    std::vector<game::mirror::ChunkEvent> events;
    ASSERT_TRUE(f.world.set_block({40, 13, 40}, voxel_core::blocks::LANTERN, events));
    engine::World w;
    w.insert_resource(std::move(f.world));
    w.init_resource<inspect::Inspect>();
    w.init_resource<inspect::InspectLight>();
    const engine::Entity block_text = w.spawn(inspect::LightField::Block, ui_toolkit::Text{});
    const engine::Entity sky_text = w.spawn(inspect::LightField::Sky, ui_toolkit::Text{});
    const engine::Entity swatch = w.spawn(inspect::LightSwatch{}, ui_toolkit::BackgroundColor{});
    const auto id = w.register_system("light", inspect::update_inspect_light);
    const auto text = [&](engine::Entity e) { return w.get<ui_toolkit::Text>(e)->text; };
    // No target: both lines wait.
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(text(block_text), "\u2026");
    EXPECT_EQ(text(sky_text), "\u2026");
    // The lantern beside the block: 15 / 15 with the lantern's colour over 15; no sky data yet.
    w.resource_mut<inspect::Inspect>().target = {true, block, voxel_core::blocks::STONE};
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(text(block_text), "15 / 15");
    EXPECT_EQ(text(sky_text), "\u2014");
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(swatch)->color, ui_toolkit::Color::srgba(1.0f, 12.0f / 15.0f, 9.0f / 15.0f, 1.0f));
    EXPECT_EQ(w.resource<inspect::InspectLight>().computations, 1u);
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(w.resource<inspect::InspectLight>().computations, 1u) << "the same block is read out once";
    // The card closes: pending again, the swatch black.
    w.resource_mut<inspect::Inspect>().target.present = false;
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(text(block_text), "\u2026");
    EXPECT_EQ(w.get<ui_toolkit::BackgroundColor>(swatch)->color, ui_toolkit::Color::srgba(0.0f, 0.0f, 0.0f, 1.0f));
    // With the client's sky light, the sky line reads the level at the block.
    std::vector<BlockPos> asked;
    w.insert_resource(client::visuals::SkyLevelAt{[&](engine::World&, BlockPos b) {
        asked.push_back(b);
        return std::uint8_t{12};
    }});
    w.resource_mut<inspect::Inspect>().target = {true, block, voxel_core::blocks::STONE};
    ASSERT_TRUE(w.run_system(id));
    EXPECT_EQ(text(sky_text), "12 / 15");
    EXPECT_EQ(asked, std::vector<BlockPos>{block});
}

// The sky query answers open sky until the tops of the columns around the block are in, and
// those come with a chunk of any layer: the card reads the sky again when such a chunk arrives.
TEST(HudInspect, TheSkyLineFollowsTheColumnsAroundTheBlock) {
    const BlockPos block{40, 12, 40};  // chunk (1, 0, 1)
    struct Case {
        ChunkPos event;
        const char* sky;
    };
    const Case cases[] = {
        {{1, 5, 1}, "3 / 15"},   // the block's own column, the top layer
        {{2, -2, 0}, "3 / 15"},  // a neighbouring column, the bottom layer
        {{3, 0, 1}, "15 / 15"},  // two columns away: its tops are not read
    };
    for (const Case& c : cases) {
        Fixture f;
        f.solid(block);
        engine::World w;
        w.insert_resource(std::move(f.world));
        w.add_messages<game::mirror::ChunkEvent>();
        w.init_resource<inspect::Inspect>();
        w.init_resource<inspect::InspectLight>();
        const engine::Entity sky_text = w.spawn(inspect::LightField::Sky, ui_toolkit::Text{});
        bool tops_in = false;
        w.insert_resource(client::visuals::SkyLevelAt{[&](engine::World&, BlockPos) { return tops_in ? std::uint8_t{3} : std::uint8_t{15}; }});
        const auto invalidate = w.register_system("invalidate", inspect::invalidate_inspect_light);
        const auto update = w.register_system("light", inspect::update_inspect_light);
        const auto frame = [&] {
            ASSERT_TRUE(w.run_system(invalidate));
            ASSERT_TRUE(w.run_system(update));
            w.update_messages();
        };
        w.resource_mut<inspect::Inspect>().target = {true, block, voxel_core::blocks::STONE};
        frame();
        EXPECT_EQ(w.get<ui_toolkit::Text>(sky_text)->text, "15 / 15");
        tops_in = true;
        w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, game::mirror::ALL_FACES, c.event, 0});
        frame();
        frame();
        EXPECT_EQ(w.get<ui_toolkit::Text>(sky_text)->text, c.sky) << c.event.x << "," << c.event.y << "," << c.event.z;
    }
}


// The view's systems in their frame order over the fixture, the camera standing on the ground.
struct ViewApp {
    Fixture f;
    engine::App app;
    engine::World& w = app.world();
    engine::Entity camera;
    std::vector<engine::SystemId> systems;
    ViewApp() {
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 1}});
        app.add_message<game::mirror::ChunkEvent>();
        w.insert_resource(std::move(f.world));
        w.insert_resource(std::move(f.tops));
        w.insert_resource(ui::Overlays{});
        w.insert_resource(engine::Time{});
        w.init_resource<SupportView>();
        w.init_resource<Target>();
        w.init_resource<inspect::Inspect>();
        visuals::CameraVisuals cam;
        cam.grading.exposure = 0.5f;
        camera = w.spawn(visuals::ChunkViewer{}, visuals::Transform{{40.5f, 10.0f + EYE_HEIGHT, 40.5f}}, cam);
        using Fn = void (*)(engine::World&);
        const std::pair<const char*, Fn> order[] = {{"toggle", toggle_support_view},
                                                    {"collect", collect_support_mesh},
                                                    {"update", update_support_view},
                                                    {"dim", dim_for_support_view},
                                                    {"probe", inspect::update_inspect_probe}};
        for (const auto& [name, fn] : order) systems.push_back(w.register_system(name, fn));
    }
    void frame(engine::Duration dt = std::chrono::milliseconds(16)) {
        w.resource_mut<engine::Time>().advance(dt);
        for (engine::SystemId id : systems) ASSERT_TRUE(w.run_system(id));
        w.apply_commands();
        w.update_messages();
    }
    SupportView& view() { return w.resource_mut<SupportView>(); }
    // Frames until the view has delivered `n` meshes.
    bool meshes(std::uint32_t n) {
        // No game time passes meanwhile, so the next rebuild waits its full gap from this one.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up && view().meshes_built < n) {
            frame(engine::Duration{0});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return view().meshes_built >= n;
    }
    void walk_to(float x) { w.get_mut<visuals::Transform>(camera)->translation.x = x; }
    void event(ChunkPos p) { w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Changed, 0, p, 0}); }
};

TEST(HudSupportView, FollowsThePlayerDimsAndDeliversItsShell) {
    ViewApp a;
    auto& world = a.w.resource_mut<game::mirror::ClientWorld>();
    std::vector<game::mirror::ChunkEvent> none;
    ASSERT_TRUE(world.set_block({20, 30, 20}, voxel_core::blocks::STONE, none));
    for (std::int32_t y = 10; y <= 12; ++y) ASSERT_TRUE(world.set_block({44, y, 44}, voxel_core::blocks::STONE, none));
    a.frame();
    EXPECT_EQ(a.view().state, ViewState::Off);
    a.w.insert_resource(ui::UiOpenRequest::Support);
    a.frame();
    EXPECT_FALSE(a.w.has_resource<ui::UiOpenRequest>());
    EXPECT_EQ(a.view().origin, (std::array<std::int32_t, 3>{8, -14, 8}));
    ASSERT_TRUE(a.meshes(1));
    EXPECT_FALSE(a.view().loading);
    // One overlay at the cube's origin: the floating block's six red faces and the stack's blue top.
    ASSERT_TRUE(a.view().overlay);
    const auto* overlay = a.w.get<SupportOverlay>(*a.view().overlay);
    ASSERT_TRUE(overlay && overlay->mesh);
    EXPECT_EQ(a.w.get<visuals::Transform>(*a.view().overlay)->translation, glm::vec3(8.0f, -14.0f, 8.0f));
    const auto& ramp = a.view().job->ramp;
    std::size_t red = 0, blue = 0;
    for (const glm::vec4& c : overlay->mesh->colours) {
        red += c == ramp[255];
        blue += c == ramp[0];
    }
    EXPECT_EQ(red, 6u * 4);
    EXPECT_GE(blue, 5u * 4) << "the top of the stack holds nothing";
    // Dimmed by a stop with the saturation at 0.35 of its value.
    const auto* cam = a.w.get<visuals::CameraVisuals>(a.camera);
    EXPECT_FLOAT_EQ(cam->grading.exposure, -0.5f);
    EXPECT_FLOAT_EQ(cam->grading.post_saturation, 0.35f);

    // The inspect card reads the view's cube at once, without a probe of its own.
    a.w.resource_mut<ui::Overlays>().kinds.push_back(inspect::OVERLAY_KIND);
    a.w.resource_mut<Target>().hit = Target::Hit{{44, 10, 44}, {0, 1, 0}};
    a.frame();
    EXPECT_EQ(a.w.resource<inspect::Inspect>().status, SupportStatus::Holds);
    EXPECT_EQ(a.w.resource<inspect::Inspect>().holds, 2);
    EXPECT_EQ(a.w.resource<inspect::Inspect>().results, 0u);

    // Eight blocks keep the cube; a step past them moves it.
    a.walk_to(48.5f);
    a.frame();
    EXPECT_EQ(a.view().origin[0], 8);
    a.walk_to(48.6f);
    a.frame();
    EXPECT_EQ(a.view().origin[0], 16);
    // The moved cube waits out the gap since the last rebuild.
    EXPECT_EQ(a.view().state, ViewState::Ready);
    a.frame(std::chrono::milliseconds(250));
    EXPECT_NE(a.view().state, ViewState::Ready);
    ASSERT_TRUE(a.meshes(2));
    // A change two chunks past the cube's border is not a rebuild; one inside it is, after the gap.
    a.frame(std::chrono::milliseconds(300));
    a.event({4, 0, 1});
    a.frame();
    EXPECT_FALSE(a.view().dirty);
    EXPECT_EQ(a.view().state, ViewState::Ready);
    a.event({1, 0, 1});
    a.frame();
    EXPECT_EQ(a.view().state, ViewState::Gathering);
    ASSERT_TRUE(a.meshes(3));
    a.event({1, 0, 1});
    a.frame();
    EXPECT_TRUE(a.view().dirty) << "within 250 ms of the last rebuild";
    a.frame(std::chrono::milliseconds(250));
    EXPECT_FALSE(a.view().dirty);

    // Closing: the overlay goes at once and the camera gets its values back.
    a.w.resource_mut<ui::Overlays>().kinds.clear();
    a.frame();
    EXPECT_EQ(a.view().state, ViewState::Off);
    EXPECT_FALSE(a.view().overlay);
    EXPECT_EQ(a.w.storage<SupportOverlay>() ? a.w.storage<SupportOverlay>()->entities().size() : 0u, 0u);
    EXPECT_FLOAT_EQ(cam->grading.exposure, 0.5f);
    EXPECT_FLOAT_EQ(cam->grading.post_saturation, 1.0f);
    EXPECT_FALSE(a.w.has<Dimmed>(a.camera));
    // A task that was still running comes back with its job, and its mesh is dropped.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && !a.view().job) {
        a.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(a.view().job);
}

// The view's and the probe's systems add the time they ran to the UI-support span, the frame
// starts it at zero, and the other spans are left to their own writers.
TEST(HudSupportView, ItsSystemsAddTheirTimeToTheUiSupportSpan) {
    ViewApp a;
    const engine::SystemId reset = a.w.register_system("reset", reset_support_span);
    a.w.init_resource<spans::FrameSpans>();
    a.w.insert_resource(ui::UiOpenRequest::Support);
    constexpr auto stale = std::chrono::hours(1);
    for (int i = 0; i < 3; ++i) {
        a.w.resource_mut<spans::FrameSpans>().spans[spans::SPAN_UI_SUPPORT] = stale;
        ASSERT_TRUE(a.w.run_system(reset));
        a.frame();
        const auto& spans = a.w.resource<spans::FrameSpans>().spans;
        EXPECT_GT(spans[spans::SPAN_UI_SUPPORT].count(), 0) << "frame " << i;
        EXPECT_LT(spans[spans::SPAN_UI_SUPPORT], stale) << "frame " << i << ": the last frame's time was kept";
        for (std::size_t slot = 0; slot < spans.size(); ++slot) {
            if (slot == spans::SPAN_UI_SUPPORT) continue;
            EXPECT_EQ(spans[slot].count(), 0) << "slot " << slot;
        }
    }
    EXPECT_NE(a.view().state, ViewState::Off);
}

TEST(HudSupportView, TheCubeAndItsGates) {
    EXPECT_EQ(cube_origin({0.5f, 0.0f, -0.5f}), (std::array<std::int32_t, 3>{-32, -24, -33}));
    EXPECT_EQ(cube_origin({std::nanf(""), 10.0f, 1e30f}), (std::array<std::int32_t, 3>{-32, -14, 2147483647 - 32}));
    // The cube at 0 reaches -1..64 with its border: chunk -1 touches it by one cell, chunk 2 by one.
    for (auto [chunk, touches] : {std::pair{ChunkPos{0, 0, 0}, true}, std::pair{ChunkPos{-1, 0, 0}, true},
                                  std::pair{ChunkPos{2, 1, 1}, true}, std::pair{ChunkPos{3, 0, 0}, false},
                                  std::pair{ChunkPos{0, -2, 0}, false}})
        EXPECT_EQ(chunk_touches_cube(chunk, {0, 0, 0}), touches) << chunk.x << " " << chunk.y;
    EXPECT_TRUE(toggle_allowed({}, false, false));
    EXPECT_TRUE(toggle_allowed({8, 9}, false, false));
    EXPECT_FALSE(toggle_allowed({0}, false, false));
    EXPECT_FALSE(toggle_allowed({}, true, false));
    EXPECT_FALSE(toggle_allowed({}, false, true));
}

}  // namespace
}  // namespace client::hud::support_view::hud_support_test
